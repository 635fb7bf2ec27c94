// The page: what each control does. The bytes of an archive go from the file to the worker
// and nowhere else.
import { ArchiveView } from './archive-view.js';
import { EntryViewer } from './entry-viewer.js';
import { FoundView } from './found-view.js';
import { MakeView } from './make-view.js';
import { ArchiveWorker } from './worker-client.js';
import { bytesText, plural } from './format.js';
import { stateText } from './found-view.js';

const $ = (selector) => document.querySelector(selector);
const worker = new ArchiveWorker();

const ui = {
  open: $('#open'),
  trySample: $('#try-sample'),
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

let current = null;  // the File of the open archive or image
let chosen = null;  // the archive found in it whose entries are listed, if it is an image
let busy = false;

const view = new ArchiveView($('#entries'), { onSave: saveEntry, onView: viewEntry });
const found = new FoundView($('#found-section'), { onChoose: chooseFound, onSave: saveFound });
const viewer = new EntryViewer($('#viewer'), { load: loadPage });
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
    // A full bar says that what is open was read; with nothing open it would say nothing true.
    progress(current ? 1 : 0, 1);
    document.body.dataset.finished = String(++finished);
  }
  for (const b of document.querySelectorAll('#found button, #viewer button, #entries tbody button')) b.disabled = on;
  ui.trySample.disabled = on;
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

function openedText(file, listing) {
  let text = listing.error
    ? `${file.name} is damaged: ${errorText(listing.error)}.` +
      (ui.salvage.checked ? '' : ' Salvage may recover the entries after it.')
    : `${file.name}: ${plural(listing.entries.length, 'entry', 'entries')}` +
      (listing.damage.length ? `, ${plural(listing.damage.length, 'damaged range')}` : '') + '.';
  if (listing.archiveLength && listing.archiveLength !== listing.fileSize) {
    text += ` Its length field says ${bytesText(listing.archiveLength)} bytes; the file has ${bytesText(listing.fileSize)}.`;
  }
  if (listing.found) {
    const whole = listing.found.filter((a) => a.whole).length;
    text += listing.found.length
      ? ` Searched as a disk image: ${plural(listing.found.length, 'archive')} found inside it, ${whole} whole` +
        `${listing.found.length > whole ? `, ${listing.found.length - whole} damaged` : ''}.`
      : ' Searched as a disk image: no archive found inside it.';
    if (listing.scanError) text += ` The search stopped: ${errorText(listing.scanError)}.`;
  }
  return text;
}

