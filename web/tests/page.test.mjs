// The page in Debian's chromium: archives of every kind opened, listed, tested, salvaged and
// saved, and archives made from files, checked against the real ulba.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { closeSync, ftruncateSync, mkdtempSync, openSync, readFileSync, rmSync, utimesSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { archiveBytes, entryBytes, entryChecksum, noise, readEntries } from './ulb-builder.mjs';
import { download, launch, serve, settle, ulba } from './harness.mjs';

// A zone with summer time, so that a time converted the wrong way shows as an hour off.
const TIMEZONE = 'America/New_York';
process.env.TZ = TIMEZONE;

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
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
        { name: 'BAD.TXT', data: readme, date: spring, methods: 'stored', valid: 'false', result: 'INVALID (checksum)' },
        { name: 'SHORT.TXT', data: readme, date: spring, methods: 'stored', valid: 'false', result: 'INVALID (size)', size: readme.length + 5 },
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
        { name: '..', data: readme.subarray(0, 10), date: spring, methods: 'stored', valid: 'true', file: null },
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

      // Every entry that has a file name saved alone, then all of them as one zip.
      const named = c.entries.filter((e) => e.file !== null);
      for (const e of named) {
        const saved = await download(page, `[data-save="${e.name.replace(/["\\]/g, '\\$&')}"]`,
          { what: `entry ${JSON.stringify(e.name)} of ${c.title}` });
        assert.deepEqual(new Uint8Array(saved.bytes), e.data, `saved ${e.name}`);
        if (e.file) assert.equal(saved.name, e.file);
      }
      if (c.entries.length) {
        const zip = await download(page, '#save-zip', { what: `the zip of ${c.title}` });
        const members = unzip(zip.bytes);
        assert.deepEqual(members.map((m) => m.bytes.toString('hex')), named.map((e) => Buffer.from(e.data).toString('hex')));
        assert.deepEqual(members.map((m) => m.date),
          named.map(({ date: d }) => [d.year, d.month, d.day, d.hour, d.minute, d.second]));
        for (const [k, e] of named.entries()) if (e.file) assert.equal(members[k].name, e.file);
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
