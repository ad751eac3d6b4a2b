// The Devices view: every device the server knows, as the desktop
// program's Devices tab lists them, sortable and filterable, live.
import {capital, cellText, clear, deviceLabel, el, fillSelect, sortButton, statusCell} from './dom.js';

export function renderDevices(main, fleet) {
  // No column chosen: the server's order (transmitters, then receivers, by address).
  const sort = {column: null, ascending: true};
  const filter = el('input', {id: 'device-filter', type: 'search',
                              placeholder: 'name, address, group…'});
  const kind = el('select', {id: 'device-kind'});
  const status = el('select', {id: 'device-status'});
  let shownWords = '';
  const head = el('tr');
  const body = el('tbody');
  const count = el('p', {class: 'count', role: 'status', 'aria-live': 'polite'});
  const conflicts = el('section', {class: 'conflicts', 'aria-label': 'Conflicts'});
  let shownColumns = '';

  // The server's "status" column is its own state of a device (online,
  // offline, conflict), in its words; the others are the table's.
  const text = (device, column) =>
      column.key === 'status' ? fleet.stateWords(device.status) : cellText(device, column);

  // The kinds and states to filter by, as the server names them.
  function renderChoices() {
    shownWords = JSON.stringify(fleet.words);
    fillSelect(kind, 'All kinds', fleet.words.kinds.map((k) => [k.kind, capital(k.plural)]));
    fillSelect(status, 'Any status',
               fleet.words.states.map((s) => [s.status, capital(s.words)]));
  }

  function renderHead() {
    shownColumns = JSON.stringify(fleet.columns);
    clear(head);
    fleet.columns.forEach((column, index) => {
      const active = sort.column === column.key;
      head.append(el('th', {scope: 'col', 'aria-sort': active ?
                               (sort.ascending ? 'ascending' : 'descending') : 'none'},
                        sortButton(column.title, active, sort.ascending, () => {
                          sort.ascending = active ? !sort.ascending : true;
                          sort.column = column.key;
                          renderHead();
                          renderBody();
                          head.querySelector(`th:nth-child(${index + 1}) button`).focus();
                        })));
    });
  }

  function visible() {
    const words = filter.value.trim().toLowerCase();
    return fleet.devices.filter((device) => {
      if (kind.value && device.kind !== kind.value) return false;
      if (status.value && device.status !== status.value) return false;
      if (!words) return true;
      return fleet.columns.some((c) => text(device, c).toLowerCase().includes(words));
    });
  }

  function renderBody() {
    if (JSON.stringify(fleet.columns) !== shownColumns) renderHead();
    if (JSON.stringify(fleet.words) !== shownWords) renderChoices();
    const rows = visible();
    const column = fleet.columns.find((c) => c.key === sort.column);
    if (column) {
      rows.sort((a, b) => {
        const order = text(a, column).localeCompare(text(b, column), undefined, {numeric: true});
        return sort.ascending ? order : -order;
      });
    }
    clear(body);
    for (const device of rows) {
      const row = el('tr', {class: device.status, dataset: {key: device.key}});
      for (const c of fleet.columns) {
        if (c.key === 'name') {
          row.append(el('th', {scope: 'row'},
                        el('a', {href: `#/devices/${encodeURIComponent(device.key)}`,
                                 text: deviceLabel(device)})));
        } else if (c.key === 'status') {
          row.append(el('td', {}, statusCell(device, fleet)));
        } else {
          row.append(el('td', {text: cellText(device, c)}));
        }
      }
      body.append(row);
    }
    if (!fleet.loaded) count.textContent = 'Loading…';
    else count.textContent = `${rows.length} of ${fleet.devices.length} devices shown.`;
    clear(conflicts);
    if (fleet.warnings.length) {
      conflicts.append(el('h2', {text: 'Conflicts'}),
                       el('ul', {}, fleet.warnings.map((w) => el('li', {text: w.message}))));
    }
  }

  filter.addEventListener('input', renderBody);
  for (const control of [kind, status]) control.addEventListener('change', renderBody);
  main.append(
      el('h1', {text: 'Devices'}),
      el('div', {class: 'filters'},
         el('label', {for: 'device-filter', text: 'Filter'}), filter,
         el('label', {for: 'device-kind', class: 'visually-hidden', text: 'Kind'}), kind,
         el('label', {for: 'device-status', class: 'visually-hidden', text: 'Status'}), status),
      count, conflicts,
      el('div', {class: 'table-box'},
         el('table', {class: 'devices'}, el('caption', {class: 'visually-hidden', text: 'Devices'}),
            el('thead', {}, head), body)));
  renderHead();
  renderBody();
  const onChange = () => renderBody();
  fleet.addEventListener('change', onChange);
  const ticker = setInterval(renderBody, 30000);  // "last seen … ago"
  return () => {
    fleet.removeEventListener('change', onChange);
    clearInterval(ticker);
  };
}
