import { test } from 'node:test';
import assert from 'node:assert/strict';
import { allCalls, browser, openPage, server, useBrowser } from './harness.js';

useBrowser();

const visible = (page, selector) => page.locator(selector).isVisible();
const text = (page, selector) => page.locator(selector).textContent();
const saves = async (page) => (await allCalls(page)).filter(([name]) => name === 'set_watermark').map(([, args]) => args);

// A 4 × 2 red PNG.
const RED_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAQAAAACCAYAAAB/qH1jAAAAEklEQVR4nGP4z8DwHxkzoAsAAA8hD/EEN8afAAAAAElFTkSuQmCC',
  'base64',
);

async function openPanel(options) {
  const opened = await openPage(browser, server, options);
  await opened.page.click('#watermark-toggle');
  return opened;
}

test('the toggle opens the panel with its texts; empty, it shows the hint', async () => {
  const { page, errors, close } = await openPage(browser, server);
  assert.equal(await text(page, '#watermark-toggle'), 'My watermark');
  assert.equal(await page.getAttribute('#watermark-toggle', 'aria-expanded'), 'false');
  assert.equal(await page.getAttribute('#watermark-toggle', 'aria-controls'), 'watermark-panel');
  assert.equal(await visible(page, '#watermark-panel'), false);
  await page.click('#watermark-toggle');
  assert.equal(await text(page, '#watermark-toggle'), 'Hide my watermark');
  assert.equal(await page.getAttribute('#watermark-toggle', 'aria-expanded'), 'true');
  assert.equal(await page.getAttribute('#watermark-text', 'placeholder'), 'Your name, company or website');
  assert.equal(await page.getAttribute('#watermark-text', 'maxlength'), '80');
  assert.equal(await page.getAttribute('#logo-file', 'accept'), 'image/png,image/jpeg');
  assert.equal(await text(page, '#logo-choose'), 'Choose a logo…');
  assert.equal(await visible(page, '#logo-remove'), false);
  assert.equal(await visible(page, '#watermark-preview'), false);
  assert.equal(await text(page, '#watermark-empty'), 'Type some text or choose a logo to see your watermark.');
  assert.ok(await page.getByText('To put it on a screenshot, use Capture & annotate and click Watermark in the editor.').isVisible());
  assert.deepEqual((await allCalls(page)).map(([name]) => name), ['get_watermark', 'get_login_start', 'get_view']);
  await page.click('#watermark-toggle');
  assert.equal(await text(page, '#watermark-toggle'), 'My watermark');
  assert.deepEqual(errors, []);
  await close();
});

test('stamp layouts and a drawn text stamp in the browser', async () => {
  const { page, close } = await openPage(browser, server);
  const result = await page.evaluate(async () => {
    const { stampLayout, drawStamp, previewPlacement } = await import('/stamp.js');
    const stamp = drawStamp('Zarn', null);
    const ctx = stamp.getContext('2d');
    const middle = ctx.getImageData(0, 62, stamp.width, 1).data;
    let white = 0;
    for (let i = 0; i < middle.length; i += 4) if (middle[i] === 255 && middle[i + 1] === 255 && middle[i + 2] === 255 && middle[i + 3] === 255) white += 1;
    const probe = document.createElement('canvas').getContext('2d');
    probe.font = '600 64px system-ui, -apple-system, "Segoe UI", sans-serif';
    return {
      layouts: [stampLayout(0, 200, 100), stampLayout(0, 1000, 50), stampLayout(0, 0, 0)],
      preview: previewPlacement(300, 124),
      size: [stamp.width, stamp.height],
      expectedWidth: Math.ceil(probe.measureText('Zarn').width) + 28,
      white,
      corner: [...ctx.getImageData(0, 0, 1, 1).data],
      none: drawStamp('', null),
    };
  });
  assert.deepEqual(result.layouts, [
    { width: 220, height: 124, logo: { x: 14, y: 14, width: 192, height: 96 }, text: null },
    { width: 508, height: 124, logo: { x: 14, y: 50, width: 480, height: 24 }, text: null },
    null,
  ]);
  assert.deepEqual(result.preview, { scale: 0.5, width: 150, height: 62, x: 245, y: 44 });
  assert.deepEqual(result.size, [result.expectedWidth, 124]);
  assert.ok(result.white > 10, `white text pixels on the middle line: ${result.white}`);
  assert.deepEqual(result.corner, [0, 0, 0, 0], 'the ground is transparent');
  assert.equal(result.none, null);
  await close();
});

test('five quick keystrokes send one save 350 ms after the last', async () => {
  const { page, close } = await openPanel({ clock: true });
  await page.clock.pauseAt(Date.now() + 60_000);
  await page.locator('#watermark-text').pressSequentially('Zarn!');
  assert.ok(await visible(page, '#watermark-preview'), 'the preview follows the typing at once');
  assert.equal(await visible(page, '#watermark-empty'), false);
  await page.clock.runFor(349);
  assert.deepEqual(await saves(page), []);
  await page.clock.runFor(1);
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'set_watermark'));
  const sent = await saves(page);
  assert.equal(sent.length, 1);
  assert.equal(sent[0].text, 'Zarn!');
  assert.equal(sent[0].logo, null);
  assert.ok(sent[0].stamp.startsWith('iVBORw0KGgo'), 'a PNG in base64 without the data URL prefix');
  await close();
});

test('a GIF is refused; the same PNG chosen twice is read and saved twice', async () => {
  const { page, close } = await openPanel();
  await page.setInputFiles('#logo-file', { name: 'anim.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a') });
  assert.equal(await text(page, '#watermark-problem'), 'Please choose a PNG or JPEG picture.');
  assert.ok(await visible(page, '#watermark-problem'));
  assert.deepEqual(await saves(page), []);

  for (let round = 1; round <= 2; round += 1) {
    await page.setInputFiles('#logo-file', { name: 'logo.png', mimeType: 'image/png', buffer: RED_PNG });
    await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.name === 'set_watermark').length === n, round);
  }
  const sent = await saves(page);
  assert.equal(sent[0].logo, `data:image/png;base64,${RED_PNG.toString('base64')}`);
  assert.deepEqual(sent[1], sent[0]);
  assert.equal(await visible(page, '#watermark-problem'), false);
  assert.equal(await text(page, '#logo-choose'), 'Change logo…');
  assert.ok(await visible(page, '#logo-remove'));
  await page.click('#logo-remove');
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.name === 'set_watermark').length === 3);
  assert.deepEqual((await saves(page))[2], { text: '', logo: null, stamp: null });
  assert.equal(await text(page, '#logo-choose'), 'Choose a logo…');
  await close();
});

test('the stored design is loaded without a save; a refused save shows its text', async () => {
  const refusal = 'Saved on this computer, but not with your account: please sign in again.';
  const { page, close } = await openPanel({
    replies: { get_watermark: { value: { text: 'Stored', logo: null } }, set_watermark: { error: refusal } },
  });
  await page.waitForFunction(() => document.getElementById('watermark-text').value === 'Stored');
  assert.ok(await visible(page, '#watermark-preview'));
  assert.deepEqual(await saves(page), []);
  await page.setInputFiles('#logo-file', { name: 'logo.png', mimeType: 'image/png', buffer: RED_PNG });
  await page.waitForFunction(() => !document.getElementById('watermark-problem').hidden);
  assert.equal(await text(page, '#watermark-problem'), refusal);
  assert.equal((await saves(page))[0].text, 'Stored');
  await close();
});
