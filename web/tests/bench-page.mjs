// One timed run in the page, for bench/web.sh: prints the milliseconds of what was asked, as
// the page measures them (from the action to the frame that shows its result) and as seen
// from outside (Playwright's click to the result, which adds its own round trips).
//   node bench-page.mjs test ARCHIVE        opening, then testing every entry
//   node bench-page.mjs make LEVEL FILE...  making archive.ulb of the files
//   node bench-page.mjs scan IMAGE          opening a disk image up to its list of found archives,
//                                           with the tab's peak resident memory meanwhile
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { download, launch, serve, settle } from './harness.mjs';

const LONG = 600000;
const [what, ...args] = process.argv.slice(2);
const server = await serve();
const { browser, page, foreign, errors } = await launch({ origin: server.origin });
const shownMs = (selector) => page.waitForFunction((s) => document.querySelector(s).dataset.ms, selector, { timeout: LONG })
  .then((handle) => handle.jsonValue()).then(Number);
// The resident memory of this run's tabs: chromium's renderer processes below this process
// (the worker runs in its tab's renderer), summed, in KiB: all of it (VmRSS, shared libraries
// and the browser's shared buffers included) or only its own (RssAnon).
function tabsKb(field = 'VmRSS') {
  const parent = new Map();
  const renderers = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      if (readFileSync(`/proc/${name}/cmdline`, 'utf8').includes('--type=renderer')) renderers.push(Number(name));
    } catch { /* gone meanwhile */ }
  }
  const ours = (pid) => {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) if (p === process.pid) return true;
    return false;
  };
  let kb = 0;
  for (const pid of renderers.filter(ours)) {
    try {
      kb += Number(new RegExp(`${field}:\\s+(\\d+)`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
    } catch { /* gone meanwhile */ }
  }
  return kb;
}

try {
  if (what === 'scan') {
    const idle = tabsKb();
    const idleAnon = tabsKb('RssAnon');
    let peak = idle;
    let anon = idleAnon;
    const sampler = setInterval(() => {
      peak = Math.max(peak, tabsKb());
      anon = Math.max(anon, tabsKb('RssAnon'));
    }, 50);
    await settle(page, () => page.setInputFiles('#open', args[0]), LONG);
    const scan = await shownMs('#status');
    clearInterval(sampler);
    const found = await page.$$eval('#found tbody tr', (trs) => trs.length);
    if (found === 0) throw new Error(`nothing found: ${await page.textContent('#status')}`);
    console.log(`scan_ms=${scan} found=${found} tab_peak_kb=${peak} tab_anon_peak_kb=${anon} ` +
      `tab_idle_kb=${idle} tab_anon_idle_kb=${idleAnon}`);
  } else if (what === 'test') {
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
    throw new Error('usage: bench-page.mjs test ARCHIVE | make LEVEL FILE... | scan IMAGE');
  }
  if (foreign.length || errors.length) throw new Error(`requests ${foreign} errors ${errors}`);
} finally {
  await browser.close();
  server.close();
}
