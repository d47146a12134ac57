import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { mkdir } from 'node:fs/promises';
import { browser, resultsDir, server, useBrowser } from './harness.js';
import { chooseTool, drag, openEditor, pressDone, solidPng } from './editor-harness.js';

useBrowser();

const calls = (page) => page.evaluate(() => window.__fake.calls.map((c) => c.name));
const style = (page, selector, property) =>
  page.locator(selector).first().evaluate((node, p) => getComputedStyle(node)[p], property);

test('the toolbar: tools with their tooltips, colours, Undo, Cancel and Done', async () => {
  const { page, errors, close } = await openEditor(browser, server, { picture: solidPng(300, 200) });
  const tools = await page.$$eval('[role="radiogroup"][aria-label="Tool"] [role="radio"]',
    (buttons) => buttons.map((b) => [b.textContent, b.title, b.getAttribute('aria-checked')]));
  assert.deepEqual(tools, [
    ['Select', 'Select: pick a shape to move, resize or delete it (V)', 'false'],
    ['Arrow', 'Arrow: drag from tail to tip (A)', 'true'],
    ['Box', 'Box: drag a frame around something (B)', 'false'],
    ['Ellipse', 'Ellipse: drag an oval around something (E)', 'false'],
    ['Number', 'Number: click to mark the next step (N)', 'false'],
    ['Text', 'Text: click where it should go, then type (T)', 'false'],
    ['Pen', 'Pen: draw freely (P)', 'false'],
    ['Highlight', 'Highlighter: see-through marker (H)', 'false'],
    ['Blur', 'Blur: drag over what should be unreadable (U)', 'false'],
    ['Trim', 'Trim: drag over the part to keep (C)', 'false'],
    ['Watermark', 'Watermark: put your own text or logo on the picture (W)', 'false'],
  ]);
  const colours = await page.$$eval('[role="radiogroup"][aria-label="Colour"] [role="radio"]',
    (buttons) => buttons.map((b) => [b.title, getComputedStyle(b).backgroundColor, b.getAttribute('aria-checked')]));
  assert.deepEqual(colours, [
    ['#e6336e', 'rgb(230, 51, 110)', 'true'],
    ['#ff8000', 'rgb(255, 128, 0)', 'false'],
    ['#ffd60a', 'rgb(255, 214, 10)', 'false'],
    ['#01a4a6', 'rgb(1, 164, 166)', 'false'],
    ['#5b4bff', 'rgb(91, 75, 255)', 'false'],
    ['#17171a', 'rgb(23, 23, 26)', 'false'],
    ['#ffffff', 'rgb(255, 255, 255)', 'false'],
  ]);
  assert.equal(await page.textContent('#undo'), 'Undo');
  assert.equal(await page.getAttribute('#undo', 'title'), 'Undo the last step');
  assert.equal(await page.locator('#undo').isDisabled(), true);
  assert.equal(await page.textContent('#redo'), 'Redo');
  assert.equal(await page.getAttribute('#redo', 'title'), 'Redo the last undone step (Ctrl+Y)');
  assert.equal(await page.locator('#redo').isDisabled(), true);
  const thicknesses = await page.$$eval('[role="radiogroup"][aria-label="Thickness"] [role="radio"]',
    (buttons) => buttons.map((b) => [b.getAttribute('aria-label'), b.getAttribute('aria-checked')]));
  assert.deepEqual(thicknesses, [['Thin', 'false'], ['Medium', 'true'], ['Thick', 'false']]);
  assert.equal(await page.textContent('#cancel'), 'Cancel');
  assert.equal(await page.textContent('#done'), 'Done – copy link');
  assert.equal(await page.locator('#text-input').isVisible(), false);
  assert.equal(await page.locator('#problem').isVisible(), false);
  assert.equal(await page.getAttribute('#problem', 'role'), 'alert');
  assert.equal(await style(page, '#canvas', 'cursor'), 'crosshair');
  assert.deepEqual(await calls(page), ['editor_picture', 'watermark_stamp']);

  await page.click('[title="#01a4a6"]');
  const checked = await page.$$eval('[aria-label="Colour"] [aria-checked="true"]', (b) => b.map((x) => x.title));
  assert.deepEqual(checked, ['#01a4a6']);
  await chooseTool(page, 'Pen');
  assert.deepEqual(await page.$$eval('[aria-label="Tool"] [aria-checked="true"]', (b) => b.map((x) => x.textContent)), ['Pen']);
  assert.deepEqual(errors, []);
  await close();
});

test('at the smallest window every toolbar button is inside it', async () => {
  for (const viewport of [{ width: 640, height: 420 }, { width: 1100, height: 760 }]) {
    const { page, close } = await openEditor(browser, server, { picture: solidPng(300, 200), viewport });
    const outside = await page.$$eval('#toolbar button', (buttons) => buttons
      .filter((b) => { const r = b.getBoundingClientRect(); return r.left < 0 || r.right > window.innerWidth; })
      .map((b) => b.textContent || b.title));
    assert.deepEqual(outside, [], `${viewport.width} px`);
    await close();
  }
});

