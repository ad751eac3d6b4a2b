// The Backup view: the backup file of every known device, and a restore
// that shows its differences before anything is written.
import {request} from './api.js';
import {clear, confirmDialog, el, say, statusLine} from './dom.js';

const kMaxBackupBytes = 1024 * 1024;

function stamp() {
  return new Date().toISOString().slice(0, 19).replace(/[:T]/g, '-');
}

export function renderBackup(main, fleet) {
  const downloadLine = statusLine();
  const file = el('input', {id: 'restore-file', type: 'file', accept: '.json,application/json'});
  const restoreLine = statusLine();
  const result = el('section', {class: 'restore-result'});
  let text = '';

  async function download() {
    say(downloadLine, 'Reading every device…');
    try {
      const response = await request('GET', '/api/v1/backup', {raw: true});
      const blob = await response.blob();
      const link = el('a', {href: URL.createObjectURL(blob), download: `zentrel-backup-${stamp()}.json`});
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 10000);
      say(downloadLine, 'The backup was downloaded.', 'ok');
    } catch (error) {
      say(downloadLine, `No backup: ${error.message}`, 'error');
    }
  }

  function renderResult(answer) {
    clear(result);
    const dry = answer.dry_run;
    result.append(el('h2', {text: dry ? 'Differences' : 'Restored'}),
                  el('p', {text: dry ?
                      `${answer.differ} differ, ${answer.match} match, ${answer.failed} cannot be restored.` :
                      `${answer.restored} restored, ${answer.match} matched already, ${answer.failed} failed.`}));
    for (const device of answer.devices || []) {
      const saved = device.saved || {};
      const rows = (device.differences || []).map((d) => el('tr', {},
          el('th', {scope: 'row', text: d.setting}), el('td', {text: String(d.on_device ?? '')}),
          el('td', {text: String(d.in_file ?? '')})));
      result.append(el('article', {class: 'restore-device'},
          el('h3', {text: `${saved.name || saved.ip} (${saved.ip}, ${saved.mac})`}),
          el('p', {text: `Outcome: ${device.outcome}`}),
          rows.length ? el('table', {},
              el('thead', {}, el('tr', {}, el('th', {scope: 'col', text: 'Setting'}),
                 el('th', {scope: 'col', text: 'On the device'}),
                 el('th', {scope: 'col', text: 'In the file'}))),
              el('tbody', {}, rows)) : null));
    }
    if (dry && answer.differ > 0) {
      result.append(el('button', {type: 'button', class: 'primary',
                                  text: `Restore ${answer.differ} devices`, onclick: restore}));
    }
  }

  async function send(dryRun) {
    return request('POST', `/api/v1/restore${dryRun ? '?dry_run=1' : ''}`,
                   {body: text, contentType: 'application/json'});
  }

  async function restore() {
    if (!await confirmDialog('Restore the differences?',
                             'The settings listed are written to their devices and read back.',
                             'Restore')) {
      return;
    }
    say(restoreLine, 'Restoring…');
    try {
      renderResult(await send(false));
      say(restoreLine, 'Done.', 'ok');
      fleet.refresh();
    } catch (error) {
      say(restoreLine, `Not restored: ${error.message}`, 'error');
    }
  }

  file.addEventListener('change', async () => {
    clear(result);
    const chosen = file.files[0];
    if (!chosen) return;
    if (chosen.size > kMaxBackupBytes) {
      say(restoreLine, 'The file is larger than a backup can be (1 MiB).', 'error');
      return;
    }
    text = await chosen.text();
    say(restoreLine, 'Comparing the file with the devices…');
    try {
      renderResult(await send(true));
      say(restoreLine, 'Nothing has been written yet.');
    } catch (error) {
      say(restoreLine, `The file cannot be restored: ${error.message}`, 'error');
    }
  });

  main.append(el('h1', {text: 'Backup and restore'}),
              el('section', {},
                 el('h2', {text: 'Backup'}),
                 el('p', {text: 'The settings of every known device, as one file.'}),
                 el('button', {type: 'button', class: 'primary', text: 'Download backup',
                               onclick: download}),
                 downloadLine),
              el('section', {},
                 el('h2', {text: 'Restore'}),
                 el('div', {class: 'field'},
                    el('label', {for: 'restore-file', text: 'Backup file'}), file),
                 restoreLine, result));
  return () => {};
}
