// The page's worker: it reads the open archive where it lies, in its File, and does all
// decoding and coding, so the page stays responsive however large the archive. Requests come
// as {id, op, stop, ...}; each is answered once with {id, result} or {id, error} (with
// stopped: true when the page asked it to stop), with any number of {id, progress} before.
/* global createUlbModule, fflate */
'use strict';

importScripts('ulb-wasm.js', 'vendor/fflate.js');

const ULB_OK = 0;
const ULB_END = 1;
const ULB_E_CANCELED = -26;
const KIND_DAMAGE = 1;
// The order in which web_entry_info writes an entry's numbers.
const ENTRY_FIELDS = ['kind', 'offset', 'rawNameLength', 'selected', 'length', 'size', 'stored',
  'blocks', 'methods', 'dosDateTime', 'year', 'month', 'day', 'hour', 'minute', 'second',
  'mtime', 'checksum', 'valid', 'decodedSize', 'decodedChecksum', 'partial'];
// The order in which web_reader_scan writes a found archive's numbers.
const FOUND_FIELDS = ['offset', 'header', 'archiveLength', 'length', 'entries', 'damaged', 'whole'];
const HEADER_SIZE = 4;
// Progress goes to the page at most this often, so that messages never slow the work; the
// page's Stop is looked for as often.
const PROGRESS_MS = 100;
const READ_CHUNK = 1 << 20;

const ready = createUlbModule();
let M = null;
let f = null;  // the glue's functions, wrapped once
// The archive the page shows: {file, size, range, salvage, entries}, where range is the part of
// the file read as the archive ({start, end, madeHeader}: all of it, or an archive found inside).
let archive = null;
let viewed = null;  // {index, reader, seekable}: the entry the viewer shows, its reader kept open
let request = null;  // {progress, stop, stopped, reached}: the request under way, for the progress function

// Pointers past 2 GiB come back from WebAssembly as negative numbers.
const ptr = (p) => p >>> 0;

function wrap(module) {
  // Strings come back as pointers read here, since the runtime's own reading of a returned
  // string takes an address past 2 GiB for a negative one.
  const fn = (name, result, args) => {
    if (result !== 'string') return module.cwrap(name, result, args);
    const call = module.cwrap(name, 'number', args);
    return (...values) => module.UTF8ToString(ptr(call(...values)));
  };
  return {
    lastStatus: fn('web_last_status', 'number', []),
    version: fn('web_version', 'string', []),
    statusString: fn('web_status_string', 'string', ['number']),
    sourceChanged: fn('web_source_changed', null, []),
    readerOpen: fn('web_reader_open', 'number', ['number', 'number', 'number', 'number', 'number']),
    readerSeekData: fn('web_reader_seek_data', 'number', ['number', 'number']),
    readerScan: fn('web_reader_scan', 'number', ['number', 'number']),
    readerSeekEntry: fn('web_reader_seek_entry', 'number', ['number', 'number']),
    readerFree: fn('web_reader_free', null, ['number']),
    readerError: fn('web_reader_error', 'string', ['number']),
    readerFaultOffset: fn('web_reader_fault_offset', 'number', ['number']),
    readerPosition: fn('web_reader_position', 'number', ['number']),
    readerArchiveLength: fn('web_reader_archive_length', 'number', ['number']),
    readerNext: fn('web_reader_next', 'number', ['number']),
    readerSkip: fn('web_reader_skip', 'number', ['number']),
    readerRead: fn('web_reader_read', 'number', ['number']),
    readerReadEntry: fn('web_reader_read_entry', 'number', ['number']),
    chunkData: fn('web_chunk_data', 'number', []),
    chunkSize: fn('web_chunk_size', 'number', []),
    entryBytes: fn('web_entry_bytes', 'number', []),
    entryLength: fn('web_entry_length', 'number', []),
    entryWhole: fn('web_entry_whole', 'number', []),
    entryRelease: fn('web_entry_release', null, []),
    entryInfo: fn('web_entry_info', null, ['number', 'number']),
    entryName: fn('web_entry_name', 'string', ['number']),
    entryShownName: fn('web_entry_shown_name', 'string', ['number']),
    entryRawName: fn('web_entry_raw_name', 'number', ['number']),
    entryDamage: fn('web_entry_damage', 'string', ['number']),
    entryFileName: fn('web_entry_file_name', 'string', ['number']),
    writerOpen: fn('web_writer_open', 'number', ['number', 'number']),
    writerBegin: fn('web_writer_begin', 'number', ['number', 'string', 'number']),
    writerWrite: fn('web_writer_write', 'number', ['number', 'number', 'number']),
    writerEnd: fn('web_writer_end', 'number', ['number']),
    writerFinish: fn('web_writer_finish', 'number', ['number']),
    writerMemory: fn('web_writer_memory', 'number', ['number']),
    writerError: fn('web_writer_error', 'string', ['number']),
    writerFree: fn('web_writer_free', null, ['number']),
    namesNew: fn('web_names_new', 'number', ['number']),
    namesFree: fn('web_names_free', null, ['number']),
    namesMake: fn('web_names_make', 'number', ['number', 'string']),
    plannedName: fn('web_planned_name', 'string', []),
    plannedRenamed: fn('web_planned_renamed', 'number', []),
  };
}

