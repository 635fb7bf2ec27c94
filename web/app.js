// The page: what each control does. The bytes of an archive go from the file to the worker
// and nowhere else.
import { ArchiveView } from './archive-view.js';
import { MakeView } from './make-view.js';
import { ArchiveWorker } from './worker-client.js';
import { bytesText, plural } from './format.js';

const $ = (selector) => document.querySelector(selector);
const worker = new ArchiveWorker();

const ui = {
  open: $('#open'),
  salvage: $('#salvage'),
  test: $('#test'),
  saveZip: $('#save-zip'),
  progress: $('#progress'),
  stop: $('#stop'),
  status: $('#status'),
  summary: $('#summary'),
  damage: $('#damage'),
  damageSection: $('#damage-section'),
  add: $('#add'),
  level: $('#level'),
  dosNames: $('#dos-names'),
  make: $('#make'),
  clearFiles: $('#clear-files'),
  makeStatus: $('#make-status'),
};

let current = null;  // the File of the open archive
let busy = false;

const view = new ArchiveView($('#entries'), { onSave: saveEntry });
const maker = new MakeView($('#files'), {
  plan: (names, dosNames) => worker.request('plan', { names, dosNames }),
  onChange: (problems) => {
    ui.make.disabled = busy || maker.files.length === 0 || problems > 0;
    ui.clearFiles.disabled = maker.files.length === 0;
    ui.makeStatus.textContent = problems > 0
      ? `${plural(problems, 'name')} cannot be stored: remove the file${problems === 1 ? '' : 's'}` +
        (ui.dosNames.checked ? '.' : ', or choose DOS names.')
      : '';
  },
});

function progress(done, total) {
  ui.progress.max = total > 0 ? total : 1;
  ui.progress.value = total > 0 ? done : 0;
}

// Each finished operation counts up on the body, for whoever waits on the page (its tests).
let finished = 0;

function setBusy(on) {
  busy = on;
  if (on) progress(0, 1);
  if (!on) {
    progress(1, 1);
    document.body.dataset.finished = String(++finished);
  }
  ui.test.disabled = on || !current;
  ui.saveZip.disabled = on || !current;
  ui.salvage.disabled = on;
  ui.open.disabled = on;
  ui.make.disabled = on || maker.files.length === 0 || maker.problems() > 0;
  ui.stop.disabled = !on;
  document.body.setAttribute('aria-busy', on ? 'true' : 'false');
}

// A download of bytes made here: a link to them, clicked, then let go.
function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function showDamage(damage) {
  ui.damage.replaceChildren();
  for (const range of damage) {
    const li = document.createElement('li');
    li.textContent = `bytes ${range.offset}\u2013${range.offset + range.length - 1} ` +
      `(${bytesText(range.length)} bytes): ${range.damage}`;
    li.dataset.offset = String(range.offset);
    li.dataset.length = String(range.length);
    ui.damage.appendChild(li);
  }
  ui.damageSection.hidden = !ui.salvage.checked && damage.length === 0;
  if (ui.salvage.checked && damage.length === 0) {
    const li = document.createElement('li');
    li.textContent = 'none: every byte belongs to an entry';
    li.className = 'ok';
    ui.damage.appendChild(li);
  }
}

function errorText(error) {
  return `${error.text}${error.offset ? ` (at offset ${error.offset})` : ''}`;
}

async function openArchive(file) {
  if (busy || !file) return;
  const started = performance.now();
  delete ui.status.dataset.ms;
  setBusy(true);
  current = null;
  ui.summary.textContent = '';
  ui.summary.className = '';
  ui.status.textContent = `Reading ${file.name}\u2026`;
  try {
    const listing = await worker.request('open', { file, salvage: ui.salvage.checked }, progress);
    current = file;
    view.show(`${file.name}: ${plural(listing.entries.length, 'entry', 'entries')}, ${bytesText(listing.fileSize)} bytes`,
      listing.entries);
    showDamage(listing.damage);
    $('#version').textContent = `libulb ${listing.version}.`;
    ui.status.textContent = listing.error
      ? `${file.name} is damaged: ${errorText(listing.error)}.` +
        (ui.salvage.checked ? '' : ' Salvage may recover the entries after it.')
      : `${file.name}: ${plural(listing.entries.length, 'entry', 'entries')}` +
        (listing.damage.length ? `, ${plural(listing.damage.length, 'damaged range')}` : '') + '.';
    if (listing.archiveLength && listing.archiveLength !== listing.fileSize) {
      ui.status.textContent += ` Its length field says ${bytesText(listing.archiveLength)} bytes; the file has ${bytesText(listing.fileSize)}.`;
    }
    timeShown(ui.status, started);
  } catch (error) {
    view.clear('No archive open');
    showDamage([]);
    ui.status.textContent = error.stopped
      ? `Stopped: ${file.name} was not opened (${error.message}).`
      : `${file.name} cannot be opened: ${error.message}`;
  } finally {
    setBusy(false);
  }
}

// Sets data-ms on an element to the time since started, once the frame that shows the result
// has been made: what a person waits, for bench/web.sh to read.
function timeShown(element, started) {
  requestAnimationFrame(() => setTimeout(() => {
    element.dataset.ms = String(Math.round(performance.now() - started));
  }, 0));
}

