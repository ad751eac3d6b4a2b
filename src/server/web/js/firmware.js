// The Firmware view: an image, the devices of its kind, progress per
// device as the server's events report it, and Cancel.
import {del, get, request} from './api.js';
import {capital, clear, deviceLabel, el, fillSelect, say, statusLine} from './dom.js';

const kMaxImageBytes = 64 * 1024 * 1024;

export function renderFirmware(main, fleet) {
  const kind = el('select', {id: 'fw-kind'});
  let shownImages = '';
  const file = el('input', {id: 'fw-file', type: 'file', accept: '.bin,.img,application/octet-stream'});
  const parallel = el('input', {id: 'fw-parallel', type: 'number', min: 1, max: 64, value: 4});
  const targets = el('fieldset', {class: 'targets'});
  const start = el('button', {type: 'submit', class: 'primary', text: 'Upload'});
  const line = statusLine();
  const jobBox = el('section', {class: 'job', 'aria-live': 'polite'});
  const checked = new Set();
  let job = null;
  let poll = 0;

  // The images an upgrade takes and the kind of device each is for, as the
  // server names them.
  function fillImages() {
    const images = JSON.stringify(fleet.words.images);
    if (images === shownImages) return;
    shownImages = images;
    fillSelect(kind, '', fleet.words.images.map((image) => [image.image, capital(image.words)]));
  }

  // The kind of device the chosen image is for.
  function wantedKind() {
    const image = fleet.words.images.find((i) => i.image === kind.value);
    return image ? image.kind : null;
  }

  function renderTargets() {
    const focused = document.activeElement ? document.activeElement.id : '';
    fillImages();
    fillTargets();
    if (focused && focused.startsWith('fw-')) {
      const again = document.getElementById(focused);
      if (again) again.focus();
    }
  }

  function fillTargets() {
    const wanted = wantedKind();
    const devices = fleet.devices.filter((d) => d.kind === wanted);
    clear(targets);
    targets.append(el('legend', {text: 'Devices'}));
    if (!devices.length) {
      targets.append(el('p', {text: 'No device of this kind is known.'}));
      return;
    }
    const all = el('input', {type: 'checkbox', id: 'fw-all',
                             checked: devices.every((d) => checked.has(d.key))});
    all.addEventListener('change', () => {
      for (const d of devices) all.checked ? checked.add(d.key) : checked.delete(d.key);
      renderTargets();
    });
    targets.append(el('div', {class: 'check'}, all, el('label', {for: 'fw-all', text: 'All'})));
    const version = (fleet.column('version') || {}).title || '';
    devices.forEach((d, i) => {
      const box = el('input', {type: 'checkbox', id: `fw-target-${i}`, checked: checked.has(d.key)});
      box.addEventListener('change', () => {
        box.checked ? checked.add(d.key) : checked.delete(d.key);
        all.checked = devices.every((x) => checked.has(x.key));
      });
      targets.append(el('div', {class: `check ${d.status}`}, box,
                        el('label', {for: `fw-target-${i}`,
                                     text: `${deviceLabel(d)} (${d.ip}, ${fleet.stateWords(d.status)}, ` +
                                           `${version} ${d.version || '—'})`})));
    });
  }

  function renderJob() {
    clear(jobBox);
    if (!job) return;
    const running = job.state === 'running';
    jobBox.append(el('h2', {text: `Upgrade ${job.job}: ${job.state}`}),
                  el('p', {text: `${job.firmware}, ${job.image_bytes} bytes, ${job.parallel} at once; ` +
                                 `${job.succeeded} succeeded, ${job.failed} failed.`}));
    const rows = (job.devices || []).map((d) => el('tr', {},
        el('th', {scope: 'row', text: d.name || d.ip}),
        el('td', {}, el('progress', {max: 100, value: d.percent ?? 0,
                                     'aria-label': `${d.name || d.ip} progress`}),
           ` ${d.percent ?? 0} %`),
        el('td', {text: d.phase}),
        el('td', {text: d.outcome ? `${d.succeeded ? '✓' : '✕'} ${d.outcome}` : ''})));
    jobBox.append(el('div', {class: 'table-box'},
                     el('table', {}, el('thead', {}, el('tr', {},
                        el('th', {scope: 'col', text: 'Device'}), el('th', {scope: 'col', text: 'Progress'}),
                        el('th', {scope: 'col', text: 'Step'}), el('th', {scope: 'col', text: 'Outcome'}))),
                        el('tbody', {}, rows))));
    if (running) {
      jobBox.append(el('button', {type: 'button', class: 'danger', text: 'Cancel',
                                  onclick: cancel}));
    }
  }

  async function refreshJob() {
    if (!job) return;
    try {
      job = await get(`/api/v1/upgrades/${encodeURIComponent(job.job)}`);
      renderJob();
      if (job.state !== 'running') {
        clearInterval(poll);
        poll = 0;
      }
    } catch (error) {
      say(line, `The upgrade's progress could not be read: ${error.message}`, 'error');
    }
  }

  async function cancel() {
    try {
      await del(`/api/v1/upgrades/${encodeURIComponent(job.job)}`);
      say(line, 'Cancelled: no further device starts; those under way finish.', 'ok');
      refreshJob();
    } catch (error) {
      say(line, `Could not cancel: ${error.message}`, 'error');
    }
  }

  const form = el('form', {class: 'firmware'},
                  el('div', {class: 'field'}, el('label', {for: 'fw-kind', text: 'Image'}), kind),
                  el('div', {class: 'field'}, el('label', {for: 'fw-file', text: 'Firmware file'}), file),
                  el('div', {class: 'field'}, el('label', {for: 'fw-parallel', text: 'At once'}),
                     parallel),
                  targets, el('div', {class: 'buttons'}, start), line);
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const image = file.files[0];
    const wanted = wantedKind();
    const keys = fleet.devices.filter((d) => d.kind === wanted && checked.has(d.key)).map((d) => d.key);
    if (!image) return say(line, 'Choose a firmware file.', 'error');
    if (image.size > kMaxImageBytes) return say(line, 'The file is larger than 64 MiB.', 'error');
    if (!keys.length) return say(line, 'Choose at least one device.', 'error');
    start.disabled = true;
    say(line, `Sending ${image.name} to the server…`);
    try {
      const query = new URLSearchParams({kind: kind.value, targets: keys.join(','),
                                         parallel: parallel.value});
      job = await request('POST', `/api/v1/upgrades?${query}`,
                          {body: await image.arrayBuffer(), contentType: 'application/octet-stream'});
      say(line, `Upgrade ${job.job} started.`, 'ok');
      renderJob();
      clearInterval(poll);
      poll = setInterval(refreshJob, 2000);
    } catch (error) {
      say(line, `Not started: ${error.message}`, 'error');
    } finally {
      start.disabled = false;
    }
  });
  kind.addEventListener('change', () => {
    checked.clear();
    renderTargets();
  });

  main.append(el('h1', {text: 'Firmware'}), form, jobBox);
  renderTargets();
  const onChange = () => renderTargets();
  const onEvent = (event) => {
    if (event.detail.what === 'upgrade' && job) refreshJob();
  };
  fleet.addEventListener('change', onChange);
  fleet.addEventListener('event', onEvent);
  return () => {
    clearInterval(poll);
    fleet.removeEventListener('change', onChange);
    fleet.removeEventListener('event', onEvent);
  };
}
