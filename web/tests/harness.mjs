// What every browser test stands on: the built page served by Python's static server (as the
// README serves it), Debian's chromium driven by playwright-core, and a guard that fails the
// run on any request for something other than the page's own files.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const top = path.resolve(here, '../..');
export const pageDir = process.env.ULB_WEB_DIR || path.join(top, 'build-web/web');
export const ulba = process.env.ULBA || path.join(top, 'build/ulba');

// For each page launched: the errors collected from it and the names of its downloads.
const seen = new WeakMap();

// axe-core, from the tests' npm packages, put into the page by the test (never served by it).
const AXE_SOURCE = readFileSync(path.join(top, 'web/node_modules/axe-core/axe.min.js'), 'utf8');
const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'];

// The page as it stands checked by axe-core at levels A and AA: each violation in words (its
// rule and the elements), none when it passes.
export async function accessibilityViolations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async (tags) => {
    const result = await window.axe.run(document, { runOnly: { type: 'tag', values: tags } });
    return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  }, AXE_TAGS);
}

// Every state the tests bring the page to is checked: what axe finds joins the page's errors,
// which the last test of each file requires to be none.
async function checkAccessible(page, when) {
  const { errors } = seen.get(page) ?? { errors: [] };
  for (const violation of await accessibilityViolations(page)) errors.push(`axe, ${when}: ${violation}`);
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch { /* try the next name */ }
  }
  throw new Error('no chromium on PATH (apt-get install chromium)');
}

export async function serve(dir = pageDir) {
  if (!existsSync(path.join(dir, 'index.html'))) throw new Error(`no page built in ${dir}`);
  const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '-d', dir],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  const port = await new Promise((resolve, reject) => {
    let text = '';
    server.stdout.on('data', (chunk) => {
      text += chunk;
      const found = /port (\d+)/.exec(text);
      if (found) resolve(Number(found[1]));
    });
    server.on('exit', (code) => reject(new Error(`the static server ended (${code})`)));
  });
  server.stderr.resume();
  return { origin: `http://127.0.0.1:${port}`, close: () => server.kill() };
}

// A browser with the page open; foreign holds every request that went elsewhere, errors every
// uncaught error and console error of the page and its worker.
export async function launch({ origin, timezone }) {
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--disable-quic'],
    // A user's browser runs in a UTF-8 locale; in C or POSIX, as CI may start it, chromium
    // cannot write a name such as "\u00fcBER.\u00df" and saves the file as "download".
    env: { ...process.env, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', ...(timezone ? { TZ: timezone } : {}) },
  });
  const context = await browser.newContext({ acceptDownloads: true, timezoneId: timezone });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  const foreign = [];
  const errors = [];
  const own = (url) => url.startsWith(`${origin}/`) || url.startsWith(`blob:${origin}/`);
  context.on('request', (request) => { if (!own(request.url())) foreign.push(request.url()); });
  await context.route((url) => !own(url.href), (route) => {
    foreign.push(route.request().url());
    return route.abort();
  });
  const page = await context.newPage();
  page.on('pageerror', (error) => errors.push(`page: ${error.message}`));
  page.on('console', (message) => { if (message.type() === 'error') errors.push(`console: ${message.text()}`); });
  page.on('worker', (worker) => worker.on('console', (message) => {
    if (message.type() === 'error') errors.push(`worker console: ${message.text()}`);
  }));
  const downloads = [];
  page.on('download', (saved) => downloads.push(saved.suggestedFilename()));
  seen.set(page, { errors, downloads });
  await page.goto(`${origin}/index.html`);
  await page.waitForSelector('html[data-ready="true"]');
  await checkAccessible(page, 'as the page opens');
  return { browser, context, page, foreign, errors };
}

// What the page showed, for a failure to explain itself: its status lines, whether it was busy,
// the downloads it gave so far and the errors collected from it and its worker.
export async function pageState(page) {
  const { errors = [], downloads = [] } = seen.get(page) ?? {};
  let shown;
  try {
    shown = await page.evaluate(() => {
      const line = (id) => JSON.stringify(document.getElementById(id)?.textContent ?? null);
      return `#status ${line('status')}, #summary ${line('summary')}, #make-status ${line('make-status')}, ` +
        `aria-busy ${document.body.getAttribute('aria-busy')}, operations finished ${document.body.dataset.finished ?? 0}`;
    });
  } catch (error) {
    shown = `the page could not be read: ${error.message.split('\n')[0]}`;
  }
  return `the page showed: ${shown}\n` +
    `downloads so far (${downloads.length}): ${downloads.map((name) => JSON.stringify(name)).join(', ') || 'none'}\n` +
    `errors from the page and its worker: ${errors.length ? errors.join(' | ') : 'none'}`;
}

function explained(what, error, state) {
  const failure = new Error(`${what}: ${error.message.split('\n')[0]}\n${state}`);
  failure.cause = error;
  return failure;
}

// Runs an action and waits until the page has finished the operation it started.
export async function settle(page, action, timeout = 120000) {
  const before = Number(await page.evaluate(() => document.body.dataset.finished || 0));
  try {
    await action();
    await page.waitForFunction((n) => Number(document.body.dataset.finished || 0) > n, before, { timeout });
  } catch (error) {
    throw explained(`the page did not finish operation ${before + 1}`, error, await pageState(page));
  }
  await checkAccessible(page, `after operation ${before + 1} (${await page.textContent('#status')})`);
}

const DOWNLOAD_GAP_MS = 250;

// Clicks what starts a download and gives the downloaded bytes and suggested name; what names
// the download awaited in a failure (the selector unless told).
export async function download(page, selector, { what = selector, timeout = 120000 } = {}) {
  let saved;
  try {
    // Chromium lets a page start a download unasked only after a click it has seen; one that
    // comes within a few tens of milliseconds of the last download can beat the click to the
    // browser and is dropped without a word (about one in ten, back to back). A person never
    // clicks that fast, so the test waits as one would.
    await page.waitForFunction(() => document.body.getAttribute('aria-busy') !== 'true', null, { timeout });
    await page.waitForTimeout(DOWNLOAD_GAP_MS);
    [saved] = await Promise.all([page.waitForEvent('download', { timeout }), page.click(selector, { timeout })]);
  } catch (error) {
    throw explained(`no download of ${what} (clicked ${selector})`, error, await pageState(page));
  }
  const file = await saved.path().catch(() => null);
  if (!file) {
    const reason = await saved.failure();
    throw explained(`the download of ${what} as ${JSON.stringify(saved.suggestedFilename())} failed`,
      new Error(reason ?? 'no file'), await pageState(page));
  }
  return { name: saved.suggestedFilename(), bytes: readFileSync(file) };
}