const heap = () => M.HEAPU8;  // a new view after every growth of memory

class Failure extends Error {}

// Sends progress at most every PROGRESS_MS; true when it did.
function progressSender(id) {
  let last = 0;
  return (done, total) => {
    const now = performance.now();
    if (now - last < PROGRESS_MS) return false;
    last = now;
    postMessage({ id, progress: { done, total } });
    return true;
  };
}

// ---- the archive, read where it lies ------------------------------------------------------

class Stopped extends Failure {}

const fileReader = new FileReaderSync();

// The library's read_at (through the glue): bytes of the File at any offset, read synchronously
// a slice at a time, so that a disk image of any size is read without being held whole.
//
// Each read crosses to the browser and back, so a walk that reads on from where the last read
// ended (a search through an image, a salvage) reads READ_AHEAD at once and is served from it:
// the search of a 5 GB image of zeros took 14.8-17.9 s instead of 16.8-22.4 s (three rounds
// each, interleaved, on a loaded machine), for about 30 MB more of the tab's own memory (64 MiB:
// no faster, up to 100 MB more). A read anywhere else (a seek, a save) reads only what it asks for.
const READ_AHEAD = 32 << 20;
let ahead = null;  // {file, start, bytes}: the last read ahead
let readEnd = -1;  // where the last read ended

function readAt(offset, buffer, size) {
  try {
    const held = ahead && ahead.file === archive.file && offset >= ahead.start &&
      offset + size <= ahead.start + ahead.bytes.length;
    if (!held) {
      ahead = null;
      const want = offset === readEnd ? Math.max(size, READ_AHEAD) : size;
      const bytes = new Uint8Array(fileReader.readAsArrayBuffer(archive.file.slice(offset, offset + want)));
      ahead = { file: archive.file, start: offset, bytes };
      sinceSweep += bytes.length;
      if (sinceSweep >= SWEEP_BYTES) sweepReads();
    }
    const from = offset - ahead.start;
    const count = Math.min(size, ahead.bytes.length - from);
    heap().set(ahead.bytes.subarray(from, from + count), buffer);
    readEnd = offset + count;
    return count;
  } catch (error) {
    archive.readError = error.message || String(error);
    return -1;
  }
}