async function testArchive() {
  if (busy || !current) return;
  const started = performance.now();
  setBusy(true);
  ui.summary.textContent = 'Testing\u2026';
  ui.summary.className = '';
  delete ui.summary.dataset.ms;
  try {
    const outcome = await worker.request('test', { salvage: ui.salvage.checked }, progress);
    view.applyResults(outcome.results);
    showDamage(outcome.damage);
    const failed = outcome.results.filter((r) => r.valid !== 1);
    const parts = [];
    if (failed.length === 0 && !outcome.error) {
      parts.push(`${plural(outcome.results.length, 'entry', 'entries')} OK`);
    } else {
      if (failed.length) {
        parts.push(`${failed.length} of ${plural(outcome.results.length, 'entry', 'entries')} failed: ` +
          failed.map((r) => `${r.shownName} (${r.reason})`).join(', '));
      } else {
        parts.push(`${plural(outcome.results.length, 'entry', 'entries')} OK`);
      }
      if (outcome.error) parts.push(`the test stopped: ${errorText(outcome.error)}`);
    }
    if (outcome.damage.length) parts.push(`${plural(outcome.damage.length, 'damaged range')} skipped`);
    ui.summary.textContent = `${parts.join('; ')}.`;
    ui.summary.className = failed.length || outcome.error || outcome.damage.length ? 'failed' : 'passed';
    timeShown(ui.summary, started);
  } catch (error) {
    ui.summary.textContent = error.stopped ? `Stopped: the test did not finish (${error.message}).`
      : `The test failed: ${error.message}`;
    ui.summary.className = error.stopped ? '' : 'failed';
  } finally {
    setBusy(false);
  }
}

async function saveEntry(entry) {
  if (busy || !current) return;
  setBusy(true);
  ui.status.textContent = `Saving ${entry.shownName}\u2026`;
  try {
    const saved = await worker.request('save', { index: entry.index }, progress);
    download(saved.file, saved.file.name);
    ui.status.textContent = `Saved ${entry.shownName} as ${saved.file.name}` +
      (saved.valid === 0 ? ' (INVALID: its size or checksum does not match)' : '') + '.';
  } catch (error) {
    ui.status.textContent = error.stopped ? `Stopped: ${entry.shownName} was not saved.`
      : `${entry.shownName} cannot be saved: ${error.message}`;
  } finally {
    setBusy(false);
  }
}

async function saveZip() {
  if (busy || !current) return;
  setBusy(true);
  const indices = view.selected();
  ui.status.textContent = 'Making the zip\u2026';
  try {
    const made = await worker.request('zip', { indices: indices.length ? indices : null, salvage: ui.salvage.checked }, progress);
    const name = `${current.name.replace(/\.ulb$/i, '') || 'archive'}.zip`;
    download(made.blob, name);
    ui.status.textContent = `Saved ${name}` +
      (made.skipped.length ? `; left out, having no file name: ${made.skipped.join(', ')}` : '') +
      (made.error ? `; it stops where the archive is damaged: ${errorText(made.error)}` : '') + '.';
  } catch (error) {
    ui.status.textContent = error.stopped ? `Stopped: no zip was made (${error.message}).`
      : `The zip cannot be made: ${error.message}`;
  } finally {
    setBusy(false);
  }
}

async function makeArchive() {
  if (busy || maker.files.length === 0) return;
  const started = performance.now();
  setBusy(true);
  ui.makeStatus.textContent = 'Making archive.ulb\u2026';
  delete ui.makeStatus.dataset.ms;
  try {
    const made = await worker.request('make', { files: maker.files, level: Number(ui.level.value),
      dosNames: ui.dosNames.checked }, progress);
    download(made.file, 'archive.ulb');
    ui.makeStatus.textContent = `Made archive.ulb: ${plural(maker.files.length, 'entry', 'entries')}, ${bytesText(made.file.size)} bytes.`;
    timeShown(ui.makeStatus, started);
  } catch (error) {
    ui.makeStatus.textContent = error.stopped ? `Stopped: archive.ulb was not made (${error.message}).`
      : `archive.ulb cannot be made: ${error.message}`;
  } finally {
    setBusy(false);
  }
}

// Dropping: files dropped on the maker are added to it; a file dropped anywhere else opens.
function dropTarget(element, onFiles) {
  element.addEventListener('dragover', (event) => {
    if (!event.dataTransfer || !Array.from(event.dataTransfer.types).includes('Files')) return;
    event.preventDefault();
    event.stopPropagation();
    element.classList.add('over');
  });
  element.addEventListener('dragleave', () => element.classList.remove('over'));
  element.addEventListener('drop', (event) => {
    event.preventDefault();
    event.stopPropagation();
    element.classList.remove('over');
    const files = Array.from(event.dataTransfer.files || []);
    if (files.length) onFiles(files);
  });
}

// Emptied once taken, so that choosing the same file again opens it again.
ui.open.addEventListener('change', () => { const file = ui.open.files[0]; ui.open.value = ''; openArchive(file); });
ui.salvage.addEventListener('change', () => { if (current) openArchive(current); else showDamage([]); });
ui.test.addEventListener('click', testArchive);
ui.saveZip.addEventListener('click', saveZip);
ui.stop.addEventListener('click', () => worker.stop());
ui.add.addEventListener('change', () => { maker.add(Array.from(ui.add.files)); ui.add.value = ''; });
ui.dosNames.addEventListener('change', () => maker.refresh(ui.dosNames.checked));
ui.make.addEventListener('click', makeArchive);
ui.clearFiles.addEventListener('click', () => maker.clear());
dropTarget($('#maker'), (files) => maker.add(files));
dropTarget(document.body, (files) => openArchive(files[0]));
maker.dosNames = ui.dosNames.checked;
document.documentElement.dataset.ready = 'true';
