// The page in Debian's chromium: archives of every kind opened, listed, tested, salvaged and
// saved, and archives made from files, checked against the real ulba.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { closeSync, ftruncateSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, utimesSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { archiveBytes, entryBytes, entryChecksum, noise, readEntries } from './ulb-builder.mjs';
import { download, launch, serve, settle, ulba } from './harness.mjs';

// A zone with summer time, so that a time converted the wrong way shows as an hour off.
const TIMEZONE = 'America/New_York';
process.env.TZ = TIMEZONE;

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Code page 437 as DOS showed it: Python's codec for the printable bytes, and the glyphs DOS
// drew for the control bytes, which the codec leaves as controls.
const CONTROL_GLYPHS = ' \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c' +
  '\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc';
const GLYPHS = Array.from(JSON.parse(execFileSync('python3', ['-c',
  'import json; print(json.dumps(bytes(range(256)).decode("cp437")))'], { encoding: 'utf8' })),
(c, b) => (b < 0x20 ? CONTROL_GLYPHS[b] : b === 0x7f ? '\u2302' : c));
// A line of the hex view: the offset, sixteen bytes in two groups of eight, their glyphs.
function hexOf(offset, bytes) {
  const cells = Array.from({ length: 16 }, (_, k) => (k < bytes.length ? bytes[k].toString(16).padStart(2, '0') : '  '));
  return `${offset.toString(16).padStart(8, '0')}  ${cells.slice(0, 8).join(' ')}  ${cells.slice(8).join(' ')}  ` +
    Array.from(bytes, (b) => GLYPHS[b]).join('');
}
// Text as DOS's TYPE showed it: CR LF ends a line (a lone CR or LF too), each byte its glyph.
function textOf(bytes) {
  return Buffer.from(bytes).toString('latin1').replace(/\r\n|\r|\n/g, '\n')
    .replace(/[^\n\t]/g, (c) => GLYPHS[c.charCodeAt(0)]);
}
const text = (line, times) => new Uint8Array(Buffer.from(line.repeat(times)));

const readme = text('A ULB archive keeps its entries in blocks of up to 20000 bytes.\n', 6);
const notes = text('Pairs and LZW both do well on text that repeats; noise they leave alone.\n', 400);
const logo = noise(3000, 7);
const spring = { year: 1994, month: 3, day: 5, hour: 14, minute: 7, second: 22 };
const newYear = { year: 1999, month: 12, day: 31, hour: 23, minute: 59, second: 58 };
const stamp = (d) => `${d.year}-${String(d.month).padStart(2, '0')}-${String(d.day).padStart(2, '0')} ` +
  `${String(d.hour).padStart(2, '0')}:${String(d.minute).padStart(2, '0')}:${String(d.second).padStart(2, '0')}`;

let work;
let server;
let browser;
let page;
let foreign;
let errors;

// Files on disk with a given modification time (seconds), as ulba a and the page both see them.
function writeFiles(dir, files) {
  return files.map(({ name, data, mtime }) => {
    const file = path.join(dir, name);
    writeFileSync(file, data);
    utimesSync(file, mtime, mtime);
    return file;
  });
}

function ulbaMade(dir, name, options, files) {
  const archive = path.join(dir, name);
  execFileSync(ulba, ['a', '-j', '1', ...options, archive, ...files.map((f) => path.basename(f))], { cwd: dir });
  return readFileSync(archive);
}

// Python's zipfile reads the zip: each member's bytes and its DOS date fields.
function unzip(bytes) {
  const file = path.join(work, `saved-${Date.now()}.zip`);
  writeFileSync(file, bytes);
  const script = 'import json,sys,zipfile\n' +
    'z=zipfile.ZipFile(sys.argv[1])\n' +
    'print(json.dumps([[i.filename,list(i.date_time),z.read(i).hex()] for i in z.infolist()]))';
  const members = JSON.parse(execFileSync('python3', ['-c', script, file], { encoding: 'utf8' }));
  return members.map(([name, date, hex]) => ({ name, date, bytes: Buffer.from(hex, 'hex') }));
}

// The zip's members as Python's zipfile reads them, by name and SHA-256: for members too large
// to carry as hex.
function zipDigests(bytes) {
  const file = path.join(work, `digests-${Date.now()}.zip`);
  writeFileSync(file, bytes);
  const script = 'import hashlib,json,sys,zipfile\n' +
    'z=zipfile.ZipFile(sys.argv[1])\n' +
    'print(json.dumps([[i.filename,hashlib.sha256(z.read(i)).hexdigest()] for i in z.infolist()]))';
  return JSON.parse(execFileSync('python3', ['-c', script, file], { encoding: 'utf8', maxBuffer: 1 << 20 }));
}

async function openArchive(bytes, name, { salvage = false } = {}) {
  const file = path.join(work, name);
  writeFileSync(file, bytes);
  if ((await page.isChecked('#salvage')) !== salvage) await settle(page, () => page.setChecked('#salvage', salvage));
  await settle(page, () => page.setInputFiles('#open', file));
}

async function rows() {
  return page.$$eval('#entries tbody tr', (trs) => trs.map((tr) => {
    const cells = Array.from(tr.children, (c) => c.textContent);
    return {
      name: tr.getAttribute('data-name'),
      shown: cells[1],
      size: Number(cells[2].replace(/,/g, '')),
      stored: Number(cells[3].replace(/,/g, '')),
      methods: cells[5],
      date: cells[6],
      result: cells[7],
      valid: tr.getAttribute('data-valid'),
      sha256: tr.querySelector('td.hash code')?.textContent ?? null,
    };
  }));
}