test('light and dark palettes follow the system setting', async () => {
  await mkdir(resultsDir, { recursive: true });
  const palettes = [
    ['light', 'rgb(233, 233, 236)', 'rgb(255, 255, 255)', 'rgb(23, 23, 26)', 'rgb(91, 75, 255)'],
    ['dark', 'rgb(17, 17, 19)', 'rgb(34, 34, 38)', 'rgb(242, 242, 244)', 'rgb(130, 117, 255)'],
  ];
  for (const [colorScheme, background, panel, text, accent] of palettes) {
    const { page, close } = await openEditor(browser, server, { picture: solidPng(600, 400), colorScheme });
    assert.equal(await style(page, 'body', 'backgroundColor'), background, colorScheme);
    assert.equal(await style(page, '#toolbar', 'backgroundColor'), panel, colorScheme);
    assert.equal(await style(page, 'body', 'color'), text, colorScheme);
    assert.equal(await style(page, '[aria-checked="true"].tool', 'color'), accent, colorScheme);
    assert.equal(await style(page, '#done', 'backgroundColor'), accent, colorScheme);
    assert.equal(await style(page, '#canvas', 'backgroundColor'), 'rgb(255, 255, 255)');
    assert.equal(await style(page, '.swatch', 'width'), '20px');
    assert.equal(await style(page, '.swatch', 'borderRadius'), '50%');
    await chooseTool(page, 'Watermark');
    await page.screenshot({ path: join(resultsDir, `editor-${colorScheme}.png`) });
    await close();
  }
});

test('a start-up failure is the page\'s only content, shown as text', async () => {
  const cases = [
    [{ editor_picture: { error: 'There is no capture to annotate.' } }, 'There is no capture to annotate.'],
    [{ editor_picture: { error: '<b>broken</b>' } }, '<b>broken</b>'],
    [{ editor_picture: { bytes: Buffer.from('this is not a picture').toString('base64') } }, null],
  ];
  for (const [replies, message] of cases) {
    const { page, close } = await openEditor(browser, server, { picture: solidPng(10, 10), replies });
    const content = await page.evaluate(() => ({
      elements: document.body.querySelectorAll('*').length,
      text: document.body.textContent,
      canvas: document.getElementById('canvas') !== null,
    }));
    assert.equal(content.elements, 1);
    assert.equal(content.canvas, false);
    if (message) assert.equal(content.text, message);
    else assert.ok(content.text.length > 10, `a decoding failure says something: "${content.text}"`);
    await close();
  }
});

test('Done hands the PNG over as raw bytes; a failure shows in the bubble and Done works again', async () => {
  const replies = { editor_done: { error: 'The picture did not arrive.' } };
  const { page, close } = await openEditor(browser, server, { picture: solidPng(300, 200), replies });
  const exported = await pressDone(page);
  assert.deepEqual(exported.signature, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(exported.isBuffer, true);
  assert.deepEqual([exported.width, exported.height], [300, 200]);
  await page.waitForSelector('#problem:not([hidden])');
  assert.equal(await page.textContent('#problem'), 'The picture did not arrive.');
  assert.equal(await page.locator('#done').isEnabled(), true);

  // the next Done hides the old problem first
  await page.evaluate(() => { window.__fake.replies.editor_done = { value: null }; });
  await pressDone(page);
  assert.equal(await page.locator('#problem').isVisible(), false);
  await close();
});

test('Done is disabled while editor_done is on its way', async () => {
  const { page, close } = await openEditor(browser, server, { picture: solidPng(300, 200), replies: { editor_done: { hold: true } } });
  await page.click('#done');
  await page.waitForFunction(() => window.__fake.held.length === 1);
  assert.equal(await page.locator('#done').isDisabled(), true);
  await page.evaluate(() => window.__fake.held[0].resolve(null));
  await page.waitForSelector('#done:not([disabled])');
  await close();
});

test('Cancel calls editor_cancelled; its failure shows in the bubble', async () => {
  const { page, close } = await openEditor(browser, server, { picture: solidPng(300, 200) });
  await drag(page, [[10, 10], [100, 100]]);
  await page.click('#cancel');
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'editor_cancelled'));
  assert.deepEqual(await calls(page), ['editor_picture', 'watermark_stamp', 'editor_cancelled']);
  await page.evaluate(() => { window.__fake.replies.editor_cancelled = { error: 'The editor is gone.' }; });
  await page.click('#cancel');
  await page.waitForSelector('#problem:not([hidden])');
  assert.equal(await page.textContent('#problem'), 'The editor is gone.');
  await close();
});

// Every swatch, the black one on the dark toolbar and the white one on the
// light one above all, has an edge of at least 3:1 against the toolbar.
test('each colour swatch stands out from the toolbar in both palettes', async () => {
  for (const colorScheme of ['light', 'dark']) {
    const { page, close } = await openEditor(browser, server, { picture: solidPng(300, 200), colorScheme });
    const ratios = await page.$$eval('[role="radiogroup"][aria-label="Colour"] [role="radio"]', (swatches) => {
      const rgb = (value) => value.match(/[\d.]+/g).slice(0, 3).map(Number);
      const luminance = (colour) => {
        const [r, g, b] = rgb(colour).map((v) => {
          const c = v / 255;
          return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      // The first ancestor with a ground of its own is the toolbar's.
      const groundOf = (node) => {
        for (let n = node.parentElement; n; n = n.parentElement) {
          const bg = getComputedStyle(n).backgroundColor;
          if (!/rgba\(.*, 0\)$/.test(bg) && bg !== 'transparent') return bg;
        }
        return 'rgb(255, 255, 255)';
      };
      return swatches.map((s) => {
        const [light, dark] = [luminance(getComputedStyle(s).borderTopColor), luminance(groundOf(s))].sort((x, y) => y - x);
        return [s.title, Number(((light + 0.05) / (dark + 0.05)).toFixed(2))];
      });
    });
    for (const [title, ratio] of ratios) assert.ok(ratio >= 3, `${colorScheme}: ${title} edge ${ratio}:1`);
    await close();
  }
});
