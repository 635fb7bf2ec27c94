// One timed run in the page, for bench/web.sh: prints the milliseconds of what was asked, as
// the page measures them (from the action to the frame that shows its result) and as seen
// from outside (Playwright's click to the result, which adds its own round trips).
//   node bench-page.mjs test ARCHIVE        opening, then testing every entry
//   node bench-page.mjs make LEVEL FILE...  making archive.ulb of the files
import { writeFileSync } from 'node:fs';
import { download, launch, serve, settle } from './harness.mjs';

const LONG = 600000;
const [what, ...args] = process.argv.slice(2);
const server = await serve();
const { browser, page, foreign, errors } = await launch({ origin: server.origin });
const shownMs = (selector) => page.waitForFunction((s) => document.querySelector(s).dataset.ms, selector, { timeout: LONG })
  .then((handle) => handle.jsonValue()).then(Number);
try {
  if (what === 'test') {
    await settle(page, () => page.setInputFiles('#open', args[0]), LONG);
    const open = await shownMs('#status');
    const start = performance.now();
    await settle(page, () => page.click('#test'), LONG);
    const outside = performance.now() - start;
    const test = await shownMs('#summary');
    const summary = await page.textContent('#summary');
    if (!/ (entry|entries) OK\.$/.test(summary)) throw new Error(`the test said: ${summary}`);
    console.log(`open_ms=${open} test_ms=${test} test_outside_ms=${Math.round(outside)}`);
  } else if (what === 'make') {
    const [level, ...files] = args;
    await page.selectOption('#level', level);
    await page.setInputFiles('#add', files);
    await page.waitForFunction((n) => document.querySelectorAll('#files tbody tr').length === n &&
      !document.querySelector('#make').disabled, files.length, { timeout: LONG });
    const start = performance.now();
    const made = await download(page, '#make', { timeout: LONG });
    const outside = performance.now() - start;
    const make = await shownMs('#make-status');
    if (process.env.SAVE_TO) writeFileSync(process.env.SAVE_TO, made.bytes);
    console.log(`make_ms=${make} make_outside_ms=${Math.round(outside)} bytes=${made.bytes.length}`);
  } else {
    throw new Error('usage: bench-page.mjs test ARCHIVE | make LEVEL FILE...');
  }
  if (foreign.length || errors.length) throw new Error(`requests ${foreign} errors ${errors}`);
} finally {
  await browser.close();
  server.close();
}