async function openArchive(file) {
  if (busy || !file) return;
  const started = performance.now();
  delete ui.status.dataset.ms;
  current = null;
  chosen = null;
  setBusy(true);
  viewer.close();
  found.hide();
  ui.summary.textContent = '';
  ui.summary.className = '';
  ui.status.textContent = `Reading ${file.name}…`;
  try {
    const listing = await worker.request('open', { file, salvage: ui.salvage.checked }, progress);
    current = file;
    view.show(`${file.name}: ${plural(listing.entries.length, 'entry', 'entries')}, ${bytesText(listing.fileSize)} bytes`,
      listing.entries);
    if (listing.found) found.show(file.name, listing.found);
    showDamage(listing.damage);
    $('#version').textContent = `libulb ${listing.version}.`;
    ui.status.textContent = openedText(file, listing);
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

// The entries of an archive found inside the open image, listed as an open archive's are.
async function chooseFound(archive) {
  if (busy || !current) return;
  setBusy(true);
  viewer.close();
  ui.summary.textContent = '';
  ui.summary.className = '';
  const where = `the archive at offset ${bytesText(archive.offset)} of ${current.name}`;
  const Where = where[0].toUpperCase() + where.slice(1);  // where a sentence starts with it
  ui.status.textContent = `Reading ${where}\u2026`;
  try {
    const listing = await worker.request('choose', { offset: archive.offset }, progress);
    chosen = archive;
    found.mark(archive.offset);
    view.show(`${Where}: ${plural(listing.entries.length, 'entry', 'entries')}, ${bytesText(archive.length)} bytes`,
      listing.entries);
    showDamage(listing.damage);
    ui.status.textContent = `${Where}: ${plural(listing.entries.length, 'entry', 'entries')}` +
      (listing.damage.length ? `, ${plural(listing.damage.length, 'damaged range')}` : '') +
      (listing.error ? `; it stops where it is damaged: ${errorText(listing.error)}` : '') + '.';
  } catch (error) {
    ui.status.textContent = error.stopped ? `Stopped: ${where} was not read (${error.message}).`
      : `${Where} cannot be read: ${error.message}`;
  } finally {
    setBusy(false);
  }
}

// A found archive's exact bytes, as ulba scan -x saves them and under the same name: a slice
// of the File, which the browser writes from the file itself.
function saveFound(archive) {
  if (busy || !current) return;
  const name = `${current.name}-${archive.offset}.ulb`;
  download(current.slice(archive.offset, archive.offset + archive.length, 'application/octet-stream'), name);
  ui.status.textContent = `Saved ${name}: bytes ${bytesText(archive.offset)}–` +
    `${bytesText(archive.offset + archive.length - 1)} of ${current.name} (${stateText(archive)}).`;
}

async function viewEntry(entry) {
  if (busy || !current) return;
  await viewer.open(entry);
  $('#viewer-content').focus();
}

// One page of an entry for the viewer, through the worker like every long task; a tested
// entry's verdict stands where the worker has none.
async function loadPage(index, position, size) {
  setBusy(true);
  try {
    const page = await worker.request('view', { index, position, size }, progress);
    const { test } = view.entries.find((e) => e.index === index) || {};
    if (!page.verdict && test) page.verdict = test.valid === 1 ? 'OK' : `INVALID (${test.reason})`;
    return page;
  } catch (error) {
    ui.status.textContent = error.stopped ? 'Stopped: the page of the entry was not read.'
      : `The entry cannot be shown: ${error.message}`;
    throw error;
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
    const outcome = await worker.request('test', {}, progress);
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

function savedVerdict(verdict) {
  if (verdict === 'OK') return 'OK, its size and checksum match';
  if (verdict === 'PARTIAL') return 'PARTIAL, the entry is cut short: the file holds the bytes of its blocks that decode';
  return `${verdict}, its bytes do not match the entry's trailer`;
}

async function saveEntry(entry) {
  if (busy || !current) return;
  setBusy(true);
  ui.status.textContent = `Saving ${entry.shownName}\u2026`;
  try {
    const saved = await worker.request('save', { index: entry.index }, progress);
    download(saved.file, saved.file.name);
    ui.status.textContent = `Saved ${entry.shownName} as ${saved.file.name}: ${savedVerdict(saved.verdict)}.`;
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
    const made = await worker.request('zip', { indices: indices.length ? indices : null }, progress);
    const base = chosen ? `${current.name}-${chosen.offset}` : current.name.replace(/\.ulb$/i, '') || 'archive';
    const name = `${base}.zip`;
    download(made.blob, name);
    ui.status.textContent = `Saved ${name}` +
      (made.leftOut.length ? `; left out: ${made.leftOut.map((e) => `${e.name} (${e.reason})`).join(', ')}` : '') +
      (made.error ? `; it stops where the archive is damaged: ${errorText(made.error)}` : '') +
      (made.note ? `; ${made.note} in the zip says so` : '') + '.';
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
ui.trySample.addEventListener('click', trySample);
ui.saveZip.addEventListener('click', saveZip);
ui.stop.addEventListener('click', () => worker.stop());
ui.add.addEventListener('change', () => { maker.add(Array.from(ui.add.files)); ui.add.value = ''; });
ui.dosNames.addEventListener('change', () => maker.refresh(ui.dosNames.checked));
ui.make.addEventListener('click', makeArchive);
ui.clearFiles.addEventListener('click', () => maker.clear());
dropTarget($('#maker'), (files) => maker.add(files));
dropTarget(document.body, (files) => openArchive(files[0]));
maker.dosNames = ui.dosNames.checked;

// The sample served beside the page, opened as a file chosen would be.
async function trySample() {
  if (busy) return;
  try {
    const response = await fetch('sample.ulb');
    if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
    await openArchive(new File([await response.blob()], 'sample.ulb', { type: 'application/octet-stream' }));
  } catch (error) {
    ui.status.textContent = `The sample cannot be opened: ${error.message}`;
  }
}

// The installed page opens the .ulb file it was launched with (the manifest's file_handlers).
if ('launchQueue' in window) {
  window.launchQueue.setConsumer(async ({ files }) => {
    if (files && files.length) openArchive(await files[0].getFile());
  });
}

// The page's own files, kept by the service worker for the next visit without a network. A
// browser that refuses service workers (a private window, a test that blocks them) just has
// the page online only.
if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});

if (new URLSearchParams(window.location.search).has('sample')) trySample();
document.documentElement.dataset.ready = 'true';