// Each read gives a new ArrayBuffer, dead as soon as its bytes are in the heap; but a search
// through an image makes little else, so V8's young generation fills too slowly for a scavenge
// to free them, and they piled up to 600 MB (of 2 GB read) before a full collection. Short-lived
// objects made every SWEEP_BYTES read bring the scavenge on: 230 MB at most, in no more time
// (8.6 s against 8.9 s for 2 GB of zeros).
const SWEEP_BYTES = 32 << 20;
let sinceSweep = 0;
function sweepReads() {
  sinceSweep = 0;
  let chain = null;
  for (let i = 0; i < 600000; ++i) chain = { i, next: i % 64 === 0 ? null : chain };
  return chain;
}

// The page's Stop: a blob URL of its own making that it revokes to ask for a stop. A worker busy
// in one long call of the library has no turn of its event loop to hear a message, and a page
// served without cross-origin isolation has no shared memory; a synchronous request for the
// URL is answered by the browser at once, and fails once it was revoked.
function stopAsked(url) {
  if (!url) return false;
  try {
    const probe = new XMLHttpRequest();
    probe.open('GET', url, false);
    probe.send();
    return false;
  } catch {
    return true;
  }
}

// The library's progress function: reports pass to the page; nonzero stops the call.
function onLibraryProgress(done, total) {
  if (!request) return 0;
  request.reached = Math.max(request.reached, done);
  if (request.progress(done, total)) request.stopped = request.stopped || stopAsked(request.stop);
  return request.stopped ? 1 : 0;
}

function closeViewed() {
  if (viewed) f.readerFree(viewed.reader);
  viewed = null;
}

function use(file) {
  if (archive && archive.file === file) return;
  closeViewed();
  archive = { file, size: file.size, range: wholeFile(file.size), salvage: false, entries: [] };
  f.sourceChanged();
}

const wholeFile = (size) => ({ start: 0, end: size, madeHeader: false });

// Where a reader of range has its offset in the file.
function fileOffset(range, offset) {
  return range.start + offset - (range.madeHeader ? HEADER_SIZE : 0);
}

// A reader of the archive (its range unless another is given).
function openReader(salvage, range = archive && archive.range) {
  if (!archive) throw new Failure('no archive is open');
  const reader = ptr(f.readerOpen(archive.size, salvage ? 1 : 0, range.start, range.end, range.madeHeader ? 1 : 0));
  const status = f.lastStatus();
  if (reader === 0) throw new Failure(f.statusString(status));
  return { reader, status };
}

// A listed entry on its own: its bytes behind a made-up length field, which a reader without
// salvage reads as an archive of one entry, with seeks.
function entryRange(listed, end = null) {
  const start = fileOffset(archive.range, listed.offset);
  return { start, end: end ?? start + listed.length, madeHeader: true };
}

// Where the reading had got when the page stopped it: a search through damage goes ahead of
// the entries handed out.
function stoppedAt(reader) {
  const reached = fileOffset(archive.range, Math.max(f.readerPosition(reader), request.reached));
  return new Stopped(`stopped at byte ${reached} of ${archive.size}`);
}

// What stopped a reader, in words; thrown when it was the page's Stop.
function readerFailure(reader, status) {
  if (status === ULB_E_CANCELED) throw stoppedAt(reader);
  const text = f.readerError(reader) || f.statusString(status);
  return { text: archive.readError ? `${text} (${archive.readError})` : text, offset: f.readerFaultOffset(reader) };
}

function entryOf(entryPointer) {
  const out = ptr(M._malloc(8 * ENTRY_FIELDS.length));
  try {
    f.entryInfo(entryPointer, out);
    const numbers = new Float64Array(heap().buffer, out, ENTRY_FIELDS.length);
    const entry = {};
    ENTRY_FIELDS.forEach((field, k) => { entry[field] = numbers[k]; });
    entry.name = f.entryName(entryPointer);
    entry.shownName = f.entryShownName(entryPointer);
    const raw = ptr(f.entryRawName(entryPointer));
    entry.rawName = Array.from(heap().subarray(raw, raw + entry.rawNameLength));
    if (entry.kind === KIND_DAMAGE) entry.damage = f.entryDamage(entryPointer);
    return entry;
  } finally {
    M._free(out);
  }
}

