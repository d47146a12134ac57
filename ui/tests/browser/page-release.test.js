import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, openPage, server, useBrowser } from './harness.js';

useBrowser();

const release = (page) => page.evaluate(() => window.__zarnRelease());

test('a page that replaces a released one opens the panels the old one had open', async () => {
  const { page, errors, close } = await openPage(browser, server, { kept: { shortcutsOpen: true, watermarkOpen: true } });
  for (const [panel, toggle, label] of [
    ['#shortcut-panel', '#shortcuts-toggle', 'Hide shortcuts'],
    ['#watermark-panel', '#watermark-toggle', 'Hide my watermark'],
  ]) {
    assert.equal(await page.locator(panel).isVisible(), true, panel);
    assert.equal((await page.locator(toggle).textContent()).trim(), label);
    assert.equal(await page.getAttribute(toggle, 'aria-expanded'), 'true');
  }
  assert.deepEqual((await release(page)).keep, { shortcutsOpen: true, watermarkOpen: true, scrollY: 0 });
  assert.deepEqual(errors, []);
  await close();
});

test('a typed watermark text holds the page until it is saved, and a refused one holds it on', async () => {
  const { page, close } = await openPage(browser, server, {
    replies: { set_watermark: { error: 'The watermark could not be saved.' } },
  });
  assert.deepEqual(await release(page), { keep: { shortcutsOpen: false, watermarkOpen: false, scrollY: 0 } });
  await page.click('#watermark-toggle');
  await page.fill('#watermark-text', 'Zarn');
  assert.deepEqual(await release(page), { wait: true }, 'typed, not yet saved');
  await page.waitForSelector('#watermark-problem:not([hidden])');
  assert.deepEqual(await release(page), { wait: true }, 'refused: the text is only in the page');
  await close();
});
