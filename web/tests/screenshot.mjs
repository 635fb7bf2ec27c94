// Makes web/screenshot.png: the page with the bundled sample archive open and tested.
//   node web/tests/screenshot.mjs [ARCHIVE]
import path from 'node:path';
import { launch, serve, settle, top } from './harness.mjs';

const archive = process.argv[2] || path.join(top, 'examples/sample.ulb');
const server = await serve();
const { browser, page } = await launch({ origin: server.origin });
try {
  await page.setViewportSize({ width: 1280, height: 860 });
  await settle(page, () => page.setInputFiles('#open', archive));
  await settle(page, () => page.click('#test'));
  await page.screenshot({ path: path.join(top, 'web/screenshot.png') });
} finally {
  await browser.close();
  server.close();
}