// Walks the archive: calls visit(index, entryPointer, reader) for each entry of kind ENTRY (which
// must read or skip its data), collects damage, and ends at the archive's end or its first
// error, which is returned in words rather than thrown: what came before it stays valid.
function walk(salvage, visit) {
  const { reader, status } = openReader(salvage);
  const damage = [];
  let error = null;
  let index = 0;
  try {
    if (status !== ULB_OK) return { damage, error: readerFailure(reader, status), archiveLength: 0, opened: false };
    for (;;) {
      const entryPointer = ptr(f.readerNext(reader));
      if (entryPointer === 0) {
        const end = f.lastStatus();
        if (end < 0) error = readerFailure(reader, end);
        break;
      }
      const kind = M.HEAP32[entryPointer >>> 2];  // kind is the struct's first field
      if (kind === KIND_DAMAGE) {
        damage.push(entryOf(entryPointer));
      } else {
        const stop = visit(index++, entryPointer, reader);
        if (f.lastStatus() < 0) {
          error = readerFailure(reader, f.lastStatus());
          break;
        }
        if (stop === false) break;
      }
      if (onLibraryProgress(f.readerPosition(reader), archive.range.end - archive.range.start)) throw stoppedAt(reader);
    }
    return { damage, error, archiveLength: f.readerArchiveLength(reader), opened: true };
  } finally {
    f.readerFree(reader);
  }
}

// ---- requests ---------------------------------------------------------------------------

// The entries of the archive's range, as the page lists them.
function list(salvage) {
  closeViewed();
  archive.entries = [];
  const entries = [];
  const result = walk(salvage, (index, entryPointer, reader) => {
    // With salvage every entry was decoded already to prove it; without, listing decodes
    // nothing and only reads to the trailer.
    if (!salvage) f.readerSkip(reader);
    if (f.lastStatus() === ULB_OK) entries.push(entryOf(entryPointer));
  });
  // Kept for the zip, whose members' dates go before their data, ahead of the trailers, and
  // for saving one entry, which goes to it by its offset.
  archive.entries = entries;
  archive.salvage = Boolean(salvage);
  return { entries, ...result, fileSize: archive.size, version: f.version() };
}

// Every archive inside the file, as ulba scan finds them: the salvage walk over all of it.
function scan() {
  const { reader, status } = openReader(true, wholeFile(archive.size));
  const out = ptr(M._malloc(8 * FOUND_FIELDS.length));
  const found = [];
  try {
    if (status !== ULB_OK) return { found, error: readerFailure(reader, status) };
    for (;;) {
      const next = f.readerScan(reader, out);
      if (next === ULB_END) return { found, error: null };
      if (next !== ULB_OK) return { found, error: readerFailure(reader, next) };
      const numbers = new Float64Array(heap().buffer, out, FOUND_FIELDS.length);
      const archiveFound = {};
      FOUND_FIELDS.forEach((field, k) => { archiveFound[field] = numbers[k]; });
      found.push(archiveFound);
    }
  } finally {
    M._free(out);
    f.readerFree(reader);
  }
}

// A file that is not an archive from its first byte (no salvage asked) is scanned for the
// archives inside it, as a disk image is.
function open({ file, salvage }) {
  use(file);
  archive.range = wholeFile(archive.size);
  archive.found = [];
  const listing = list(salvage);
  if (salvage || listing.opened) return listing;
  const scanned = scan();
  archive.found = scanned.found;
  return { ...listing, found: scanned.found, scanError: scanned.error };
}

// One of the archives found by the scan, listed as the open archive: its exact bytes when it
// has its header, its entries behind a made-up header when that is lost; with salvage unless
// it is whole.
function choose({ offset }) {
  const found = archive && archive.found && archive.found.find((a) => a.offset === offset);
  if (!found) throw new Failure(`no archive was found at offset ${offset}`);
  archive.range = { start: found.offset, end: found.offset + found.length, madeHeader: !found.header };
  return { ...list(!found.whole), archive: found };
}

