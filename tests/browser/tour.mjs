#!/usr/bin/env node
// Screenshots of the main views and the figures of the first load, for people to look at:
//   node tour.mjs <quartzLens binary> [output dir, default /tmp/ql-shots]
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch_browser } from './lib/browser.mjs';
import { make_library } from './lib/library.mjs';
import { start_service } from './lib/server.mjs';

const [binary, out = '/tmp/ql-shots'] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node tour.mjs <quartzLens binary> [output dir]');
  process.exit(2);
}
mkdirSync(out, { recursive: true });
const work = mkdtempSync(join(tmpdir(), 'ql-tour-'));
const library = join(work, 'library');
make_library(library);

const open = await start_service(binary, { library, cwd: work });
const locked = await start_service(binary, { library, cwd: work, settings: { ACCESS_PASSWORD: 'tour-secret' } });
const browser = await launch_browser();
try {
  await first_load(open.base);
  await shots(open.base, locked.base);
} finally {
  await browser.close();
  await open.stop();
  await locked.stop();
  rmSync(work, { recursive: true, force: true });
}

// Requests and bytes until the page has settled, on a fresh context (empty cache).
async function first_load(base) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const finished = [];
  page.on('requestfinished', (request) => finished.push(request));
  await page.goto(`${base}/`, { waitUntil: 'networkidle' });
  await page.waitForTimeout(1000);
  let total = 0;
  const rows = [];
  for (const request of finished) {
    const sizes = await request.sizes();
    const bytes = sizes.responseBodySize + sizes.responseHeadersSize;
    total += bytes;
    rows.push(`  ${request.resourceType().padEnd(10)} ${String(bytes).padStart(7)}  ${decodeURI(request.url().replace(base, ''))}`);
  }
  console.log(`first load: ${finished.length} requests, ${total} bytes received (headers included)`);
  console.log(rows.join('\n'));
  await context.close();
}

async function shots(base, locked_base) {
  const desktop = { viewport: { width: 1280, height: 800 }, locale: 'zh-CN' };
  const context = await browser.newContext(desktop);
  const page = await context.newPage();
  await page.goto(`${base}/`);
  await page.locator('.card').first().waitFor();
  await page.waitForLoadState('networkidle');
  await page.screenshot({ path: join(out, 'desktop-grid.png') });
  await page.focus('.card-link >> nth=1');
  await page.keyboard.press('Tab');
  await page.screenshot({ path: join(out, 'desktop-keyboard-focus.png') });
  await page.fill('#q', '海边');
  await page.locator('.card mark').first().waitFor();
  await page.waitForLoadState('networkidle');
  await page.screenshot({ path: join(out, 'desktop-search.png') });
  await page.locator('.card-link').first().click();
  await page.locator('#viewer[open]').waitFor();
  await page.waitForFunction(() => document.getElementById('viewer-image').complete);
  await page.screenshot({ path: join(out, 'viewer.png') });
  await page.keyboard.press('Escape');
  await page.click('#stats-toggle');
  await page.locator('.stats-list').waitFor();
  await page.screenshot({ path: join(out, 'stats.png') });
  await context.close();

  const dark = await browser.newContext({ ...desktop, colorScheme: 'dark' });
  const dark_page = await dark.newPage();
  await dark_page.goto(`${base}/?fmt=png&page=2`);
  await dark_page.locator('.card').first().waitFor();
  await dark_page.waitForLoadState('networkidle');
  await dark_page.screenshot({ path: join(out, 'dark-grid.png') });
  await dark_page.locator('.card-link').nth(1).click();
  await dark_page.locator('#viewer[open]').waitFor();
  await dark_page.screenshot({ path: join(out, 'dark-viewer.png') });
  await dark.close();

  const phone = await browser.newContext({ locale: 'zh-CN', viewport: { width: 360, height: 740 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
  const phone_page = await phone.newPage();
  await phone_page.goto(`${base}/`);
  await phone_page.locator('.card').first().waitFor();
  await phone_page.waitForLoadState('networkidle');
  await phone_page.screenshot({ path: join(out, 'mobile-360.png') });
  await phone_page.click('#filters-panel summary');
  await phone_page.screenshot({ path: join(out, 'mobile-360-filters.png') });
  await phone_page.locator('.card-link').first().click();
  await phone_page.locator('#viewer[open]').waitFor();
  await phone_page.waitForFunction(() => document.getElementById('viewer-image').complete);
  await phone_page.screenshot({ path: join(out, 'mobile-360-viewer.png') });
  await phone.close();

  const login = await browser.newContext(desktop);
  const login_page = await login.newPage();
  await login_page.goto(`${locked_base}/`);
  await login_page.fill('#password', 'wrong');
  await login_page.press('#password', 'Enter');
  await login_page.locator('#login-error', { hasText: '密码错误' }).waitFor();
  await login_page.screenshot({ path: join(out, 'login.png') });
  await login.close();
  console.log(`screenshots in ${out}`);
}
