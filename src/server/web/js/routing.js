// The Routing view: the matrix (transmitters across, receivers down; a
// receiver shows the transmitter whose group ID it has) and the presets.
import {del, get, post, put} from './api.js';
import {capital, clear, confirmDialog, deviceLabel, el, say, statusLine} from './dom.js';

export function renderRouting(main, fleet) {
  const outcomes = new Map();  // "rx|tx" -> {state: 'busy'|'failed', words}
  const matrixBox = el('div', {class: 'table-box matrix-box'});
  // Hundreds of receivers make a long matrix: a filter keeps it to some.
  const filter = el('input', {id: 'matrix-filter', type: 'search', placeholder: 'name or address'});
  const line = statusLine();
  const presetList = el('div', {class: 'presets'});
  const presetLine = statusLine();
  const presetName = el('input', {id: 'preset-name', maxlength: 64, autocomplete: 'off'});
  const saveButton = el('button', {type: 'submit', text: 'Save'});
  let presets = [];
  let routes = new Map();  // receiver key -> the keys of the transmitters it shows

  // Which transmitter each receiver shows, as the server works it out.
  async function loadRoutes() {
    try {
      const answer = await get('/api/v1/routes');
      routes = new Map((answer.routes || []).map(
          (route) => [route.rx.key, new Set((route.tx || []).map((tx) => tx.key))]));
      renderMatrix();
    } catch (error) {
      say(line, `The routes could not be read: ${error.message}`, 'error');
    }
  }

  async function routeTo(rx, tx) {
    const id = `${rx.key}|${tx.key}`;
    outcomes.set(id, {state: 'busy'});
    renderMatrix();
    say(line, `Routing ${deviceLabel(rx)} to ${deviceLabel(tx)}…`);
    try {
      await put(`/api/v1/routes/${encodeURIComponent(rx.key)}`, {tx: tx.key});
      outcomes.delete(id);
      say(line, `${deviceLabel(rx)} now shows ${deviceLabel(tx)}.`, 'ok');
      await Promise.all([fleet.refresh(), loadRoutes()]);
    } catch (error) {
      outcomes.set(id, {state: 'failed', words: error.message});
      say(line, `Could not route ${deviceLabel(rx)} to ${deviceLabel(tx)}: ${error.message}`,
          'error');
    }
    renderMatrix();
    const again = matrixBox.querySelector(`button[data-cell="${CSS.escape(id)}"]`);
    if (again && document.activeElement === document.body) again.focus();
  }

  function cell(rx, tx) {
    const id = `${rx.key}|${tx.key}`;
    const outcome = outcomes.get(id);
    const routed = (routes.get(rx.key) || new Set()).has(tx.key);
    let mark = '';
    let words = '';
    if (outcome && outcome.state === 'busy') {
      mark = '…';
      words = 'routing';
    } else if (outcome && outcome.state === 'failed') {
      mark = '✕';
      words = 'failed';
    } else if (routed) {
      mark = '●';
      words = 'routed';
    }
    const button = el('button', {
      type: 'button',
      class: `cell ${outcome ? outcome.state : routed ? 'routed' : ''}`,
      'aria-label': `Route ${deviceLabel(rx)} to ${deviceLabel(tx)}`,
      'aria-pressed': routed ? 'true' : 'false',
      'aria-busy': outcome && outcome.state === 'busy' ? 'true' : null,
      title: outcome && outcome.words ? outcome.words : null,
      dataset: {cell: id},
      disabled: outcome && outcome.state === 'busy',
      onclick: () => routeTo(rx, tx),
    }, el('span', {'aria-hidden': 'true', text: mark}),
       words ? el('span', {class: 'visually-hidden', text: ` ${words}`}) : null);
    return el('td', {}, button);
  }

  function renderMatrix() {
    const focused = document.activeElement && document.activeElement.dataset ?
        document.activeElement.dataset.cell : null;
    // In the server's order: each kind by address.
    const transmitters = fleet.transmitters();
    const words = filter.value.trim().toLowerCase();
    const receivers = fleet.receivers().filter((rx) => !words ||
        deviceLabel(rx).toLowerCase().includes(words) || String(rx.ip).includes(words));
    clear(matrixBox);
    if (!transmitters.length || !receivers.length) {
      let words = `The matrix needs at least one ${fleet.kind('tx').name} and one ` +
          `${fleet.kind('rx').name}.`;
      if (!fleet.loaded) words = 'Loading…';
      else if (transmitters.length && fleet.receivers().length) words = 'No receiver matches.';
      matrixBox.append(el('p', {text: words}));
      return;
    }
    const group = (fleet.column('group') || {}).title || '';
    const corner = `${capital(fleet.kind('rx').plural)} ↓ · ${capital(fleet.kind('tx').plural)} →`;
    const head = el('tr', {}, el('td', {class: 'corner', text: corner}),
                    transmitters.map((tx) => el('th', {scope: 'col', class: tx.status},
                                                el('span', {class: 'name', text: deviceLabel(tx)}),
                                                el('span', {class: 'sub',
                                                            text: `${group} ${tx.group ?? '—'}`}))));
    const rows = receivers.map((rx) => el('tr', {class: rx.status},
        el('th', {scope: 'row'}, el('span', {class: 'name', text: deviceLabel(rx)}),
           el('span', {class: 'sub', text: rx.status === 'online' ? rx.ip :
                                              `${rx.ip} · ${fleet.stateWords(rx.status)}`})),
        transmitters.map((tx) => cell(rx, tx))));
    matrixBox.append(el('table', {class: 'matrix'},
                        el('caption', {class: 'visually-hidden', text: 'Routing matrix'}),
                        el('thead', {}, head), el('tbody', {}, rows)));
    if (focused) {
      const again = matrixBox.querySelector(`button[data-cell="${CSS.escape(focused)}"]`);
      if (again) again.focus();
    }
  }

  async function loadPresets() {
    try {
      presets = (await get('/api/v1/presets')).presets || [];
      renderPresets();
    } catch (error) {
      say(presetLine, `The presets could not be read: ${error.message}`, 'error');
    }
  }

  function renderPresets() {
    clear(presetList);
    if (!presets.length) {
      presetList.append(el('p', {text: 'No presets saved yet.'}));
      return;
    }
    presetList.append(el('ul', {}, presets.map((preset) => el('li', {},
        el('span', {class: 'name', text: preset.name}),
        el('span', {class: 'sub', text:
            `${Object.keys(preset.routing || {}).length} receivers`}),
        el('button', {type: 'button', text: 'Recall', 'aria-label': `Recall ${preset.name}`,
                      onclick: () => recall(preset)}),
        el('button', {type: 'button', class: 'danger', text: 'Delete',
                      'aria-label': `Delete ${preset.name}`, onclick: () => remove(preset)})))));
  }

  async function recall(preset) {
    const ok = await confirmDialog(`Recall “${preset.name}”?`,
        'Every receiver in the preset whose transmitter differs is routed now.', 'Recall');
    if (!ok) return;
    say(presetLine, `Recalling ${preset.name}…`);
    try {
      const answer = await post(`/api/v1/presets/${encodeURIComponent(preset.name)}/recall`, {});
      const failed = (answer.receivers || []).filter((r) => r.result === 'failed');
      const names = (mac) => deviceLabel(fleet.devices.find((d) => d.mac === mac)) || mac;
      const details = failed.map((r) => `${names(r.rx)}: ${r.words}`).join('; ');
      say(presetLine, `Recalled ${preset.name}: ${answer.summary}.${details ? ' ' + details : ''}`,
          failed.length ? 'error' : 'ok');
      await Promise.all([fleet.refresh(), loadRoutes()]);
    } catch (error) {
      say(presetLine, `Could not recall ${preset.name}: ${error.message}`, 'error');
    }
  }

  async function remove(preset) {
    const ok = await confirmDialog(`Delete “${preset.name}”?`,
        'The preset is deleted; the routing stays as it is.', 'Delete', {danger: true});
    if (!ok) return;
    try {
      await del(`/api/v1/presets/${encodeURIComponent(preset.name)}`);
      say(presetLine, `Deleted ${preset.name}.`, 'ok');
      await loadPresets();
    } catch (error) {
      say(presetLine, `Could not delete ${preset.name}: ${error.message}`, 'error');
    }
  }

  const saveForm = el('form', {class: 'inline'},
                      el('label', {for: 'preset-name', text: 'Save current routing as'}),
                      presetName, saveButton);
  saveForm.addEventListener('submit', async (event) => {
    event.preventDefault();
    const name = presetName.value.trim();
    if (!name) {
      say(presetLine, 'Give the preset a name.', 'error');
      presetName.focus();
      return;
    }
    if (presets.some((p) => p.name === name) &&
        !await confirmDialog(`Replace “${name}”?`, 'A preset of that name exists.', 'Replace')) {
      return;
    }
    saveButton.disabled = true;
    try {
      await put(`/api/v1/presets/${encodeURIComponent(name)}`, {});
      say(presetLine, `Saved the current routing as ${name}.`, 'ok');
      presetName.value = '';
      await loadPresets();
    } catch (error) {
      say(presetLine, `Could not save ${name}: ${error.message}`, 'error');
    } finally {
      saveButton.disabled = false;
    }
  });

  main.append(el('h1', {text: 'Routing'}),
              el('p', {class: 'hint', text:
                  'A receiver shows the transmitter whose group ID it has. Choose a cell to route.'}),
              el('div', {class: 'filters'},
                 el('label', {for: 'matrix-filter', text: 'Receivers'}), filter),
              line, matrixBox,
              el('section', {'aria-labelledby': 'presets-title'},
                 el('h2', {id: 'presets-title', text: 'Presets'}), saveForm, presetLine,
                 presetList));
  filter.addEventListener('input', () => renderMatrix());
  renderMatrix();
  loadRoutes();
  loadPresets();
  const onChange = () => loadRoutes();
  const onEvent = (event) => {
    if (String(event.detail.what).startsWith('preset-')) loadPresets();
  };
  fleet.addEventListener('change', onChange);
  fleet.addEventListener('event', onEvent);
  return () => {
    fleet.removeEventListener('change', onChange);
    fleet.removeEventListener('event', onEvent);
  };
}