async function testArchive() {
  await settle(page, () => page.click('#test'));
  return { summary: await page.textContent('#summary'), rows: await rows() };
}

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'ulb-web-'));
  server = await serve();
  ({ browser, page, foreign, errors } = await launch({ origin: server.origin, timezone: TIMEZONE }));
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('archives opened, tested and saved', () => {
  // Each archive with what its rows must show once tested: name, the stored name as shown,
  // the data, the date, the methods, and the verdict.
  const cases = [
    {
      title: 'stored blocks (one entry of three blocks)',
      bytes: () => archiveBytes([
        { name: 'README.TXT', data: readme, date: spring },
        { name: 'DATA.BIN', data: noise(45000, 3), date: newYear },
      ]),
      entries: [
        { name: 'README.TXT', data: readme, date: spring, methods: 'stored', valid: 'true' },
        { name: 'DATA.BIN', data: noise(45000, 3), date: newYear, methods: 'stored', valid: 'true' },
      ],
      summary: /^2 entries OK\.$/,
    },
    {
      title: 'a wrong checksum and a wrong size',
      bytes: () => archiveBytes([
        { name: 'GOOD.TXT', data: readme, date: spring },
        { name: 'BAD.TXT', data: readme, date: spring, checksum: (entryChecksum(readme) + 1) >>> 0 },
        { name: 'SHORT.TXT', data: readme, date: spring, size: readme.length + 5 },
      ]),
      entries: [
        { name: 'GOOD.TXT', data: readme, date: spring, methods: 'stored', valid: 'true' },
        { name: 'BAD.TXT', data: readme, date: spring, methods: 'stored', valid: 'false', result: 'INVALID (checksum)',
          leftOut: 'INVALID: its checksum does not match its trailer' },
        { name: 'SHORT.TXT', data: readme, date: spring, methods: 'stored', valid: 'false', result: 'INVALID (size)', size: readme.length + 5,
          leftOut: 'INVALID: its size does not match its trailer' },
      ],
      summary: /^2 of 3 entries failed: BAD\.TXT \(checksum\), SHORT\.TXT \(size\)\.$/,
    },
    {
      title: 'empty',
      bytes: () => archiveBytes([]),
      entries: [],
      summary: /^0 entries OK\.$/,
    },
    {
      // Names no writer makes: an escape sequence, markup, separators, "..", code page 437.
      title: 'hostile names',
      bytes: () => archiveBytes([
        { name: '\x1b[31mRED', data: readme, date: spring },
        { name: '<b>BOLD</b>', data: logo, date: spring },
        { name: 'A\\..\\X.TXT', data: notes.subarray(0, 900), date: spring },
        { name: '..', data: readme.subarray(0, 10), date: spring },
        { name: [0x81, 0x42, 0x45, 0x52, 0x2e, 0xe1], data: logo.subarray(0, 100), date: newYear },
      ]),
      entries: [
        { name: '\x1b[31mRED', shown: '\\x1b[31mRED', data: readme, date: spring, methods: 'stored', valid: 'true', file: '_[31mRED' },
        { name: '<b>BOLD</b>', data: logo, date: spring, methods: 'stored', valid: 'true', file: undefined },
        { name: 'A\\..\\X.TXT', data: notes.subarray(0, 900), date: spring, methods: 'stored', valid: 'true', file: 'X.TXT' },
        { name: '..', data: readme.subarray(0, 10), date: spring, methods: 'stored', valid: 'true', file: null,
          leftOut: 'it has no file name' },
        { name: '\u00fcBER.\u00df', data: logo.subarray(0, 100), date: newYear, methods: 'stored', valid: 'true', file: '\u00fcBER.\u00df' },
      ],
      summary: /^5 entries OK\.$/,
    },
  ];

  for (const c of cases) {
    it(c.title, async () => {
      await openArchive(c.bytes(), 'case.ulb');
      const listed = await rows();
      assert.deepEqual(listed.map((r) => r.name), c.entries.map((e) => e.name));
      for (const [k, e] of c.entries.entries()) {
        assert.equal(listed[k].shown, e.shown ?? e.name);
        assert.equal(listed[k].size, e.size ?? e.data.length);
        assert.equal(listed[k].methods, e.methods);
        assert.equal(listed[k].date, stamp(e.date));
        assert.equal(listed[k].valid, null, 'no verdict before the test');
      }
      // No name became markup.
      assert.equal(await page.$$eval('#entries tbody b', (found) => found.length), 0);

      const tested = await testArchive();
      assert.match(tested.summary, c.summary);
      for (const [k, e] of c.entries.entries()) {
        assert.equal(tested.rows[k].valid, e.valid, e.name);
        assert.equal(tested.rows[k].result, e.result ?? 'OK');
        assert.equal(tested.rows[k].sha256, sha256(e.data), `SHA-256 of ${e.name}`);
      }

      // Every entry that has a file name saved alone, its verdict said; then all of them as one
      // zip, which holds only those that are whole, and a note naming the others and why.
      const named = c.entries.filter((e) => e.file !== null);
      for (const e of named) {
        const saved = await download(page, `[data-save="${e.name.replace(/["\\]/g, '\\$&')}"]`,
          { what: `entry ${JSON.stringify(e.name)} of ${c.title}` });
        assert.deepEqual(new Uint8Array(saved.bytes), e.data, `saved ${e.name}`);
        if (e.file) assert.equal(saved.name, e.file);
        await page.waitForFunction(() => document.body.getAttribute('aria-busy') === 'false');
        const status = await page.textContent('#status');
        assert.ok(status.startsWith(`Saved ${e.shown ?? e.name} as `) && status.includes(`: ${e.result ?? 'OK'}, `), status);
      }
      if (c.entries.length) {
        const zip = await download(page, '#save-zip', { what: `the zip of ${c.title}` });
        const members = unzip(zip.bytes);
        const whole = c.entries.filter((e) => !e.leftOut);
        const leftOut = c.entries.filter((e) => e.leftOut);
        assert.deepEqual(members.slice(0, whole.length).map((m) => m.bytes.toString('hex')),
          whole.map((e) => Buffer.from(e.data).toString('hex')));
        assert.deepEqual(members.slice(0, whole.length).map((m) => m.date),
          whole.map(({ date: d }) => [d.year, d.month, d.day, d.hour, d.minute, d.second]));
        for (const [k, e] of whole.entries()) if (e.file) assert.equal(members[k].name, e.file);
        if (leftOut.length === 0) {
          assert.equal(members.length, whole.length, 'no note when nothing is left out');
        } else {
          assert.deepEqual(members.slice(whole.length).map((m) => m.name), ['LEFT-OUT.TXT']);
          const note = members[whole.length].bytes.toString('latin1').split('\r\n').slice(2, -1);
          const offsets = readEntries(c.bytes()).map((e) => e.offset);
          assert.deepEqual(note, leftOut.map((e) => `${e.shown ?? e.name} (at offset ${offsets[c.entries.indexOf(e)]}): ${e.leftOut}`));
          const status = await page.textContent('#status');
          for (const e of leftOut) assert.ok(status.includes(`${e.shown ?? e.name} (${e.leftOut})`), status);
          assert.match(status, /; LEFT-OUT\.TXT in the zip says so\.$/);
        }
      }
    });
  }

  it('coded entries made by ulba a, and the rows sorted', async () => {
    const dir = mkdtempSync(path.join(work, 'coded-'));
    const mtime = Date.UTC(2021, 6, 14, 18, 30, 41) / 1000;
    const files = writeFiles(dir, [
      { name: 'NOTES.TXT', data: notes, mtime },
      { name: 'LOGO.BIN', data: logo, mtime: mtime + 3600 },
      { name: 'README.TXT', data: readme, mtime: mtime - 86400 },
    ]);
    await openArchive(ulbaMade(dir, 'coded.ulb', [], files), 'coded.ulb');
    const listed = await rows();
    assert.deepEqual(listed.map((r) => r.name), ['NOTES.TXT', 'LOGO.BIN', 'README.TXT']);
    assert.notEqual(listed[0].methods, 'stored', 'text this repetitive is coded');
    assert.ok(listed[0].stored < notes.length / 4, `NOTES.TXT stored in ${listed[0].stored} bytes`);
    // ulba stamps local time: 18:30:41 UTC is 14:30:40 in New York's summer.
    assert.equal(listed[0].date, '2021-07-14 14:30:40');

    const tested = await testArchive();
    assert.equal(tested.summary, '3 entries OK.');
    assert.deepEqual(tested.rows.map((r) => r.sha256), [sha256(notes), sha256(logo), sha256(readme)]);
    const saved = await download(page, '[data-save="NOTES.TXT"]');
    assert.deepEqual(new Uint8Array(saved.bytes), notes);
    await page.click('#entries tr[data-name="NOTES.TXT"] td.hash button');
    await page.waitForSelector('#entries tr[data-name="NOTES.TXT"] td.hash button:text("Copied")');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), sha256(notes));

    const order = async () => (await rows()).map((r) => r.name);
    await page.click('th[data-sort="size"] button');
    assert.deepEqual(await order(), ['README.TXT', 'LOGO.BIN', 'NOTES.TXT']);
    assert.equal(await page.getAttribute('th[data-sort="size"]', 'aria-sort'), 'ascending');
    await page.click('th[data-sort="size"] button');
    assert.deepEqual(await order(), ['NOTES.TXT', 'LOGO.BIN', 'README.TXT']);
    await page.click('th[data-sort="date"] button');
    assert.deepEqual(await order(), ['README.TXT', 'NOTES.TXT', 'LOGO.BIN']);
    await page.click('th[data-sort="name"] button');
    assert.deepEqual(await order(), ['LOGO.BIN', 'NOTES.TXT', 'README.TXT']);

    // The zip of the ticked rows only.
    await page.check('#entries tbody tr[data-name="README.TXT"] input[type="checkbox"]');
    await page.check('#entries tbody tr[data-name="LOGO.BIN"] input[type="checkbox"]');
    const members = unzip((await download(page, '#save-zip')).bytes);
    assert.deepEqual(members.map((m) => m.name), ['LOGO.BIN', 'README.TXT']);
    assert.deepEqual(members[1].bytes, Buffer.from(readme));
  });

  it('damage: the first fault stops the listing; salvage finds the entry behind it', async () => {
    const first = { name: 'FIRST.TXT', data: readme, date: spring };
    const second = { name: 'SECOND.BIN', data: logo, date: newYear };
    // Junk that cannot start an entry (a name length of 255), then a whole entry again.
    const junk = Uint8Array.from([0xff, ...noise(36, 11)]);
    const bytes = archiveBytes([first, junk, second]);
    const damageStart = 4 + entryBytes(first).length;

    await openArchive(bytes, 'damaged.ulb');
    assert.deepEqual((await rows()).map((r) => r.name), ['FIRST.TXT']);
    assert.match(await page.textContent('#status'), new RegExp(`damaged: .*at offset ${damageStart}\\b`));
    assert.equal(await page.isHidden('#damage-section'), true);

    await settle(page, () => page.setChecked('#salvage', true));
    assert.deepEqual((await rows()).map((r) => r.name), ['FIRST.TXT', 'SECOND.BIN']);
    const ranges = await page.$$eval('#damage li[data-offset]', (lis) => lis.map((li) => [Number(li.dataset.offset), Number(li.dataset.length)]));
    assert.deepEqual(ranges, [[damageStart, junk.length]]);
    assert.match(await page.textContent('#damage'), new RegExp(`bytes ${damageStart}\u2013${damageStart + junk.length - 1}`));

    const tested = await testArchive();
    assert.deepEqual(tested.rows.map((r) => r.valid), ['true', 'true']);
    assert.match(tested.summary, /^2 entries OK; 1 damaged range skipped\.$/);
    const saved = await download(page, '[data-save="SECOND.BIN"]');
    assert.deepEqual(new Uint8Array(saved.bytes), logo);
    await settle(page, () => page.setChecked('#salvage', false));
  });

  // The zip's note, split into the lines after its heading.
  const noteLines = (member) => member.bytes.toString('latin1').split('\r\n').slice(2, -1);

  it('the zip never holds a member cut short: a read error and a partial entry are left out and named', async () => {
    const good = { name: 'GOOD.TXT', data: readme, date: spring };
    const cut = { name: 'CUT.BIN', data: noise(45000, 9), date: spring };
    const bad = { name: 'BAD.TXT', data: readme, date: spring, checksum: 1 };
    const bytes = archiveBytes([good, bad, cut, { name: 'AFTER.TXT', data: readme, date: spring }]);
    const offsets = readEntries(bytes).map((e) => e.offset);
    await openArchive(bytes, 'cut.ulb');
    // Reads fail from inside CUT.BIN's second block on, as on a disk that went bad after the
    // listing; what the worker kept of the file is let go, so that the zip reads it again.
    const failAt = offsets[2] + 1 + 'CUT.BIN'.length + 3 + 20000 + 100;
    await page.workers()[0].evaluate((at) => {
      self.plainReadAt ??= self.readAt;
      self.readAt = (offset, buffer, size) => (offset >= at ? -1 : self.plainReadAt(offset, buffer, Math.min(size, at - offset)));
      f.sourceChanged();
    }, failAt);
    try {
      const members = unzip((await download(page, '#save-zip')).bytes);
      assert.deepEqual(members.map((m) => m.name), ['GOOD.TXT', 'LEFT-OUT.TXT']);
      assert.deepEqual(members[0].bytes, Buffer.from(readme));
      const note = noteLines(members[1]);
      assert.equal(note[0], `BAD.TXT (at offset ${offsets[1]}): INVALID: its checksum does not match its trailer`);
      assert.match(note[1], new RegExp(`^CUT\\.BIN \\(at offset ${offsets[2]}\\): cut short: .+`));
      assert.match(note[3], /^The archive could not be read past offset \d+: .+; what lies after it is not in this zip\.$/);
      assert.match(await page.textContent('#status'), /left out: BAD\.TXT \(INVALID: .*\), CUT\.BIN \(cut short: .*\); it stops where the archive is damaged: .*; LEFT-OUT\.TXT in the zip says so\.$/);
      // Saved alone, the entry cut short gives no file at all.
      const downloads = [];
      const counting = (saved) => downloads.push(saved.suggestedFilename());
      page.on('download', counting);
      await settle(page, () => page.click('[data-save="CUT.BIN"]'));
      page.off('download', counting);
      assert.deepEqual(downloads, []);
      assert.match(await page.textContent('#status'), /^CUT\.BIN cannot be saved: .+/);
    } finally {
      await page.workers()[0].evaluate(() => { self.readAt = self.plainReadAt; f.sourceChanged(); });
    }

    // A file that ends inside an entry's second block: salvage lists the entry as partial.
    const partial = { name: 'PART.BIN', data: noise(45000, 4), date: spring };
    const whole = archiveBytes([good, partial]);
    const partialAt = readEntries(whole)[1].offset;
    await openArchive(whole.subarray(0, partialAt + 1 + 'PART.BIN'.length + 3 + 20000 + 3 + 500), 'partial.ulb', { salvage: true });
    assert.deepEqual((await rows()).map((r) => r.name), ['GOOD.TXT', 'PART.BIN']);
    const zipped = unzip((await download(page, '#save-zip')).bytes);
    assert.deepEqual(zipped.map((m) => m.name), ['GOOD.TXT', 'LEFT-OUT.TXT']);
    assert.deepEqual(noteLines(zipped[1]), [`PART.BIN (at offset ${partialAt}): PARTIAL: its structure breaks after 20000 bytes`]);
    const saved = await download(page, '[data-save="PART.BIN"]');
    assert.deepEqual(new Uint8Array(saved.bytes), partial.data.subarray(0, 20000));
    await page.waitForFunction(() => document.body.getAttribute('aria-busy') === 'false');
    assert.match(await page.textContent('#status'), /^Saved PART\.BIN as PART\.BIN: PARTIAL, /);
    await settle(page, () => page.click('[data-show="PART.BIN"]'));
    assert.equal(await page.getAttribute('#viewer', 'data-verdict'), 'PARTIAL');
    assert.match(await page.textContent('#viewer-verdict'), /^PARTIAL: /);
    assert.equal(await page.getAttribute('#viewer', 'data-mode'), 'hex');
    assert.equal(await page.textContent('#viewer [data-offset="0"]'), hexOf(0, partial.data.subarray(0, 16)));
    await settle(page, () => page.setChecked('#salvage', false));
  });

  it('a length field that is not the file\'s size: refused, then read past with salvage', async () => {
    const entry = { name: 'ONLY.TXT', data: readme, date: spring };
    const whole = archiveBytes([entry]);
    const bytes = archiveBytes([entry], { length: whole.length + 100 });
    await openArchive(bytes, 'length.ulb');
    assert.deepEqual(await rows(), []);
    assert.match(await page.textContent('#status'), /^length\.ulb is damaged: .+Salvage may recover/);
    await settle(page, () => page.setChecked('#salvage', true));
    assert.deepEqual((await rows()).map((r) => r.name), ['ONLY.TXT']);
    assert.match(await page.textContent('#status'),
      new RegExp(`length field says ${whole.length + 100} bytes; the file has ${whole.length}\\.`));
    await settle(page, () => page.setChecked('#salvage', false));
  });

  it('a file that is no archive is refused in words', async () => {
    await openArchive(new Uint8Array([1, 2]), 'tiny.ulb');
    assert.deepEqual(await rows(), []);
    assert.match(await page.textContent('#status'), /tiny\.ulb is damaged: .+/);
    assert.equal(await page.isDisabled('#test'), false);
  });
});

