// Writes ULB container bytes directly, with stored blocks only, so that a test can make any
// archive it needs: damaged, with a wrong trailer, with names no writer would accept.

const MAX_BLOCK = 20000;

export function blockChecksum(bytes) {
  let c = 0;
  for (const b of bytes) c = ((((c << 1) | (c >>> 31)) >>> 0) + b) >>> 0;
  return c;
}

export function entryChecksum(data) {
  let sum = 0;
  for (let at = 0; at < data.length; at += MAX_BLOCK) {
    sum = (sum + blockChecksum(data.subarray(at, at + MAX_BLOCK))) >>> 0;
  }
  return sum;
}

// A DOS date and time from its fields (local time as DOS kept it), time word low.
export function dosDateTime({ year, month, day, hour = 0, minute = 0, second = 0 }) {
  const time = (hour << 11) | (minute << 5) | (second >> 1);
  const date = ((year - 1980) << 9) | (month << 5) | day;
  return ((date << 16) | time) >>> 0;
}

const u16 = (n) => [n & 0xff, (n >>> 8) & 0xff];
const u32 = (n) => [n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, (n >>> 24) & 0xff];

// One entry: name as bytes (or a string of code points below 256), data, date fields; size
// and checksum may be given to make a trailer that lies.
export function entryBytes({ name, data, date, size, checksum }) {
  const nameBytes = typeof name === 'string' ? Array.from(name, (c) => c.charCodeAt(0)) : Array.from(name);
  const out = [nameBytes.length, ...nameBytes];
  for (let at = 0; at < data.length; at += MAX_BLOCK) {
    const block = data.subarray(at, at + MAX_BLOCK);
    out.push(...u16(block.length), 0, ...block);
  }
  out.push(0, 0);
  out.push(...u32(size ?? data.length), ...u32(dosDateTime(date)), ...u32(checksum ?? entryChecksum(data)));
  return Uint8Array.from(out);
}

// An archive of parts: entries (objects as entryBytes takes them) or raw byte arrays put in
// as they are (damage). The length field is the whole file's unless given.
export function archiveBytes(parts, { length } = {}) {
  const pieces = parts.map((part) => (part instanceof Uint8Array ? part : entryBytes(part)));
  const total = 4 + pieces.reduce((sum, piece) => sum + piece.length, 0);
  const out = new Uint8Array(total);
  out.set(u32(length ?? total), 0);
  let at = 4;
  for (const piece of pieces) {
    out.set(piece, at);
    at += piece.length;
  }
  return out;
}

// Bytes that look like nothing: a fixed pseudo-random sequence.
export function noise(length, seed = 1) {
  const out = new Uint8Array(length);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < length; ++i) {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    out[i] = x & 0xff;
  }
  return out;
}

// The entries of an archive as its bytes hold them (no decoding), each with its offset: names as code page 437
// read as Latin-1, which is enough for the ASCII names the tests compare.
export function readEntries(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const entries = [];
  let at = 4;
  while (at < bytes.length) {
    const offset = at;
    const length = bytes[at];
    const name = String.fromCharCode(...bytes.subarray(at + 1, at + 1 + length));
    at += 1 + length;
    let stored = 0;
    for (let block; (block = view.getUint16(at, true)) !== 0; at += 3 + block) stored += block;
    at += 2;
    entries.push({ offset, name, stored, size: view.getUint32(at, true), dosDateTime: view.getUint32(at + 4, true),
      checksum: view.getUint32(at + 8, true) });
    at += 12;
  }
  return entries;
}
