// The History view: the server's events, newest first, by device and kind,
// a page at a time.
import {get} from './api.js';
import {clear, deviceLabel, el, fillSelect, localTime, say, statusLine} from './dom.js';
import {kEventKinds} from './live.js';

const kPageSize = 50;

const kLongest = 160;

function valueText(value) {
  if (value === null || value === undefined) return '—';
  if (typeof value === 'object') {
    const text = JSON.stringify(value);
    return text.length > kLongest ? `${text.slice(0, kLongest)}…` : text;
  }
  return String(value);
}

// What an event changed, in a line: "group 1 → 2", or its gist.
export function changeText(event, fleet) {
  const {before, after, what} = event;
  if (what === 'found' && after && typeof after === 'object') {
    return `${fleet.kind(after.kind).name} ${after.name ?? ''} at ${after.ip ?? ''}`;
  }
  if (what === 'preset-recalled' && after && after.summary) return `${after.name}: ${after.summary}`;
  if (what === 'preset-saved' && after && after.routing) {
    return `${after.name}: ${Object.keys(after.routing).length} receivers`;
  }
  const isObject = (value) => value && typeof value === 'object' && !Array.isArray(value);
  if (isObject(before) || isObject(after)) {
    const was = isObject(before) ? before : {};
    const is = isObject(after) ? after : {};
    const keys = [...new Set([...Object.keys(was), ...Object.keys(is)])];
    return keys.map((key) => {
      if (key in was && key in is) return `${key} ${valueText(was[key])} → ${valueText(is[key])}`;
      return key in is ? `${key} ${valueText(is[key])}` : `${key} ${valueText(was[key])} (gone)`;
    }).join(', ');
  }
  if (before !== null && before !== undefined && after !== null && after !== undefined) {
    return `${valueText(before)} → ${valueText(after)}`;
  }
  return after !== null && after !== undefined ? valueText(after) :
      before !== null && before !== undefined ? valueText(before) : '';
}

export function renderHistory(main, fleet) {
  const device = el('select', {id: 'history-device'});
  const what = el('select', {id: 'history-what'},
                  el('option', {value: '', text: 'Every kind'}),
                  kEventKinds.map((k) => el('option', {value: k, text: k})));
  const body = el('tbody');
  const line = statusLine();
  const newer = el('button', {type: 'button', text: '← Newer'});
  const older = el('button', {type: 'button', text: 'Older →'});
  const cursors = [];  // the `before` of each page shown before this one
  let before = 0;      // 0: the newest page

  function fillDevices() {
    fillSelect(device, 'Every device', fleet.devices.map((d) => [d.key, `${deviceLabel(d)} (${d.ip})`]));
  }

  function nameOf(key) {
    if (!key) return '—';
    const known = fleet.byKey(key) || fleet.devices.find((d) => d.mac === key);
    return known ? deviceLabel(known) : key;
  }

  async function load() {
    const query = new URLSearchParams({order: 'newest', limit: kPageSize});
    if (before) query.set('before', before);
    if (device.value) query.set('device', device.value);
    if (what.value) query.set('what', what.value);
    say(line, 'Loading…');
    try {
      const answer = await get(`/api/v1/events?${query}`);
      const events = answer.events || [];
      clear(body);
      for (const event of events) {
        body.append(el('tr', {},
                       el('td', {text: localTime(event.time)}),
                       el('td', {text: nameOf(event.device)}),
                       el('td', {text: event.what}),
                       el('td', {class: 'change', text: changeText(event, fleet)}),
                       el('td', {text: event.token || ''})));
      }
      newer.disabled = cursors.length === 0;
      older.disabled = !answer.more;
      older.dataset.before = events.length ? events[events.length - 1].id : '';
      const page = cursors.length + 1;
      say(line, events.length ? `Page ${page}: ${events.length} events.` : 'No events match.');
    } catch (error) {
      say(line, `The history could not be read: ${error.message}`, 'error');
    }
  }

  older.addEventListener('click', () => {
    cursors.push(before);
    before = Number(older.dataset.before);
    load();
  });
  newer.addEventListener('click', () => {
    before = cursors.pop() || 0;
    load();
  });
  for (const control of [device, what]) {
    control.addEventListener('change', () => {
      cursors.length = 0;
      before = 0;
      load();
    });
  }

  main.append(el('h1', {text: 'History'}),
              el('div', {class: 'filters'},
                 el('label', {for: 'history-device', text: 'Device'}), device,
                 el('label', {for: 'history-what', text: 'Kind'}), what),
              line,
              el('div', {class: 'table-box'},
                 el('table', {class: 'history'},
                    el('thead', {}, el('tr', {},
                       ['Time', 'Device', 'What', 'Change', 'By'].map(
                           (t) => el('th', {scope: 'col', text: t})))),
                    body)),
              el('div', {class: 'pager'}, newer, older));
  fillDevices();
  load();
  // New events show on the first page; later pages stay as they were read.
  const onEvent = () => {
    if (!before) load();
  };
  const onChange = () => fillDevices();
  fleet.addEventListener('event', onEvent);
  fleet.addEventListener('change', onChange);
  return () => {
    fleet.removeEventListener('event', onEvent);
    fleet.removeEventListener('change', onChange);
  };
}
