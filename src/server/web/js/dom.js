// Small helpers for building the page.  Every value that comes from a
// device or the server is put in as text (never as markup): device names
// are whatever someone on the network wrote into them.

export function el(tag, attributes = {}, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false) continue;
    if (name === 'class') element.className = value;
    else if (name === 'text') element.textContent = value;
    else if (name.startsWith('on') && typeof value === 'function') {
      element.addEventListener(name.slice(2), value);
    } else if (name === 'dataset') Object.assign(element.dataset, value);
    else if (value === true) element.setAttribute(name, '');
    else element.setAttribute(name, String(value));
  }
  append(element, children);
  return element;
}

export function append(parent, children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    parent.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return parent;
}

export function clear(element) {
  element.replaceChildren();
  return element;
}

// Words as a label starts: "group ID" as "Group ID".
export function capital(words) {
  return words ? words[0].toUpperCase() + words.slice(1) : '';
}

// Fills a <select> with a first option and one per [value, text], keeping
// the chosen value where it is still offered.
export function fillSelect(select, first, options) {
  const chosen = select.value;
  clear(select);
  if (first) select.append(el('option', {value: '', text: first}));
  for (const [value, text] of options) select.append(el('option', {value, text}));
  if ([...select.options].some((option) => option.value === chosen)) select.value = chosen;
}

// A cell's text as the desktop program's table shows it: the server sends
// that table's columns (key, title, and a flag's two words).
export function cellText(device, column) {
  const value = device[column.key];
  if (value === null || value === undefined) return '—';
  if (column.words && typeof value === 'boolean') return column.words[value ? 1 : 0];
  return String(value);
}

// The conflict warnings that name this device, in words.
export function conflictsOf(device, warnings) {
  return warnings.filter((w) => (w.devices || []).includes(device.ip)).map((w) => w.message);
}

// A device's status in the fleet's words, with what it says of that status:
// an online device's incomplete reading, a conflict's warnings, when an
// offline one was last seen.
export function statusCell(device, fleet) {
  const words = capital(fleet.stateWords(device.status));
  if (device.status === 'online') {
    // The inventory's word for its last reading, when not every value came.
    const read = device.read_status && device.read_status !== 'ok' ?
        el('span', {class: 'why', text: `reading ${device.read_status}`}) : null;
    return el('span', {class: 'state online'}, `● ${words}`, read);
  }
  if (device.status === 'conflict') {
    const why = conflictsOf(device, fleet.warnings);
    return el('span', {class: 'state conflict'}, `⚠ ${words}`,
              why.length ? el('span', {class: 'why', text: why.join(' ')}) : null);
  }
  return el('span', {class: 'state offline'}, `○ ${words}`,
            el('span', {class: 'why', text: `last seen ${ago(device.last_seen)}`}));
}

// A device as people name it: its name, else its address.
export function deviceLabel(device) {
  if (!device) return '';
  return device.name || device.ip || device.key || '';
}

// "3 min ago", "2 h ago", or the date for older times.
export function ago(iso, now = Date.now()) {
  if (!iso) return 'never';
  const then = Date.parse(iso);
  if (Number.isNaN(then)) return iso;
  const seconds = Math.max(0, Math.round((now - then) / 1000));
  if (seconds < 60) return `${seconds} s ago`;
  if (seconds < 3600) return `${Math.round(seconds / 60)} min ago`;
  if (seconds < 86400) return `${Math.round(seconds / 3600)} h ago`;
  return new Date(then).toLocaleString();
}

// "2026-12-18 04:47:06" in the browser's time zone.
export function localTime(iso) {
  const then = new Date(Date.parse(iso));
  if (Number.isNaN(then.getTime())) return iso || '';
  const two = (n) => String(n).padStart(2, '0');
  return `${then.getFullYear()}-${two(then.getMonth() + 1)}-${two(then.getDate())} ` +
         `${two(then.getHours())}:${two(then.getMinutes())}:${two(then.getSeconds())}`;
}

// A message line that screen readers announce when it changes.
export function statusLine(className = 'message') {
  return el('p', {class: className, role: 'status', 'aria-live': 'polite'});
}

export function say(line, text, kind = 'info') {
  line.textContent = text || '';
  line.dataset.kind = kind;
}

// A confirmation in a modal dialog; resolves true for the confirming button.
export function confirmDialog(title, body, confirmText, {danger = false} = {}) {
  return new Promise((resolve) => {
    const dialog = el('dialog', {class: 'confirm', 'aria-labelledby': 'confirm-title'});
    const cancel = el('button', {type: 'button', text: 'Cancel'});
    const ok = el('button', {type: 'button', class: danger ? 'danger' : 'primary', text: confirmText});
    const finish = (answer) => {
      dialog.close();
      dialog.remove();
      resolve(answer);
    };
    cancel.addEventListener('click', () => finish(false));
    ok.addEventListener('click', () => finish(true));
    dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      finish(false);
    });
    append(dialog, [
      el('h2', {id: 'confirm-title', text: title}),
      el('p', {text: body}),
      el('div', {class: 'buttons'}, cancel, ok),
    ]);
    document.body.append(dialog);
    dialog.showModal();
    cancel.focus();
  });
}

// A button that sorts a table by its column, for a header cell.
export function sortButton(label, active, ascending, onSort) {
  const arrow = active ? (ascending ? ' ▲' : ' ▼') : '';
  return el('button', {type: 'button', class: 'sort', onclick: onSort},
            label, el('span', {'aria-hidden': 'true', text: arrow}));
}
