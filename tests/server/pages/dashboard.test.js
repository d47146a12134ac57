// The dashboard in Debian's Chromium, on a phone's width and a desktop's:
// the list, withdrawing, the expiry setting and deleting the account, all
// with plain forms (the pages run no scripts).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { accessSync, constants } from 'node:fs';
import { delimiter, join } from 'node:path';
import { chromium } from 'playwright-core';
import { startService } from './fixture.js';

function chromiumPath() {
  if (process.env.ZARN_CHROMIUM) return process.env.ZARN_CHROMIUM;
  for (const folder of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      try {
        accessSync(join(folder, name), constants.X_OK);
        return join(folder, name);
      } catch {
        // not in this folder
      }
    }
  }
  throw new Error('no chromium on PATH');
}

let service;
let browser;
before(async () => {
  [service, browser] = await Promise.all([
    startService(),
    chromium.launch({
      executablePath: chromiumPath(),
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    }),
  ]);
});
after(async () => {
  await browser?.close();
  await service?.stop();
});

async function signedIn(width) {
  const context = await browser.newContext({ viewport: { width, height: 800 } });
  const page = await context.newPage();
  await page.goto(`${service.base}/dashboard`);
  await page.fill('#email', service.email);
  await page.fill('#password', service.password);
  await page.click('button[type=submit]');
  await page.waitForSelector('h1:text("Your captures")');
  return page;
}

const status = async (url) => (await fetch(url)).status;

// Every piece of text against the background it sits on, WCAG's ratio.
function lowContrastTexts(page) {
  return page.evaluate(() => {
    const channel = (c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
    const luminance = ([r, g, b]) => 0.2126 * channel(r / 255) + 0.7152 * channel(g / 255) + 0.0722 * channel(b / 255);
    const rgba = (text) => text.match(/[\d.]+/g).map(Number);
    const background = (element) => {
      for (let e = element; e; e = e.parentElement) {
        const color = rgba(getComputedStyle(e).backgroundColor);
        if (color.length < 4 || color[3] > 0) return color;
      }
      return [255, 255, 255];
    };
    const low = [];
    for (const element of document.querySelectorAll('body *')) {
      const own = [...element.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
      if (!own || element.closest('option')) continue;
      const [a, b] = [luminance(rgba(getComputedStyle(element).color)), luminance(background(element))];
      const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      if (ratio < 4.5) low.push(`${element.tagName} "${element.textContent.trim().slice(0, 30)}" ${ratio.toFixed(2)}`);
    }
    return low;
  });
}

for (const [width, index] of [[360, 2], [1280, 3]]) {
  test(`at ${width} px: the list, withdrawing one capture and the expiry setting`, async () => {
    const page = await signedIn(width);
    const items = page.locator('li.capture');
    assert.equal(await items.count(), service.captures.length - (width === 360 ? 0 : 1));
    // The newest first, each with its thumbnail loaded, nothing wider than the window.
    const newest = service.captures.at(-1);
    assert.equal(await items.first().locator('input[name=capture]').getAttribute('value'), newest.id);
    // In bucket mode each thumbnail is a redirect to the bucket: give a busy machine time for them.
    const loaded = await page
      .waitForFunction(
        () => [...document.querySelectorAll('li.capture img')].every((i) => i.complete && i.naturalWidth > 0),
        null,
        { timeout: 15000 },
      )
      .then(() => true, () => false);
    assert.ok(loaded, 'a thumbnail did not load');
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} px wider than the window`);
    assert.deepEqual(await lowContrastTexts(page), []);

    const chosen = service.captures[index];
    assert.equal(await status(chosen.page), 200);
    await page.check(`input[value="${chosen.id}"]`);
    await page.click('button[value=withdraw]');
    await page.waitForSelector('h1:text("Withdraw 1 capture?")');
    assert.equal(await status(chosen.page), 200, 'withdrawn before it was confirmed');
    await page.click('button.destroy');
    await page.waitForSelector('.notice');
    assert.equal(await status(chosen.page), 404);
    assert.equal(await status(`${chosen.page}.png`), 404);
    assert.equal(await page.locator(`input[value="${chosen.id}"]`).count(), 0);

    await page.selectOption('#lifetime', width === 360 ? '7d' : 'never');
    await page.click('form.settings button');
    await page.waitForSelector('.notice:text("Saved")');
    assert.equal(await page.locator('#lifetime').inputValue(), width === 360 ? '7d' : 'never');
    await page.context().close();
  });
}

test('at 360 px: deleting the account takes every capture and file', async () => {
  const page = await signedIn(360);
  await page.click('form.danger button');
  await page.waitForSelector('h1:text("Delete your account?")');
  await page.click('button.destroy');
  await page.waitForSelector('h1:text("Your account was deleted")');
  for (const capture of service.captures) {
    assert.equal(await status(capture.page), 404, capture.page);
    assert.equal(await service.filesLeft(capture.id), false, `files of ${capture.id} are left`);
  }
  await page.goto(`${service.base}/dashboard`);
  assert.equal(await page.locator('#email').count(), 1, 'still signed in');
  await page.context().close();
});
