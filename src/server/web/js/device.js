// One device's page: what it reports, its settings with the server's own
// checks and words, Update (only what changed), Reboot and Factory Reset.
import {devicePath, patch, post, settingForms} from './api.js';
import {ago, capital, cellText, clear, confirmDialog, deviceLabel, el, say, statusCell,
        statusLine} from './dom.js';

// A device's value as `set` spells it: a flag in the served words of the
// key's false and true.
function valueText(value, rule) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'boolean' && rule.flag_words) return rule.flag_words[value ? 1 : 0];
  return String(value);
}

export function renderDevice(main, fleet, key) {
  const title = el('h1');
  const facts = el('dl', {class: 'facts'});
  const form = el('form', {class: 'settings', novalidate: true});
  const formLine = statusLine();
  const actionLine = statusLine();
  const fields = [];  // {rule, row, control, original, error}
  let device = null;
  let dirty = false;

  function renderFacts() {
    clear(facts);
    const add = (term, value) => facts.append(el('dt', {text: term}),
                                              el('dd', {}, value ?? '—'));
    add((fleet.column('status') || {}).title, statusCell(device, fleet));
    // The table's columns, as the desktop program shows them.
    for (const column of fleet.columns) {
      if (column.key === 'name' || column.key === 'status' || !(column.key in device)) continue;
      add(column.title, cellText(device, column));
    }
    add('Last seen', ago(device.last_seen));
  }

  async function check(field) {
    const text = field.control.value.trim();
    if (text === field.original) {
      say(field.error, '');
      field.control.removeAttribute('aria-invalid');
      return true;
    }
    try {
      await patch(`${devicePath(device.key)}/settings?dry_run=1`, {[field.rule.key]: text});
      say(field.error, '');
      field.control.removeAttribute('aria-invalid');
      return true;
    } catch (error) {
      if (error.status !== 400) return true;  // the Update says what else went wrong
      say(field.error, error.message, 'error');
      field.control.setAttribute('aria-invalid', 'true');
      return false;
    }
  }

  function renderForm(rows) {
    clear(form);
    fields.length = 0;
    for (const row of rows) {
      if (row.read_only || !row.keys || !row.keys.length) continue;
      // A setting of several values (the IP setup) is one group of fields.
      const several = row.keys.length > 1;
      const group = several ? el('fieldset', {class: 'several'},
                                 el('legend', {text: capital(row.words)})) : form;
      for (const rule of row.keys) {
        const id = `setting-${rule.key}`;
        const original = valueText(device[rule.field], rule);
        let control;
        if (rule.choices && rule.choices.length) {
          control = el('select', {id, name: rule.key},
                       original === '' ? el('option', {value: '', text: '(not read)'}) : null,
                       rule.choices.map((choice) => el('option', {value: choice, text: choice})));
        } else {
          control = el('input', {id, name: rule.key, autocomplete: 'off', spellcheck: 'false'});
        }
        control.value = original;
        const help = el('span', {id: `${id}-help`, class: 'help', text: `Expected: ${rule.expected}.`});
        const error = el('span', {id: `${id}-error`, class: 'field-error', role: 'status',
                                  'aria-live': 'polite'});
        control.setAttribute('aria-describedby', `${id}-help ${id}-error`);
        const field = {rule, row, control, original, error};
        control.addEventListener('input', () => {
          dirty = true;
        });
        control.addEventListener('change', () => check(field));
        fields.push(field);
        group.append(el('div', {class: 'field'},
                        el('label', {for: id, text: capital(rule.words)}),
                        control, help, error));
      }
      if (several) form.append(group);
    }
    form.append(el('div', {class: 'buttons'},
                   el('button', {type: 'submit', class: 'primary', text: 'Update'}),
                   el('button', {type: 'button', text: 'Undo changes', onclick: () => {
                     for (const field of fields) {
                       field.control.value = field.original;
                       say(field.error, '');
                       field.control.removeAttribute('aria-invalid');
                     }
                     dirty = false;
                     say(formLine, '');
                   }})),
                formLine);
  }

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const changed = fields.filter((f) => f.control.value.trim() !== f.original);
    if (!changed.length) {
      say(formLine, 'Nothing to write: no value was changed.');
      return;
    }
    const body = Object.fromEntries(changed.map((f) => [f.rule.key, f.control.value.trim()]));
    const button = form.querySelector('button[type=submit]');
    button.disabled = true;
    say(formLine, 'Checking…');
    try {
      await patch(`${devicePath(device.key)}/settings?dry_run=1`, body);
      say(formLine, 'Writing…');
      const answer = await patch(`${devicePath(device.key)}/settings`, body);
      const written = answer && Array.isArray(answer.written) ? answer.written :
          changed.map((f) => `${f.rule.key}=${f.control.value.trim()}`);
      say(formLine, `Written and read back: ${written.join(', ')}.`, 'ok');
      dirty = false;
      await fleet.refresh();
    } catch (error) {
      const field = changed.find((f) => error.message.includes(f.rule.key));
      if (field) {
        say(field.error, error.message, 'error');
        field.control.setAttribute('aria-invalid', 'true');
        field.control.focus();
      }
      const partly = error.body && Array.isArray(error.body.written) && error.body.written.length ?
          ` Written before that: ${error.body.written.join(', ')}.` : '';
      say(formLine, `Not written: ${error.message}.${partly}`, 'error');
    } finally {
      button.disabled = false;
    }
  });

  async function reboot() {
    if (!await confirmDialog(`Reboot “${deviceLabel(device)}”?`,
                             `${deviceLabel(device)} (${device.ip}) restarts and is away meanwhile.`,
                             'Reboot')) {
      return;
    }
    say(actionLine, `Rebooting ${deviceLabel(device)}…`);
    try {
      await post(`${devicePath(device.key)}/reboot`, {});
      say(actionLine, `${deviceLabel(device)} is rebooting.`, 'ok');
    } catch (error) {
      say(actionLine, `Could not reboot ${deviceLabel(device)}: ${error.message}`, 'error');
    }
  }

  async function factoryReset() {
    const name = deviceLabel(device);
    if (!await confirmDialog(`Factory reset “${name}”?`,
                             `Every setting of ${name} (${device.ip}, MAC ${device.mac || 'unknown'}) ` +
                             'returns to the factory’s, its address and name included. This cannot ' +
                             'be undone.', `Factory reset ${name}`, {danger: true})) {
      return;
    }
    say(actionLine, `Resetting ${name}…`);
    try {
      await post(`${devicePath(device.key)}/factory-reset`, {confirm: true});
      say(actionLine, `${name} is back at the factory’s settings and restarting.`, 'ok');
    } catch (error) {
      say(actionLine, `Could not reset ${name}: ${error.message}`, 'error');
    }
  }

  let rows = null;
  let shown = '';
  async function render() {
    device = fleet.byKey(key);
    if (!device) {
      clear(main);
      main.append(el('h1', {text: 'Device'}),
                  el('p', {text: fleet.loaded ? 'No such device is known.' : 'Loading…'}),
                  el('p', {}, el('a', {href: '#/devices', text: 'All devices'})));
      return;
    }
    if (!title.isConnected) {
      clear(main);
      main.append(el('p', {class: 'crumbs'}, el('a', {href: '#/devices', text: 'Devices'}), ' / '),
                  title, facts,
                  el('section', {'aria-labelledby': 'settings-title'},
                     el('h2', {id: 'settings-title', text: 'Settings'}), form),
                  el('section', {'aria-labelledby': 'actions-title', class: 'actions'},
                     el('h2', {id: 'actions-title', text: 'Actions'}),
                     el('button', {type: 'button', text: 'Reboot', onclick: reboot}),
                     el('button', {type: 'button', class: 'danger', text: 'Factory Reset',
                                   onclick: factoryReset}),
                     actionLine));
    }
    title.textContent = deviceLabel(device);
    renderFacts();
    if (!rows) {
      try {
        rows = (await settingForms())[device.kind] || [];
      } catch (error) {
        say(formLine, `The settings could not be listed: ${error.message}`, 'error');
        return;
      }
    }
    // Only when the device's values moved, so that a field being looked at
    // keeps its focus while unrelated events arrive.
    const signature = JSON.stringify(rows.map((row) => (row.keys || []).map(
        (rule) => valueText(device[rule.field], rule))));
    if (!dirty && signature !== shown) {
      shown = signature;
      renderForm(rows);
    }
  }

  render();
  const onChange = () => render();
  fleet.addEventListener('change', onChange);
  return () => fleet.removeEventListener('change', onChange);
}
