// What every browser test stands on: the built page served by Python's static server (as the
// README serves it), Debian's chromium driven by playwright-core, and a guard that fails the
// run on any request for something other than the page's own files.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const top = path.resolve(here, '../..');
export const pageDir = process.env.ULB_WEB_DIR || path.join(top, 'build-web/web');
export const ulba = process.env.ULBA || path.join(top, 'build/ulba');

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
    env: { ...process.env, ...(timezone ? { TZ: timezone } : {}) },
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
  await page.goto(`${origin}/index.html`);
  await page.waitForSelector('html[data-ready="true"]');
  return { browser, context, page, foreign, errors };
}

// Runs an action and waits until the page has finished the operation it started.
export async function settle(page, action, timeout = 120000) {
  const before = Number(await page.evaluate(() => document.body.dataset.finished || 0));
  await action();
  await page.waitForFunction((n) => Number(document.body.dataset.finished || 0) > n, before, { timeout });
}

// Clicks what starts a download and gives the downloaded bytes and suggested name.
export async function download(page, selector, timeout = 120000) {
  const [saved] = await Promise.all([page.waitForEvent('download', { timeout }), page.click(selector)]);
  const file = await saved.path();
  const { readFileSync } = await import('node:fs');
  return { name: saved.suggestedFilename(), bytes: readFileSync(file) };
}