function reasonOf(entry) {
  if (entry.valid !== 0) return '';
  const reasons = [];
  if (entry.decodedSize !== entry.size) reasons.push('size');
  if (entry.decodedChecksum !== entry.checksum) reasons.push('checksum');
  return reasons.join(', ');
}

const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');

async function test() {
  const { salvage } = archive;
  const results = [];
  const digests = [];
  try {
    const result = walk(salvage, (index, entryPointer, reader) => {
      if (f.readerReadEntry(reader) !== ULB_OK) return;
      const entry = entryOf(entryPointer);
      const outcome = { index, valid: entry.valid, reason: reasonOf(entry), decodedSize: entry.decodedSize,
        decodedChecksum: entry.decodedChecksum, name: entry.name, shownName: entry.shownName, sha256: '' };
      results.push(outcome);
      // WebCrypto hashes only whole buffers, so an entry too large to hold beside the archive
      // goes unhashed, and says so.
      if (!f.entryWhole()) outcome.unhashed = true;
      else {
        const bytes = ptr(f.entryBytes());
        // digest copies its input before it returns, so the buffer can take the next entry.
        const view = heap().subarray(bytes, bytes + f.entryLength());
        digests.push(crypto.subtle.digest('SHA-256', view).then((d) => { outcome.sha256 = hex(d); }));
      }
    });
    await Promise.all(digests);
    return { results, ...result };
  } finally {
    f.entryRelease();
  }
}

// The file name an entry is saved under, as the library names an extracted file (the last
// part of its stored name, controls made harmless); null when nothing is left to name a file by.
function fileNameOf(entryPointer) {
  return f.entryFileName(entryPointer) || null;
}

// The entry's stored local date and time as a moment here, field by field as DOS meant it.
function localMoment(entry) {
  return new Date(entry.year, Math.max(entry.month, 1) - 1, Math.max(entry.day, 1), entry.hour,
    entry.minute, entry.second).getTime();
}

function readChunks(reader, sink) {
  for (;;) {
    const status = f.readerRead(reader);
    if (status === ULB_END) return ULB_OK;
    if (status !== ULB_OK) return status;
    const data = ptr(f.chunkData());
    sink(heap().slice(data, data + f.chunkSize()));
  }
}

// One entry on its own (entryRange), reached without walking or searching what lies before it:
// read without salvage when its structure is whole, so that it seeks; with salvage when it is
// cut short (partial), which needs salvage to hand out the blocks that are there. The entry met
// is checked against the listing: its size and checksum come after its data, so the name is
// what tells it is the one listed.
function openEntry(index, { end = null } = {}) {
  const listed = archive && archive.entries[index];
  if (!listed) throw new Failure(`entry ${index + 1} was not found`);
  const range = entryRange(listed, end);
  for (const salvage of listed.partial ? [true] : [false, true]) {
    const { reader, status } = openReader(salvage, range);
    const entryPointer = status === ULB_OK ? ptr(f.readerNext(reader)) : 0;
    if (entryPointer !== 0) {
      const found = entryOf(entryPointer);
      if (found.kind !== KIND_DAMAGE && found.rawName.join() === listed.rawName.join()) {
        return { reader, entryPointer, listed, seekable: !salvage };
      }
    }
    const why = entryPointer === 0 ? readerFailure(reader, status !== ULB_OK ? status : f.lastStatus()).text : '';
    f.readerFree(reader);
    if (salvage || entryPointer !== 0) {
      throw new Failure(`the file no longer holds ${listed.shownName} at offset ${fileOffset(archive.range, listed.offset)}` +
        `${why ? ` (${why})` : ''}: open it again`);
    }
  }
  throw new Failure(`entry ${index + 1} cannot be read`);
}

