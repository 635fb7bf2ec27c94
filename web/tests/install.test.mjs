// The page as something to visit and install: the sample it offers, its manifest, the file
// it is launched with, and its reload with no network; each in a browser of its own, so that
// the service worker and the launch of one never reach another.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { archiveBytes } from './ulb-builder.mjs';
import { launch, serve, settle, top, ulba } from './harness.mjs';

const sample = path.join(top, 'examples/sample.ulb');
const sampleNames = JSON.parse(execFileSync(ulba, ['l', '--json', sample], { encoding: 'utf8' })).entries.map((e) => e.name);
const rowNames = (page) => page.$$eval('#entries tbody tr', (trs) => trs.map((tr) => tr.dataset.name));

// A server and a browser on it, shut when the test is over; seen gathers what every page of it
// asked elsewhere and every error, which each test requires to be none at its end.
function fresh() {
  const state = {};
  before(async () => {
    state.server = await serve();
    Object.assign(state, await launch({ origin: state.server.origin }));
  });
  after(async () => {
    if (state.browser) await state.browser.close();
    if (state.server) state.server.close();
  });
  state.clean = () => {
    assert.deepEqual(state.foreign, []);
    assert.deepEqual(state.errors, []);
  };
  return state;
}

describe('before anything is open', () => {
  const s = fresh();

  it('shows an empty table that fits the page and an empty progress bar', async () => {
    for (const width of [1280, 360]) {
      await s.page.setViewportSize({ width, height: 740 });
      const overflow = await s.page.$$eval('.table-wrap', (wraps) => wraps.map((w) => w.scrollWidth - w.clientWidth));
      assert.deepEqual(overflow, [0, 0, 0], `tables wider than their place at ${width}px`);
    }
    assert.equal(await s.page.getAttribute('#progress', 'value'), '0');
    assert.equal(await s.page.isDisabled('#stop'), true);
    s.clean();
  });

  it('opens the sample from its button, by the keyboard', async () => {
    await s.page.focus('#try-sample');
    await settle(s.page, () => s.page.keyboard.press('Enter'));
    assert.deepEqual(await rowNames(s.page), sampleNames);
    assert.match(await s.page.textContent('#status'), /^sample\.ulb: 3 entries\.$/);
    assert.equal(await s.page.getAttribute('#progress', 'value'), '1');
    s.clean();
  });
});

describe('a link with ?sample', () => {
  const s = fresh();

  it('opens the sample as the page loads', async () => {
    await s.page.goto(`${s.server.origin}/index.html?sample`);
    await s.page.waitForFunction((n) => document.querySelectorAll('#entries tbody tr').length === n, sampleNames.length);
    assert.deepEqual(await rowNames(s.page), sampleNames);
    s.clean();
  });
});

describe('installed', () => {
  const s = fresh();

  it('has a manifest that opens .ulb files, and opens the file it is launched with', async () => {
    const href = await s.page.getAttribute('link[rel="manifest"]', 'href');
    const manifest = await (await fetch(`${s.server.origin}/${href}`)).json();
    assert.equal(manifest.start_url, './index.html');
    assert.equal(manifest.display, 'standalone');
    assert.deepEqual(manifest.file_handlers, [{ action: './index.html', accept: { 'application/x-ulb': ['.ulb', '.ULB'] } }]);
    for (const icon of manifest.icons) assert.equal((await fetch(`${s.server.origin}/${icon.src}`)).status, 200, icon.src);

    // The browser hands an installed page its files through launchQueue; here the test plays
    // the browser, with a consumer the page sets as it loads.
    await s.page.addInitScript(() => {
      Object.defineProperty(window, 'launchQueue', { configurable: true,
        value: { setConsumer: (consumer) => { window.launchConsumer = consumer; } } });
    });
    await s.page.reload();
    await s.page.waitForSelector('html[data-ready="true"]');
    const bytes = Array.from(archiveBytes([{ name: 'LAUNCHED.TXT', data: new Uint8Array([65, 66, 13, 10]),
      date: { year: 1995, month: 8, day: 24 } }]));
    await settle(s.page, () => s.page.evaluate((data) => window.launchConsumer({
      files: [{ getFile: async () => new File([new Uint8Array(data)], 'launched.ulb') }],
    }), bytes));
    assert.deepEqual(await rowNames(s.page), ['LAUNCHED.TXT']);
    assert.match(await s.page.textContent('#status'), /^launched\.ulb: 1 entry\.$/);
    s.clean();
  });
});

describe('offline', () => {
  const s = fresh();

  it('reloads and works with the server stopped, once visited', async () => {
    await s.page.evaluate(() => navigator.serviceWorker.ready);
    await s.page.waitForFunction(() => navigator.serviceWorker.controller !== null);
    s.server.close();
    // Gone for good: the server's port refuses.
    for (;;) {
      try {
        await fetch(`${s.server.origin}/index.html`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      } catch {
        break;
      }
    }
    await s.page.reload();
    await s.page.waitForSelector('html[data-ready="true"]');
    await settle(s.page, () => s.page.click('#try-sample'));
    assert.deepEqual(await rowNames(s.page), sampleNames);
    await settle(s.page, () => s.page.click('#test'));
    assert.equal(await s.page.textContent('#summary'), '3 entries OK.');
    await settle(s.page, () => s.page.click('[data-show="README.TXT"]'));
    assert.equal(await s.page.getAttribute('#viewer', 'data-mode'), 'text');
    s.clean();
  });
});
