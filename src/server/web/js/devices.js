// The Devices view: every device the server knows, as the desktop
// program's Devices tab lists them, sortable and filterable, live.
import {ago, clear, deviceLabel, el, kindWord, onOff, sortButton} from './dom.js';

const kColumns = [
  // Transmitters first, as everywhere else.
  {id: 'kind', label: 'Kind', value: (d) => kindWord(d.kind), sortValue: (d) => (d.kind === 'tx' ? 0 : 1)},
  {id: 'status', label: 'Status', value: (d) => d.status},
  {id: 'name', label: 'Name', value: (d) => d.name || ''},
  {id: 'ip', label: 'IP', value: (d) => d.ip || '', sortValue: (d) => ipNumber(d.ip)},
  {id: 'mac', label: 'MAC', value: (d) => d.mac || ''},
  {id: 'group', label: 'Group', value: (d) => numberText(d.group), sortValue: (d) => d.group ?? -1},
  {id: 'version', label: 'Versions', value: versionsText},
  {id: 'dhcp', label: 'DHCP', value: (d) => onOff(d.dhcp)},
  {id: 'lan', label: 'LAN', value: (d) => onOff(d.lan, 'Up', 'Down')},
  {id: 'video_lock', label: 'Video lock', value: (d) => onOff(d.video_lock, 'Locked', 'No lock')},
  {id: 'hdcp', label: 'HDCP', value: (d) => onOff(d.hdcp)},
  {id: 'feeding', label: 'Feeding transmitter', value: feedingText},
];

function numberText(value) {
  return value === null || value === undefined ? '—' : String(value);
}

function ipNumber(ip) {
  if (!ip) return -1;
  return ip.split('.').reduce((sum, part) => sum * 256 + Number(part), 0);
}

function versionsText(device) {
  if (device.kind === 'tx') {
    const parts = [device.version, device.encoder_version && `encoder ${device.encoder_version}`];
    return parts.filter(Boolean).join(', ') || '—';
  }
  return device.version || '—';
}

// A transmitter's two versions on two lines.
function versionsCell(device) {
  if (device.kind !== 'tx' || !device.encoder_version) return versionsText(device);
  return [el('span', {class: 'line', text: device.version || '—'}),
          el('span', {class: 'line', text: `encoder ${device.encoder_version}`})];
}

function feedingText(device) {
  if (device.kind !== 'rx') return '';
  return device.tx_name || device.tx_ip || '—';
}

// The conflict warnings that name this device, in words.
export function conflictsOf(device, warnings) {
  return warnings.filter((w) => (w.devices || []).includes(device.ip)).map((w) => w.message);
}

export function statusCell(device, warnings) {
  if (device.status === 'online') return el('span', {class: 'state online'}, '● Online');
  if (device.status === 'conflict') {
    const words = conflictsOf(device, warnings);
    return el('span', {class: 'state conflict'}, '⚠ Conflict',
              words.length ? el('span', {class: 'why', text: words.join(' ')}) : null);
  }
  return el('span', {class: 'state offline'}, '○ Offline',
            el('span', {class: 'why', text: `last seen ${ago(device.last_seen)}`}));
}

export function renderDevices(main, fleet) {
  const sort = {column: 'kind', ascending: true};
  const filter = el('input', {id: 'device-filter', type: 'search',
                              placeholder: 'name, address, group…'});
  const kind = el('select', {id: 'device-kind'},
                  el('option', {value: '', text: 'All kinds'}),
                  el('option', {value: 'tx', text: 'Transmitters'}),
                  el('option', {value: 'rx', text: 'Receivers'}));
  const status = el('select', {id: 'device-status'},
                    el('option', {value: '', text: 'Any status'}),
                    el('option', {value: 'online', text: 'Online'}),
                    el('option', {value: 'offline', text: 'Offline'}),
                    el('option', {value: 'conflict', text: 'Conflict'}));
  const head = el('tr');
  const body = el('tbody');
  const count = el('p', {class: 'count', role: 'status', 'aria-live': 'polite'});
  const conflicts = el('section', {class: 'conflicts', 'aria-label': 'Conflicts'});

  function renderHead() {
    clear(head);
    for (const column of kColumns) {
      const active = sort.column === column.id;
      head.append(el('th', {scope: 'col', 'aria-sort': active ?
                               (sort.ascending ? 'ascending' : 'descending') : 'none'},
                        sortButton(column.label, active, sort.ascending, () => {
                          sort.ascending = active ? !sort.ascending : true;
                          sort.column = column.id;
                          renderHead();
                          renderBody();
                          head.querySelector(`th:nth-child(${kColumns.indexOf(column) + 1}) button`)
                              .focus();
                        })));
    }
  }

  function visible() {
    const words = filter.value.trim().toLowerCase();
    return fleet.devices.filter((device) => {
      if (kind.value && device.kind !== kind.value) return false;
      if (status.value && device.status !== status.value) return false;
      if (!words) return true;
      return kColumns.some((column) => String(column.value(device)).toLowerCase().includes(words));
    });
  }

  function renderBody() {
    const column = kColumns.find((c) => c.id === sort.column);
    const key = column.sortValue || column.value;
    const rows = visible().sort((a, b) => {
      const x = key(a);
      const y = key(b);
      const order = typeof x === 'number' && typeof y === 'number' ? x - y :
          String(x).localeCompare(String(y), undefined, {numeric: true});
      return (sort.ascending ? order : -order) || ipNumber(a.ip) - ipNumber(b.ip);
    });
    clear(body);
    for (const device of rows) {
      const row = el('tr', {class: device.status, dataset: {key: device.key}});
      for (const c of kColumns) {
        let cell;
        if (c.id === 'status') cell = statusCell(device, fleet.warnings);
        else if (c.id === 'name') {
          cell = el('a', {href: `#/devices/${encodeURIComponent(device.key)}`,
                          text: deviceLabel(device)});
        } else if (c.id === 'version') cell = versionsCell(device);
        else cell = c.value(device);
        row.append(el(c.id === 'name' ? 'th' : 'td', c.id === 'name' ? {scope: 'row'} : {}, cell));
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