// The entry's verdict in a word: OK, INVALID (what fails) or PARTIAL; '' when not known.
function verdictOf(entry) {
  if (entry.partial) return 'PARTIAL';
  if (entry.valid === 1) return 'OK';
  if (entry.valid === 0) return `INVALID (${reasonOf(entry)})`;
  return '';
}

function save({ index }) {
  const { reader, entryPointer } = openEntry(index);
  try {
    const parts = [];
    const read = readChunks(reader, (chunk) => parts.push(chunk));
    if (read !== ULB_OK) throw new Failure(readerFailure(reader, read).text);
    const entry = entryOf(entryPointer);
    const name = fileNameOf(entryPointer) || `entry-${index + 1}`;
    const file = new File(parts, name, { type: 'application/octet-stream', lastModified: localMoment(entry) });
    return { file, valid: entry.valid, verdict: verdictOf(entry) };
  } finally {
    f.readerFree(reader);
  }
}

// A page of an entry's decoded bytes for the viewer: size bytes from position (fewer at its
// end). The entry's reader stays open between pages, so that its blocks are learnt once and a
// seek decodes only the block it lands in. An entry that does not seek (a partial one, which
// salvage alone reads) is read from its start for each page, its bytes before the page dropped.
function view({ index, position, size }) {
  if (!viewed || viewed.index !== index || !viewed.seekable) {
    closeViewed();
    viewed = { index, ...openEntry(index) };
  }
  const { reader, entryPointer, listed, seekable } = viewed;
  const bytes = new Uint8Array(size);
  let filled = 0;
  let skip = seekable ? 0 : position;
  let status = seekable ? f.readerSeekData(reader, position) : ULB_OK;
  while (status === ULB_OK && filled < size) {
    status = f.readerRead(reader);
    if (status !== ULB_OK) break;
    const data = ptr(f.chunkData());
    const length = f.chunkSize();
    const dropped = Math.min(skip, length);
    skip -= dropped;
    const take = Math.min(length - dropped, size - filled);
    bytes.set(heap().subarray(data + dropped, data + dropped + take), filled);
    filled += take;
  }
  if (status < 0) {
    // A stopped or failed reader stays so: the next page opens the entry again.
    try {
      throw new Failure(readerFailure(reader, status).text);
    } finally {
      closeViewed();
    }
  }
  const entry = entryOf(entryPointer);
  const known = entry.valid !== -1 ? entry : listed;
  return {
    bytes: bytes.subarray(0, filled), position, end: status === ULB_END,
    total: known.valid !== -1 ? known.decodedSize : listed.size,
    verdict: verdictOf(known), seekable,
  };
}

// The zip's local date: years from 1980 to 2099 only, so a later ULB date is kept as its last.
function zipMoment(entry) {
  if (entry.year > 2099) return new Date(2099, 11, 31, 23, 59, 58).getTime();
  return localMoment(entry);
}

// The name a zip member takes: the entry's file name, numbered when another member has it
// (A\X.TXT, B\X.TXT: the later one is X~2.TXT).
function memberName(base, taken) {
  let name = base;
  const dot = base.lastIndexOf('.');
  for (let n = 2; taken.has(name.toLowerCase()); ++n) {
    name = dot > 0 ? `${base.slice(0, dot)}~${n}${base.slice(dot)}` : `${base}~${n}`;
  }
  taken.add(name.toLowerCase());
  return name;
}

const LEFT_OUT_NAME = 'LEFT-OUT.TXT';
// An entry goes into the zip only once it was read to its end and matched its trailer. One of up
// to this many bytes is held meanwhile; a larger one is first read on its own to check it, then
// read again into its member, so that the zip never holds more than this of any entry.
const HOLD_BYTES = 64 << 20;