describe('a disk image past 4 GiB', () => {
  // A sparse file of 5 GB: an archive at its start, then nothing (zeros) up to 4.5 GiB, where
  // two coded entries lie, then nothing again. Only salvage reads it (no length field holds
  // 5 GB); the entries past 4 GiB have offsets no 32-bit number holds.
  const SIZE = 5e9;
  const FAR = 2 ** 32 + 2 ** 29;
  const first = { name: 'FIRST.TXT', data: readme, date: spring };
  let image;
  let head;
  let far;

  before(() => {
    const dir = mkdtempSync(path.join(work, 'image-'));
    const mtime = Date.UTC(2021, 6, 14, 18, 30, 41) / 1000;
    const files = writeFiles(dir, [{ name: 'NOTES.TXT', data: notes, mtime }, { name: 'LOGO.BIN', data: logo, mtime }]);
    head = archiveBytes([first]);
    far = ulbaMade(dir, 'far.ulb', [], files).subarray(4);  // its entries, without a length field
    image = path.join(dir, 'image.ulb');
    const fd = openSync(image, 'w');
    try {
      writeSync(fd, head, 0, head.length, 0);
      writeSync(fd, far, 0, far.length, FAR);
      ftruncateSync(fd, SIZE);
    } finally {
      closeSync(fd);
    }
  });

  // The worker's WebAssembly memory, which never shrinks: its size after the work is the most
  // it ever held. It is where the page used to copy the whole archive.
  // Salvage on, and the open archive (if any) read again with it.
  async function salvageOn() {
    if (await page.isChecked('#salvage')) return;
    if (await page.isDisabled('#test')) await page.setChecked('#salvage', true);
    else await settle(page, () => page.setChecked('#salvage', true));
  }

  const wasmMemory = () => page.workers()[0].evaluate(() => M.HEAPU8.buffer.byteLength);
  const LONG = 600000;

  it('Stop during a long salvage: the open ends at once, says so, and the page goes on', async () => {
    await salvageOn();
    const before = Number(await page.evaluate(() => document.body.dataset.finished || 0));
    await page.setInputFiles('#open', image);
    await page.waitForFunction(() => document.body.getAttribute('aria-busy') === 'true' &&
      document.querySelector('#progress').value > 0, null, { timeout: LONG });
    assert.equal(await page.isDisabled('#stop'), false);
    const clicked = Date.now();
    await page.click('#stop');
    await page.waitForFunction((n) => Number(document.body.dataset.finished || 0) > n, before, { timeout: LONG });
    const waited = Date.now() - clicked;
    const status = await page.textContent('#status');
    const stopped = /^Stopped: image\.ulb was not opened \(stopped at byte (\d+) of 5000000000\)\.$/.exec(status);
    assert.ok(stopped, status);
    assert.ok(Number(stopped[1]) < SIZE, `stopped at ${stopped[1]}`);
    // At once: the whole salvage takes tens of seconds.
    assert.ok(waited < 5000, `the open ended ${waited} ms after Stop`);
    assert.deepEqual(await rows(), []);
    assert.equal(await page.isDisabled('#test'), true, 'nothing is open to test');
    assert.equal(await page.isDisabled('#stop'), true);
    // The worker took the next request as usual.
    await openArchive(archiveBytes([first]), 'after-stop.ulb', { salvage: true });
    assert.deepEqual((await rows()).map((r) => r.name), ['FIRST.TXT']);
  });

  it('opened, tested and an entry past 4 GiB saved, without the file in memory', async () => {
    const memoryBefore = await wasmMemory();
    await salvageOn();
    await settle(page, () => page.setInputFiles('#open', image), LONG);
    assert.deepEqual((await rows()).map((r) => r.name), ['FIRST.TXT', 'NOTES.TXT', 'LOGO.BIN']);
    assert.match(await page.textContent('#status'),
      new RegExp(`^image\\.ulb: 3 entries, 2 damaged ranges\\. Its length field says ${head.length} bytes; the file has 5,000,000,000\\.$`));
    const ranges = await page.$$eval('#damage li[data-offset]', (lis) => lis.map((li) => [Number(li.dataset.offset), Number(li.dataset.length)]));
    assert.deepEqual(ranges, [[head.length, FAR - head.length], [FAR + far.length, SIZE - FAR - far.length]]);

    await settle(page, () => page.click('#test'), LONG);
    assert.equal(await page.textContent('#summary'), '3 entries OK; 2 damaged ranges skipped.');
    assert.deepEqual((await rows()).map((r) => r.sha256), [sha256(readme), sha256(notes), sha256(logo)]);

    // Saving goes to the entry by its offset: the bytes read are the entry's neighbourhood,
    // a few of the worker's 8 MiB reads, not the 4.5 GiB before it.
    await page.workers()[0].evaluate(() => {
      const plain = self.readAt;
      self.bytesRead = 0;
      self.readAt = (offset, buffer, size) => {
        const got = plain(offset, buffer, size);
        if (got > 0) self.bytesRead += got;
        return got;
      };
    });
    const saved = await download(page, '[data-save="NOTES.TXT"]', LONG);
    assert.deepEqual(new Uint8Array(saved.bytes), notes);
    assert.equal(saved.name, 'NOTES.TXT');
    const read = await page.workers()[0].evaluate(() => self.bytesRead);
    assert.ok(read > 0 && read <= 32 << 20, `saving read ${read} bytes`);

    const memoryAfter = await wasmMemory();
    assert.ok(memoryAfter - memoryBefore <= 16 << 20 && memoryAfter <= 64 << 20,
      `WebAssembly memory ${memoryBefore} bytes before, ${memoryAfter} after`);
    await settle(page, () => page.setChecked('#salvage', false));
  });
});

