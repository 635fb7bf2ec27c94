// Makes the README's pictures of the page: web/screenshot.png (the bundled sample open and
// tested), doc/page-scan.png (a disk image searched, its archives found, one of them listed)
// and doc/page-viewer.png (an entry in the viewer, as code page 437 text).
//   node web/tests/screenshot.mjs [ARCHIVE]
import { closeSync, ftruncateSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { archiveBytes } from './ulb-builder.mjs';
import { launch, serve, settle, top } from './harness.mjs';

const archive = process.argv[2] || path.join(top, 'examples/sample.ulb');
const work = mkdtempSync(path.join(tmpdir(), 'ulb-shots-'));
// A floppy's worth of image: the sample inside its first track, a small archive of DOS text
// later on, and a damaged copy of it past that.
const image = path.join(work, 'floppy.img');
const box = Buffer.from('\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb\r\n' +
  '\xba  MENU.BAT  v2.1     \xba\r\n\xcc\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xb9\r\n' +
  '\xba  1. Word processor  \xba\r\n\xba  2. Spreadsheet     \xba\r\n\xba  3. Games           \xba\r\n' +
  '\xc8\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbc\r\n', 'latin1');
const date = { year: 1993, month: 11, day: 2, hour: 20, minute: 15 };
const menu = archiveBytes([{ name: 'MENU.TXT', data: box, date }, { name: 'AUTOEXEC.BAT', data: Buffer.from('@ECHO OFF\r\nMENU\r\n'), date }]);
const broken = archiveBytes([{ name: 'AUTOEXEC.BAT', data: Buffer.from('@ECHO OFF\r\n'), date },
  { name: 'MENU.TXT', data: box, date, checksum: 1 }]);
const fd = openSync(image, 'w');
for (const [at, bytes] of [[16384, readFileSync(archive)], [600000, menu], [1200000, broken]]) writeSync(fd, bytes, 0, bytes.length, at);
ftruncateSync(fd, 1474560);
closeSync(fd);

const server = await serve();
const { browser, page } = await launch({ origin: server.origin });
try {
  await page.setViewportSize({ width: 1280, height: 860 });
  await settle(page, () => page.setInputFiles('#open', archive));
  await settle(page, () => page.click('#test'));
  await page.screenshot({ path: path.join(top, 'web/screenshot.png') });

  await settle(page, () => page.setInputFiles('#open', image));
  await settle(page, () => page.click('[data-show-archive="600000"]'));
  await (await page.$('#archive')).screenshot({ path: path.join(top, 'doc/page-scan.png') });

  await settle(page, () => page.click('[data-show="MENU.TXT"]'));
  await (await page.$('#viewer')).screenshot({ path: path.join(top, 'doc/page-viewer.png') });
} finally {
  await browser.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