// An entry read to its end by a reader of its own: {entry} with its verdict, or {cut} with what
// stopped it.
function checkEntry(index) {
  let opened;
  try {
    opened = openEntry(index);
  } catch (error) {
    if (error instanceof Stopped || !(error instanceof Failure)) throw error;
    return { cut: error.message };
  }
  const { reader, entryPointer } = opened;
  try {
    for (;;) {
      const status = f.readerRead(reader);
      if (status === ULB_END) return { entry: entryOf(entryPointer) };
      if (status !== ULB_OK) return { cut: readerFailure(reader, status).text };
    }
  } finally {
    f.readerFree(reader);
  }
}

// The zip of the entries asked for (all of them unless indices): a member is added only once
// its entry has read to its end and its size and checksum match (HOLD_BYTES), so no member of
// the zip looks whole without being so. An INVALID or PARTIAL entry, one
// cut short by a read error and one with no file name are left out, each named with the
// reason in LEFT-OUT.TXT inside the zip as well as in the result.
function zip({ indices }) {
  const wanted = indices ? new Set(indices) : null;
  const parts = [];
  let failure = null;
  const archiveZip = new fflate.Zip((error, data) => {
    if (error) failure = error;
    else parts.push(data);
  });
  const taken = new Set();
  const leftOut = [];
  const result = walk(archive.salvage, (index, entryPointer, reader) => {
    const listed = entryOf(entryPointer);
    if (wanted && !wanted.has(index)) { f.readerSkip(reader); return undefined; }
    const base = fileNameOf(entryPointer);
    const where = fileOffset(archive.range, listed.offset);
    if (base === null) {
      leftOut.push({ name: listed.shownName, offset: where, reason: 'it has no file name' });
      f.readerSkip(reader);
      return undefined;
    }
    const known = archive.entries[index] || listed;
    const large = (known.valid !== -1 ? known.decodedSize : known.size) > HOLD_BYTES;
    let chunks = null;
    let checked;
    if (large) {
      // With salvage the listing proved it already.
      checked = listed.valid !== -1 ? { entry: listed } : checkEntry(index);
    } else {
      chunks = [];
      const read = readChunks(reader, (chunk) => chunks.push(chunk));
      checked = read === ULB_OK ? { entry: entryOf(entryPointer) } : { cut: readerFailure(reader, read).text };
    }
    if (checked.cut) {
      leftOut.push({ name: listed.shownName, offset: where, reason: `cut short: ${checked.cut}` });
      if (large) f.readerSkip(reader);
      return undefined;  // without salvage, the walk stops at the error, which the result tells
    }
    const { entry } = checked;
    if (entry.valid !== 1) {
      leftOut.push({ name: listed.shownName, offset: where, reason: entry.partial
        ? `PARTIAL: its structure breaks after ${entry.decodedSize} bytes`
        : `INVALID: its ${reasonOf(entry)} does not match its trailer` });
      if (large) f.readerSkip(reader);
      return undefined;
    }
    const member = new fflate.ZipDeflate(memberName(base, taken), { level: 6 });
    member.mtime = zipMoment(known);
    archiveZip.add(member);
    if (large) {
      // Checked whole a moment ago: should this reading fail after all (a disk that fails now
      // and then), the member is half written, so there is no zip at all.
      const read = readChunks(reader, (chunk) => member.push(chunk, false));
      const again = read === ULB_OK ? entryOf(entryPointer) : null;
      if (!again || again.valid !== 1) {
        throw new Failure(`the zip could not be made: ${listed.shownName} read whole once, then ` +
          `${again ? 'did not match its trailer' : `failed: ${readerFailure(reader, read).text}`}`);
      }
    } else {
      chunks.forEach((chunk) => member.push(chunk, false));
    }
    member.push(new Uint8Array(0), true);
    if (failure) throw new Failure(`the zip could not be made: ${failure.message}`);
    return undefined;
  });
  let note = null;
  if (leftOut.length || result.error) {
    note = memberName(LEFT_OUT_NAME, taken);
    const lines = [`Entries of ${archive.file.name} that are not in this zip, and why:`, '',
      ...leftOut.map((e) => `${e.name} (at offset ${e.offset}): ${e.reason}`)];
    if (result.error) {
      lines.push('', `The archive could not be read past offset ${fileOffset(archive.range, result.error.offset)}: ` +
        `${result.error.text}; what lies after it is not in this zip.`);
    }
    const member = new fflate.ZipPassThrough(note);
    member.mtime = Date.now();
    archiveZip.add(member);
    member.push(new TextEncoder().encode(`${lines.join('\r\n')}\r\n`), true);
  }
  archiveZip.end();
  if (failure) throw new Failure(`the zip could not be made: ${failure.message}`);
  return { blob: new Blob(parts, { type: 'application/zip' }), leftOut, error: result.error, note };
}