describe('a disk image searched for archives', () => {
  // A sparse file of 5 GB, no archive from its first byte: one whole archive inside its first
  // MiB, a whole coded one past 4 GiB, and past that a damaged one (an entry whose checksum
  // fails), with nothing (zeros) between them.
  const SIZE = 5e9;
  const mtime = Date.UTC(2021, 6, 14, 18, 30, 41) / 1000;
  const near = [{ name: 'README.TXT', data: readme, date: spring }, { name: 'LOGO.BIN', data: logo, date: newYear }];
  const damaged = [{ name: 'GOOD.TXT', data: notes.subarray(0, 5000), date: spring },
    { name: 'BAD.TXT', data: readme, date: spring, checksum: 7 }];
  const placed = [
    { offset: 300 * 1024, names: ['README.TXT', 'LOGO.BIN'], data: [readme, logo], whole: true },
    { offset: 2 ** 32 + 2 ** 28, names: ['NOTES.TXT', 'LOGO.BIN'], data: [notes, logo], whole: true },
    { offset: 2 ** 32 + 2 ** 29 + 12345, names: ['GOOD.TXT', 'BAD.TXT'], data: [notes.subarray(0, 5000), readme], whole: false },
  ];
  const LONG = 600000;
  let dir;
  let image;
  let scanned;  // what ulba scan --json says of the image

  before(() => {
    dir = mkdtempSync(path.join(work, 'scan-'));
    const files = writeFiles(dir, [{ name: 'NOTES.TXT', data: notes, mtime }, { name: 'LOGO.BIN', data: logo, mtime }]);
    const bytes = [archiveBytes(near), ulbaMade(dir, 'coded.ulb', [], files), archiveBytes(damaged)];
    image = path.join(dir, 'disk.img');
    const fd = openSync(image, 'w');
    try {
      placed.forEach((archive, k) => writeSync(fd, bytes[k], 0, bytes[k].length, archive.offset));
      ftruncateSync(fd, SIZE);
    } finally {
      closeSync(fd);
    }
    mkdirSync(path.join(dir, 'found'));
    const run = spawnSync(ulba, ['scan', '--json', '-x', path.join(dir, 'found'), image], { encoding: 'utf8' });
    scanned = JSON.parse(run.stdout);
  });

  it('is searched when it is no archive: every archive found, listed, saved as ulba scan -x saves it', async () => {
    assert.deepEqual(scanned.archives.map((a) => [a.offset, a.whole]), placed.map((a) => [a.offset, a.whole]),
      'the image holds what the test placed');
    if (await page.isChecked('#salvage')) await settle(page, () => page.setChecked('#salvage', false));
    await settle(page, () => page.setInputFiles('#open', image), LONG);
    const shown = await page.$$eval('#found tbody tr', (trs) => trs.map((tr) => ({
      offset: Number(tr.dataset.offset), length: Number(tr.dataset.length), whole: tr.dataset.whole === 'true',
      entries: Number(tr.cells[2].textContent), state: tr.cells[3].textContent })));
    assert.deepEqual(shown, scanned.archives.map((a) => ({ offset: a.offset, length: a.length, whole: a.whole,
      entries: a.entries, state: a.whole ? 'whole' : 'damaged' })));
    assert.match(await page.textContent('#status'),
      /^disk\.img is damaged: .*Searched as a disk image: 3 archives found inside it, 2 whole, 1 damaged\.$/);
    assert.deepEqual(await rows(), [], 'no entries until an archive is chosen');
    assert.equal(await page.getAttribute('#progress', 'value'), '1');

    for (const [k, archive] of scanned.archives.entries()) {
      const saved = await download(page, `[data-save-archive="${archive.offset}"]`);
      assert.equal(saved.name, path.basename(archive.file));
      assert.ok(saved.bytes.equals(readFileSync(archive.file)), `the archive at ${archive.offset} as ulba scan -x saved it`);

      await settle(page, () => page.click(`[data-show-archive="${archive.offset}"]`), LONG);
      assert.equal(await page.getAttribute(`#found tr[data-offset="${archive.offset}"]`, 'aria-current'), 'true');
      assert.deepEqual((await rows()).map((r) => r.name), placed[k].names);
      for (const [n, name] of placed[k].names.entries()) {
        const entry = await download(page, `[data-save="${name}"]`, { what: `${name} of the archive at ${archive.offset}` });
        assert.deepEqual(new Uint8Array(entry.bytes), placed[k].data[n]);
      }
      const members = unzip((await download(page, '#save-zip')).bytes);
      const expected = placed[k].whole ? placed[k].names : ['GOOD.TXT', 'LEFT-OUT.TXT'];
      assert.deepEqual(members.map((m) => m.name), expected);
      assert.deepEqual(members[0].bytes, Buffer.from(placed[k].data[0]));
    }
    // The test of a damaged found archive is that archive's, with its offsets in the image.
    await settle(page, () => page.click('#test'), LONG);
    assert.match(await page.textContent('#summary'), /^1 of 2 entries failed: BAD\.TXT \(checksum\)/);
  });

  it('Stop ends the search at once', async () => {
    const before = Number(await page.evaluate(() => document.body.dataset.finished || 0));
    await page.setInputFiles('#open', image);
    await page.waitForFunction(() => document.querySelector('#progress').value > 0, null, { timeout: LONG });
    const clicked = Date.now();
    await page.click('#stop');
    await page.waitForFunction((n) => Number(document.body.dataset.finished || 0) > n, before, { timeout: LONG });
    assert.ok(Date.now() - clicked < 5000, `the search ended ${Date.now() - clicked} ms after Stop`);
    assert.match(await page.textContent('#status'), /^Stopped: disk\.img was not opened \(stopped at byte \d+ of 5000000000\)\.$/);
    assert.equal(await page.isHidden('#found-section'), true);
    assert.equal(await page.getAttribute('#progress', 'value'), '0', 'no full bar: nothing is open');
  });
});

