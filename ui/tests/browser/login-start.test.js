import { test } from 'node:test';
import assert from 'node:assert/strict';
import { allCalls, browser, openPage, reply, server, useBrowser } from './harness.js';

useBrowser();

const option = (page) => page.getByLabel('Start Screen ZARN when I log in', { exact: true });
const problem = (page) => page.locator('#login-start-problem');
const asked = async (page, name) => (await allCalls(page)).filter(([n]) => n === name);

test('the start-at-login box shows what the desktop answers and sends each click', async () => {
  const { page, errors, close } = await openPage(browser, server, {
    replies: { get_login_start: { value: { on: true } }, set_login_start: { value: { on: false } } },
  });
  await page.waitForFunction(() => document.getElementById('login-start').checked);
  assert.deepEqual(await asked(page, 'get_login_start'), [['get_login_start', {}]]);
  await option(page).click();
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'set_login_start'));
  assert.deepEqual(await asked(page, 'set_login_start'), [['set_login_start', { on: false }]]);
  assert.equal(await option(page).isChecked(), false);
  assert.equal(await problem(page).isVisible(), false);

  // The box shows what the desktop answers, not what was clicked.
  await reply(page, 'set_login_start', { value: { on: false } });
  await option(page).click();
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.name === 'set_login_start').length === 2);
  await page.waitForFunction(() => !document.getElementById('login-start').disabled);
  assert.deepEqual((await asked(page, 'set_login_start'))[1], ['set_login_start', { on: true }]);
  assert.equal(await option(page).isChecked(), false);

  // Shown again after a change made elsewhere.
  await reply(page, 'get_login_start', { value: { on: true } });
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await page.waitForFunction(() => document.getElementById('login-start').checked);
  assert.equal((await asked(page, 'get_login_start')).length, 2);
  assert.deepEqual(errors, []);
  await close();
});

test('a refused change says why and the box goes back', async () => {
  const { page, close } = await openPage(browser, server, {
    replies: {
      get_login_start: { value: { on: false } },
      set_login_start: { error: 'Could not turn on starting at login: Permission denied.' },
    },
  });
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'get_login_start'));
  await option(page).click();
  await problem(page).waitFor({ state: 'visible' });
  assert.equal(await problem(page).textContent(), 'Could not turn on starting at login: Permission denied.');
  assert.equal(await problem(page).getAttribute('role'), 'alert');
  assert.equal(await option(page).isChecked(), false);
  assert.equal(await option(page).isDisabled(), false);

  // A change that goes through clears the message.
  await reply(page, 'set_login_start', { value: { on: true } });
  await option(page).click();
  await problem(page).waitFor({ state: 'hidden' });
  assert.equal(await option(page).isChecked(), true);
  await close();
});

test('a desktop without the setting says so when the page loads', async () => {
  const { page, close } = await openPage(browser, server, {
    replies: { get_login_start: { error: 'Starting at login is not available on this desktop.' } },
  });
  await problem(page).waitFor({ state: 'visible' });
  assert.equal(await problem(page).textContent(), 'Starting at login is not available on this desktop.');
  assert.equal(await option(page).isChecked(), false);
  await close();
});
