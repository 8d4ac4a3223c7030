// One running service over a fresh generated library and one browser, per test file;
// files replaces the usual library (see make_library).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { launch_browser } from './browser.mjs';
import { make_library } from './library.mjs';
import { start_service } from './server.mjs';

export function use_service(settings = {}, { files } = {}) {
  const fixture = {};
  before(async () => {
    const binary = process.env.QL_BINARY;
    if (!binary) throw new Error('QL_BINARY must name the quartzLens binary (tests/browser/run.sh sets it)');
    fixture.work = mkdtempSync(join(tmpdir(), 'ql-browser-'));
    fixture.library = join(fixture.work, 'library');
    fixture.records = make_library(fixture.library, files);
    fixture.service = await start_service(binary, { library: fixture.library, cwd: fixture.work, settings });
    fixture.base = fixture.service.base;
    fixture.browser = await launch_browser();
  });
  after(async () => {
    await fixture.browser?.close();
    await fixture.service?.stop();
    if (fixture.work) rmSync(fixture.work, { recursive: true, force: true });
  });
  return fixture;
}

// A page in a context of its own (own cookies), closed with the returned function.
export async function new_page(fixture, options = {}) {
  const context = await fixture.browser.newContext({ viewport: { width: 1280, height: 800 }, ...options });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  return { page, context, errors, close: () => context.close() };
}

export async function card_names(page) {
  return page.locator('.card .card-name').allInnerTexts();
}

export function search_params(page) {
  return new URL(page.url()).searchParams;
}