describe('the viewer', () => {
  // 100 MB of numbered DOS text lines with box drawing, coded by ulba a, beside a short one.
  const lineOf = (n) => `Line ${String(n).padStart(8, '0')}: \xc9\xcd\xcd\xbb the quick brown fox ${(n * 7919) % 100003}\r\n`;
  let big;
  let bigDir;
  const LONG = 600000;
  const box = Buffer.from('\xc9\xcd\xcd\xcd\xbb\r\n\xba DOS\xba\r\n\xc8\xcd\xcd\xcd\xbc\r\n\tCaf\x82 \x01\x1a', 'latin1');
  const MIB = 1 << 20;

  before(async () => {
    const dir = mkdtempSync(path.join(work, 'viewer-'));
    const parts = [];
    let size = 0;
    for (let n = 0; size < 100e6; ++n) {
      const line = Buffer.from(lineOf(n), 'latin1');
      parts.push(line);
      size += line.length;
    }
    big = Buffer.concat(parts).subarray(0, 100e6);
    const files = writeFiles(dir, [{ name: 'BOX.TXT', data: box, mtime: 1e9 }, { name: 'BIG.TXT', data: big, mtime: 1e9 },
      { name: 'LOGO.BIN', data: logo, mtime: 1e9 }]);
    const bytes = ulbaMade(dir, 'big.ulb', ['-j', '4'], files);
    bigDir = path.basename(dir);
    await openArchive(bytes, 'big.ulb');
  });

  const hexLines = () => page.$$eval('#viewer [data-offset]', (lines) => lines.map((l) => [Number(l.dataset.offset), l.textContent]));
  const expectedHex = (data, from, to) => {
    const out = [];
    for (let at = from; at < to; at += 16) out.push([at, hexOf(at, data.subarray(at, Math.min(at + 16, to)))]);
    return out;
  };
  const textShown = async () => page.$eval('#viewer pre[data-offset]', (pre) => [Number(pre.dataset.offset), pre.textContent]);

  it('shows text in code page 437 and anything else in hex, chosen by what the entry holds', async () => {
    await settle(page, () => page.click('[data-show="BOX.TXT"]'));
    assert.equal(await page.getAttribute('#viewer', 'data-mode'), 'text');
    assert.equal(await page.getAttribute('[data-view="text"]', 'aria-pressed'), 'true');
    assert.deepEqual(await textShown(), [0, textOf(box)]);
    assert.equal((await textShown())[1], '\u2554\u2550\u2550\u2550\u2557\n\u2551 DOS\u2551\n\u255a\u2550\u2550\u2550\u255d\n\tCaf\u00e9 \u263a\u2192');
    // One page holds all of it: its blocks were all decoded, so its verdict is known.
    assert.match(await page.textContent('#viewer-verdict'), /^OK: /);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'viewer-content', 'the shown bytes take the focus');

    await settle(page, () => page.click('[data-show="LOGO.BIN"]'));
    assert.equal(await page.getAttribute('#viewer', 'data-mode'), 'hex');
    assert.deepEqual(await hexLines(), expectedHex(logo, 0, logo.length));
    await settle(page, () => page.click('[data-view="text"]'));
    assert.deepEqual(await textShown(), [0, textOf(logo)]);
  });

  it('pages through a 100 MB entry: offset 0 at once, 1 MiB and the end, as hex and as text', async () => {
    const started = Date.now();
    await settle(page, () => page.click('[data-show="BIG.TXT"]'));
    const opened = Date.now() - started;
    assert.ok(opened < 3000, `the first page of 100 MB took ${opened} ms`);
    assert.deepEqual(await textShown(), [0, textOf(big.subarray(0, 16384))]);
    assert.equal(await page.textContent('#viewer-where'), 'Bytes 0\u201316,383 of 100,000,000');
    assert.match(await page.textContent('#viewer-verdict'), /^Not checked yet/);

    await settle(page, () => page.click('[data-view="hex"]'));
    assert.deepEqual(await hexLines(), expectedHex(big, 0, 4096));
    await page.fill('#viewer-go', String(MIB + 5));
    await settle(page, () => page.press('#viewer-go', 'Enter'));
    assert.deepEqual(await hexLines(), expectedHex(big, MIB, MIB + 4096), 'a hex page starts on its line');
    await settle(page, () => page.click('#viewer-next'));
    assert.deepEqual(await hexLines(), expectedHex(big, MIB + 4096, MIB + 8192));
    await settle(page, () => page.click('#viewer-last'));
    const lastHex = 100e6 - 4096;
    assert.deepEqual(await hexLines(), expectedHex(big, lastHex, 100e6));
    assert.equal(await page.isDisabled('#viewer-next'), true);

    await settle(page, () => page.click('[data-view="text"]'));
    assert.deepEqual(await textShown(), [lastHex, textOf(big.subarray(lastHex, lastHex + 16384))]);
    await settle(page, () => page.click('#viewer-last'));
    assert.deepEqual(await textShown(), [100e6 - 16384, textOf(big.subarray(100e6 - 16384))]);
    await page.fill('#viewer-go', String(MIB));
    await settle(page, () => page.click('#viewer-go-button'));
    assert.deepEqual(await textShown(), [MIB, textOf(big.subarray(MIB, MIB + 16384))]);
    // The keyboard pages too.
    await page.focus('#viewer-content');
    await settle(page, () => page.keyboard.press('PageDown'));
    assert.deepEqual(await textShown(), [MIB + 16384, textOf(big.subarray(MIB + 16384, MIB + 32768))]);
  });

  it('zips a 100 MB entry once it is checked, and leaves it out once its checksum fails', async () => {
    const bytes = readFileSync(path.join(work, bigDir, 'big.ulb'));
    await openArchive(bytes, 'big.ulb');
    const members = zipDigests((await download(page, '#save-zip', { timeout: LONG })).bytes);
    assert.deepEqual(members, [['BOX.TXT', sha256(box)], ['BIG.TXT', sha256(big)], ['LOGO.BIN', sha256(logo)]]);

    // The same archive with BIG.TXT's checksum changed: the zip has no BIG.TXT.
    const wrong = Buffer.from(bytes);
    const checksumAt = readEntries(wrong)[2].offset - 4;
    wrong.writeUInt32LE((wrong.readUInt32LE(checksumAt) + 1) >>> 0, checksumAt);
    await openArchive(wrong, 'wrong.ulb');
    const zipped = await download(page, '#save-zip', { timeout: LONG });
    const names = zipDigests(zipped.bytes).map(([name]) => name);
    assert.deepEqual(names, ['BOX.TXT', 'LOGO.BIN', 'LEFT-OUT.TXT']);
    assert.match(await page.textContent('#status'), /left out: BIG\.TXT \(INVALID: its checksum does not match its trailer\)/);
  });

  it('Stop ends a long seek, and the next page is read as usual', async () => {
    await openArchive(readFileSync(path.join(work, bigDir, 'big.ulb')), 'big.ulb');
    await settle(page, () => page.click('[data-show="BIG.TXT"]'));
    // The first page from the end decodes the 100 MB before it.
    const before = Number(await page.evaluate(() => document.body.dataset.finished || 0));
    await page.click('#viewer-last');
    await page.waitForFunction(() => document.querySelector('#progress').value > 0, null, { timeout: LONG });
    await page.click('#stop');
    await page.waitForFunction((n) => Number(document.body.dataset.finished || 0) > n, before, { timeout: LONG });
    assert.equal(await page.textContent('#status'), 'Stopped: the page of the entry was not read.');
    assert.deepEqual(await textShown(), [0, textOf(big.subarray(0, 16384))], 'the page shown stays');
    await settle(page, () => page.click('#viewer-last'));
    assert.deepEqual(await textShown(), [100e6 - 16384, textOf(big.subarray(100e6 - 16384))]);
  });

  it('marks the bytes of an entry that fails its test', async () => {
    const bad = { name: 'BAD.TXT', data: box, date: spring, checksum: 3 };
    await openArchive(archiveBytes([bad]), 'bad.ulb');
    await testArchive();
    await settle(page, () => page.click('[data-show="BAD.TXT"]'));
    assert.equal(await page.getAttribute('#viewer', 'data-verdict'), 'INVALID');
    assert.equal(await page.textContent('#viewer-verdict'), 'INVALID (checksum): these bytes do not match the entry\'s trailer.');
    assert.equal(await page.$$eval('#viewer-content .damaged', (marked) => marked.length), 1);
    assert.deepEqual(await textShown(), [0, textOf(box)]);
  });
});

