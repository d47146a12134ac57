import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { browser, defaultView, entry, openPage, resultsDir, server, useBrowser } from './harness.js';

useBrowser();
before(() => mkdir(resultsDir, { recursive: true }));

function busyView() {
  return defaultView({
    areaShortcutOk: false,
    notice: { kind: 'info', text: 'Link copied. Paste it anywhere to share the screenshot.' },
    uploading: true,
    account: { state: 'signedIn', email: 'ann@example.com', problem: null },
    history: [entry(3, server, { video: true, width: 1920, height: 1080 }), entry(2, server), entry(1, server)],
  });
}

const style = (page, selector, property) =>
  page.locator(selector).first().evaluate((node, p) => getComputedStyle(node)[p], property);

test('light and dark palettes follow the system setting', async () => {
  const palettes = [
    ['light', 'rgb(246, 246, 247)', 'rgb(255, 255, 255)', 'rgb(23, 23, 26)', 'rgb(91, 75, 255)'],
    ['dark', 'rgb(24, 24, 27)', 'rgb(34, 34, 38)', 'rgb(242, 242, 244)', 'rgb(130, 117, 255)'],
  ];
  for (const [colorScheme, bg, panel, text, accent] of palettes) {
    const { page, close } = await openPage(browser, server, { view: busyView(), colorScheme });
    await page.waitForFunction(() => [...document.querySelectorAll('#history img')].every((i) => i.complete));
    assert.equal(await style(page, 'body', 'backgroundColor'), bg, colorScheme);
    assert.equal(await style(page, '.item', 'backgroundColor'), panel, colorScheme);
    assert.equal(await style(page, 'body', 'color'), text, colorScheme);
    assert.equal(await style(page, '#capture-area', 'backgroundColor'), accent, colorScheme);
    assert.equal(await style(page, 'body', 'fontSize'), '14px');
    assert.equal(await style(page, '.item', 'borderRadius'), '10px');
    assert.equal(await style(page, '.thumb img', 'objectFit'), 'cover');
    assert.equal(await style(page, '.thumb img', 'width'), '72px');
    await page.screenshot({ path: join(resultsDir, `main-${colorScheme}.png`), fullPage: true });
    await page.click('#shortcuts-toggle');
    await page.click('.shortcut-row[data-action="full"] .change');
    await page.waitForSelector('.shortcut-row.listening');
    await page.screenshot({ path: join(resultsDir, `main-${colorScheme}-shortcuts.png`), fullPage: true });
    await close();
  }
});

test('the remove button shows only on hover or keyboard focus', async () => {
  const { page, close } = await openPage(browser, server, { view: busyView() });
  const remove = '#history > li:first-child .remove';
  assert.equal(await style(page, remove, 'opacity'), '0');
  await page.hover('#history > li:first-child');
  assert.equal(await style(page, remove, 'opacity'), '1');
  await page.mouse.move(0, 0);
  await page.focus('#history > li:last-child .links button:last-child');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'remove');
  assert.equal(await style(page, '#history > li:last-child .remove', 'opacity'), '1');
  await close();
});

test('the toast hides 1400 ms after the latest text', async () => {
  const { page, close } = await openPage(browser, server, {
    view: busyView(),
    replies: { copy_link: { value: null } },
    clock: true,
  });
  // a paused clock moves only by runFor, so no real time leaks into the measurement
  await page.clock.pauseAt(Date.now() + 60_000);
  const copy = page.getByText('Copy link');
  await copy.first().click();
  await page.waitForSelector('#toast.shown');
  await page.clock.runFor(1000);
  await copy.last().click();
  await page.clock.runFor(1399);
  assert.equal(await page.locator('#toast.shown').count(), 1);
  await page.clock.runFor(1);
  assert.equal(await page.locator('#toast.shown').count(), 0);
  await close();
});