function plan({ names, dosNames }) {
  const planner = ptr(f.namesNew(dosNames ? 1 : 0));
  if (planner === 0) throw new Failure(f.statusString(-1));
  try {
    return names.map((name) => {
      const status = f.namesMake(planner, name);
      return status === ULB_OK
        ? { ok: true, stored: f.plannedName(), renamed: f.plannedRenamed() !== 0 }
        : { ok: false, error: f.statusString(status) };
    });
  } finally {
    f.namesFree(planner);
  }
}

async function make({ files, level, dosNames }, progress) {
  const total = files.reduce((sum, file) => sum + file.size, 0);
  const writer = ptr(f.writerOpen(level, dosNames ? 1 : 0));
  if (writer === 0) throw new Failure(f.statusString(f.lastStatus()));
  const buffer = ptr(M._malloc(READ_CHUNK));
  const fail = (what) => new Failure(`${what}: ${f.writerError(writer) || f.statusString(f.lastStatus())}`);
  try {
    if (f.lastStatus() !== ULB_OK) throw fail('the archive could not be started');
    if (buffer === 0) throw new Failure(f.statusString(-1));
    let done = 0;
    for (const file of files) {
      if (f.writerBegin(writer, file.name, Math.floor(file.lastModified / 1000)) !== ULB_OK) throw fail(file.name);
      const reader = new FileReaderSync();
      for (let offset = 0; offset < file.size; offset += READ_CHUNK) {
        const piece = new Uint8Array(reader.readAsArrayBuffer(file.slice(offset, offset + READ_CHUNK)));
        heap().set(piece, buffer);
        if (f.writerWrite(writer, buffer, piece.length) !== ULB_OK) throw fail(file.name);
        done += piece.length;
        if (progress(done, total) && stopAsked(request.stop)) throw new Stopped(`stopped at byte ${done} of ${total}`);
      }
      if (f.writerEnd(writer) !== ULB_OK) throw fail(file.name);
    }
    if (f.writerFinish(writer) !== ULB_OK) throw fail('the archive could not be finished');
    const data = ptr(f.writerMemory(writer));
    if (f.lastStatus() !== ULB_OK) throw fail('the archive could not be read back');
    const bytes = heap().slice(data, data + f.chunkSize());
    return { file: new File([bytes], 'archive.ulb', { type: 'application/octet-stream' }) };
  } finally {
    if (buffer !== 0) M._free(buffer);
    f.writerFree(writer);
  }
}

const operations = { open, choose, test, save, view, zip, plan, make };

self.onmessage = async ({ data }) => {
  const { id, op } = data;
  try {
    if (!M) {
      M = await ready;
      f = wrap(M);
    }
    const run = operations[op];
    if (!run) throw new Failure(`unknown request ${op}`);
    request = { progress: progressSender(id), stop: data.stop, stopped: false, reached: 0 };
    M.ulbReadAt = readAt;
    M.ulbProgress = onLibraryProgress;
    if (archive) archive.readError = null;
    const result = await run(data, request.progress);
    postMessage({ id, result });
  } catch (error) {
    postMessage({ id, error: error instanceof Failure ? error.message : `${error && error.message || error}`,
      stopped: error instanceof Stopped });
  } finally {
    request = null;
  }
};