describe('archives made in the page', () => {
  const mtime = Date.UTC(2021, 6, 14, 18, 30, 41) / 1000;  // an odd second: DOS keeps even ones
  // Each with the ulba a options that must make the same bytes.
  const cases = [
    { title: 'level 6 (the default)', level: null, options: [], files: [
      { name: 'NOTES.TXT', data: notes, mtime },
      { name: 'LOGO.BIN', data: logo, mtime: mtime - 7 * 86400 },
      { name: 'EMPTY.DAT', data: new Uint8Array(0), mtime: Date.UTC(1975, 0, 1) / 1000 },
      { name: 'BIG.TXT', data: text('line after line after line, a little different each time: ', 2000), mtime },
    ] },
    { title: 'level 1', level: '1', options: ['-1'], files: [
      { name: 'NOTES.TXT', data: notes, mtime },
      { name: 'DATA.BIN', data: noise(50000, 5), mtime },
    ] },
    { title: 'level 9', level: '9', options: ['-9'], files: [{ name: 'NOTES.TXT', data: notes, mtime }] },
    { title: 'DOS names', level: null, dos: true, options: ['--dos-names'], files: [
      { name: 'a long file name.txt', data: readme, mtime },
      { name: 'a long file name.text', data: logo, mtime },
      { name: 'Mixed.Case', data: notes, mtime },
    ], renamed: true },
  ];

  async function clearFiles() {
    if (await page.isDisabled('#clear-files')) return;
    await page.click('#clear-files');
    await page.waitForSelector('#files tbody tr', { state: 'detached' });
  }

  async function addFiles(files) {
    await page.setInputFiles('#add', files);
    await page.waitForFunction((n) => {
      const trs = document.querySelectorAll('#files tbody tr');
      return trs.length === n && Array.from(trs).every((tr) => tr.cells[2].textContent !== '');
    }, files.length);
  }

  for (const c of cases) {
    it(c.title, async () => {
      const dir = mkdtempSync(path.join(work, 'make-'));
      const files = writeFiles(dir, c.files);
      await clearFiles();
      await page.selectOption('#level', c.level ?? '6');
      await page.setChecked('#dos-names', Boolean(c.dos));
      await addFiles(files);
      const planned = await page.$$eval('#files tbody tr', (trs) => trs.map((tr) => tr.cells[2].textContent));
      const made = await download(page, '#make');
      assert.equal(made.name, 'archive.ulb');
      const archive = path.join(dir, 'archive.ulb');
      writeFileSync(archive, made.bytes);
      const checked = spawnSync(ulba, ['t', archive], { encoding: 'utf8' });
      assert.equal(checked.status, 0, checked.stdout + checked.stderr);
      assert.match(checked.stdout, new RegExp(`tested ${c.files.length} entr(y|ies), .*: all OK`));
      const reference = ulbaMade(dir, 'reference.ulb', c.options, files);
      assert.equal(spawnSync('cmp', [archive, path.join(dir, 'reference.ulb')]).status, 0,
        `archive.ulb differs from ulba a ${c.options.join(' ')}`);
      // The names the page planned are the names ulba stored.
      assert.deepEqual(planned, readEntries(reference).map((e) => e.name));
      if (c.renamed) assert.notDeepEqual(planned, c.files.map((f) => f.name));
      await clearFiles();
    });
  }

  it('names ulba a refuses stop the making until DOS names are chosen', async () => {
    const dir = mkdtempSync(path.join(work, 'refused-'));
    const files = writeFiles(dir, [
      { name: 'OK.TXT', data: readme, mtime },
      { name: 'much-too-long-a-name.txt', data: readme, mtime },
      { name: 'ok.txt', data: logo, mtime },
    ]);
    await page.setChecked('#dos-names', false);
    await addFiles(files);
    const planned = await page.$$eval('#files tbody tr', (trs) => trs.map((tr) => tr.cells[2].textContent));
    assert.equal(planned[0], 'OK.TXT');
    assert.match(planned[1], /^refused: .*14/);
    assert.match(planned[2], /^refused: .*repeats/, 'a repeat, without regard to case');
    assert.equal(await page.isDisabled('#make'), true);
    assert.match(await page.textContent('#make-status'), /2 names cannot be stored/);

    await page.setChecked('#dos-names', true);
    await page.waitForFunction(() => !document.querySelector('#files tbody tr[data-refused]'));
    assert.equal(await page.isDisabled('#make'), false);
    const made = await download(page, '#make');
    writeFileSync(path.join(dir, 'archive.ulb'), made.bytes);
    const reference = ulbaMade(dir, 'reference.ulb', ['--dos-names'], files);
    assert.deepEqual(made.bytes, reference);
    await clearFiles();
  });
});

