// A library behind a password: the login form, a wrong and a right password, logout,
// and a lapsed session sending the browser back to the form.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { new_page, use_service } from './lib/fixture.mjs';

const PASSWORD = 'Sesam öffne dich';
const fixture = use_service({ ACCESS_PASSWORD: PASSWORD });

async function log_in(page, password) {
  await page.fill('#password', password);
  await page.press('#password', 'Enter');
}

test('a wrong password is refused, the right one opens the library, logout closes it', async () => {
  const { page, errors, close } = await new_page(fixture);
  try {
    await page.goto(`${fixture.base}/`);
    await page.locator('#login-form').waitFor();
    assert.equal(await page.locator('#library-view').isVisible(), false);

    await log_in(page, PASSWORD.toUpperCase());
    await page.locator('#login-error', { hasText: '密码错误' }).waitFor();
    assert.equal(await page.locator('#library-view').isVisible(), false);

    await log_in(page, PASSWORD);
    await page.locator('.card').first().waitFor();
    assert.equal(await page.locator('#login-view').isVisible(), false);
    assert.equal(await page.locator('#logout-button').isVisible(), true);

    await page.reload();
    await page.locator('.card').first().waitFor();

    await page.click('#logout-button');
    await page.locator('#login-form').waitFor();
    await page.reload();
    await page.locator('#login-form').waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('an address that guessed too often is told how long to wait', async () => {
  const { page, errors, close } = await new_page(fixture);
  try {
    await page.goto(`${fixture.base}/`);
    await page.locator('#login-form').waitFor();
    // The service's answer after ten wrong passwords from one address within a minute.
    await page.route('**/api/login', (route) => route.fulfill({
      status: 429,
      headers: { 'Retry-After': '30' },
      contentType: 'application/json',
      body: JSON.stringify({ code: 429, data: {}, message: '密码错误次数过多，请 30 秒后再试' }),
    }));
    await log_in(page, PASSWORD);
    await page.locator('#login-error', { hasText: '密码错误次数过多，请 30 秒后再试' }).waitFor();
    assert.equal(await page.locator('#library-view').isVisible(), false);
    assert.equal(await page.locator('#login-submit').isDisabled(), false, 'the form can be sent again');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a 401 answer from any call returns to the login form, and login brings the view back', async () => {
  const { page, close } = await new_page(fixture);
  try {
    await page.goto(`${fixture.base}/?q=cat`);
    // After the first results the page asks for the statistics once; let that pass first.
    const stats_checked = page.waitForResponse((r) => r.url().includes('/api/stats'));
    await log_in(page, PASSWORD);
    await page.locator('.card').first().waitFor();
    await stats_checked;
    // The session lapses behind the page's back (as after a restart of the service).
    await page.evaluate(() => fetch('/api/logout'));
    await page.click('#pager >> text=下一页');
    await page.locator('#login-form').waitFor();
    assert.equal(await page.locator('.card').count(), 0);

    await log_in(page, PASSWORD);
    await page.locator('.card').first().waitFor();
    assert.equal(await page.inputValue('#q'), 'cat', 'the view of the address is restored');
  } finally {
    await close();
  }
});

test('the login form fits a 360 px screen', async () => {
  const { page, close } = await new_page(fixture, { viewport: { width: 360, height: 640 }, isMobile: true });
  try {
    await page.goto(`${fixture.base}/`);
    await page.locator('#login-form').waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth), 0);
  } finally {
    await close();
  }
});