describe('the page itself', () => {
  it('opens an archive dropped on the page, and adds files dropped on the maker', async () => {
    const bytes = Array.from(archiveBytes([{ name: 'DROPPED.TXT', data: readme, date: spring }]));
    const drop = (selector, files) => page.evaluate(([where, given]) => {
      const transfer = new DataTransfer();
      for (const { name, data } of given) transfer.items.add(new File([new Uint8Array(data)], name));
      const target = document.querySelector(where);
      target.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      target.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, [selector, files]);
    await settle(page, () => drop('main', [{ name: 'dropped.ulb', data: bytes }]));
    assert.deepEqual((await rows()).map((r) => r.name), ['DROPPED.TXT']);
    await drop('#maker', [{ name: 'ONE.TXT', data: [1, 2, 3] }, { name: 'TWO.TXT', data: [4] }]);
    await page.waitForFunction(() => document.querySelectorAll('#files tbody tr').length === 2);
    assert.deepEqual(await page.$$eval('#files tbody tr', (trs) => trs.map((tr) => tr.dataset.file)), ['ONE.TXT', 'TWO.TXT']);
    assert.deepEqual((await rows()).map((r) => r.name), ['DROPPED.TXT'], 'files for the maker open nothing');
    await page.click('#clear-files');
  });

  it('works from the keyboard: tab to a control, Enter to use it', async () => {
    await openArchive(archiveBytes([{ name: 'B.TXT', data: readme, date: spring },
      { name: 'A.TXT', data: logo, date: spring }]), 'keys.ulb');
    await page.focus('#salvage');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'test');
    await settle(page, () => page.keyboard.press('Enter'));
    assert.equal(await page.textContent('#summary'), '2 entries OK.');
    await page.focus('th[data-sort="name"] button');
    await page.keyboard.press('Enter');
    assert.equal(await page.getAttribute('th[data-sort="name"]', 'aria-sort'), 'ascending');
    assert.deepEqual((await rows()).map((r) => r.name), ['A.TXT', 'B.TXT']);
  });

  it('opens a file, views an entry, switches the view and saves it from the keyboard alone', async () => {
    const file = path.join(work, 'keyboard.ulb');
    writeFileSync(file, archiveBytes([{ name: 'KEYS.TXT', data: readme, date: spring }, { name: 'LOGO.BIN', data: logo, date: spring }]));
    // Tab (or Shift+Tab) until the control is reached, as a person would.
    const tabTo = async (selector, key = 'Tab') => {
      for (let k = 0; k < 80; ++k) {
        if (await page.evaluate((s) => document.activeElement.matches(s), selector)) return;
        await page.keyboard.press(key);
      }
      assert.fail(`${key} never reached ${selector}`);
    };
    // Enter on the file control activates it, which is what opens the browser's own file
    // dialog; the dialog is the system's, so the test stops the activation there (headless
    // chromium, with another browser of the tests running, does not always show it) and gives
    // the file as the dialog would.
    await page.focus('a.skip');
    await tabTo('#open');
    await page.evaluate(() => document.querySelector('#open').addEventListener('click', (event) => {
      event.preventDefault();
      window.openActivated = true;
    }, { once: true }));
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => window.openActivated), true, 'Enter opens the file dialog');
    await settle(page, () => page.setInputFiles('#open', file));
    assert.deepEqual((await rows()).map((r) => r.name), ['KEYS.TXT', 'LOGO.BIN']);
    await tabTo('[data-show="LOGO.BIN"]');
    await settle(page, () => page.keyboard.press('Enter'));
    assert.equal(await page.getAttribute('#viewer', 'data-mode'), 'hex');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'viewer-content');
    await tabTo('[data-view="text"]', 'Shift+Tab');
    await settle(page, () => page.keyboard.press('Enter'));
    assert.equal(await page.getAttribute('#viewer', 'data-mode'), 'text');
    assert.equal(await page.getAttribute('[data-view="text"]', 'aria-pressed'), 'true');
    await tabTo('[data-save="LOGO.BIN"]', 'Shift+Tab');
    await page.waitForTimeout(250);  // as download() waits: see there
    const [saved] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
    assert.deepEqual(readFileSync(await saved.path()), Buffer.from(logo));
    await tabTo('#viewer-close');
    await page.keyboard.press('Enter');
    assert.equal(await page.isHidden('#viewer'), true);
  });

  it('is usable at a phone\'s width, in the dark scheme', async () => {
    await page.setViewportSize({ width: 360, height: 740 });
    await page.emulateMedia({ colorScheme: 'dark' });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow}px wider than the phone`);
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background, 'rgb(22, 23, 26)');
    // Every control can be reached by the keyboard and has a name.
    const unnamed = await page.$$eval('button, input, select', (controls) => controls
      .filter((c) => !c.labels?.length && !c.getAttribute('aria-label') && !c.textContent.trim())
      .map((c) => c.outerHTML));
    assert.deepEqual(unnamed, []);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.setViewportSize({ width: 1280, height: 720 });
  });

  // Last, so that it covers everything the tests above made the page do.
  it('asked for nothing beyond its own files and raised no error', () => {
    assert.deepEqual(foreign, []);
    assert.deepEqual(errors, []);
  });
});
