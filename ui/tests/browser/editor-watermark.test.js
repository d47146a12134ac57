import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, server, useBrowser } from './harness.js';
import { chooseTool, click, drag, exportedPixels, openEditor, pressDone, solidPng } from './editor-harness.js';

useBrowser();

const GREEN = [20, 200, 60];
const GREY = [128, 128, 128];
// The stamp's green over the grey picture, at 0.85 and at 0.2.
const STRONG = [36, 189, 70];
const FAINT = [106, 142, 114];
const stamp = solidPng(400, 124, GREEN);
// Shows a 1920 x 1080 picture at one screen pixel per picture pixel, options bar included.
const viewport = { width: 2020, height: 1300 };

const open = (options = {}) => openEditor(browser, server, { picture: solidPng(1920, 1080), stamp, viewport, ...options });
const pressed = (page) => page.$$eval('.options [aria-pressed="true"]', (buttons) => buttons.map((b) => b.textContent));
const near = (seen, expected) => seen.every((v, i) => Math.abs(v - expected[i]) <= 2);

async function expectPixels(page, cases, label) {
  const seen = await exportedPixels(page, cases.map(([x, y]) => [x, y]));
  cases.forEach(([x, y, expected], i) => assert.ok(near(seen[i], expected), `${label}: ${x},${y} is ${seen[i]}, expected ${expected}`));
}

// Inside the stamp near its corners and middle, and just outside it on the left and right.
const stampAt = (x, y) => [
  [x + 1, y + 1, STRONG], [x + 87, y + 27, STRONG], [x + 172, y + 52, STRONG],
  [x - 3, y + 27, GREY], [x + 177, y + 27, GREY],
];

test('the options bar: its texts, shown only with the watermark tool', async () => {
  const { page, close } = await open();
  assert.equal(await page.locator('.options').isVisible(), false);
  await chooseTool(page, 'Watermark');
  assert.equal(await page.locator('.options').isVisible(), true);
  const texts = await page.$$eval('.options > *', (nodes) => nodes.map((n) => [n.tagName, n.textContent]));
  assert.deepEqual(texts, [
    ['SPAN', 'Put it'],
    ['BUTTON', 'Top left'], ['BUTTON', 'Top right'], ['BUTTON', 'Bottom left'], ['BUTTON', 'Bottom right'], ['BUTTON', 'Repeated'],
    ['SPAN', 'or click on the picture.'],
    ['BUTTON', 'Remove watermark'],
  ]);
  await chooseTool(page, 'Box');
  assert.equal(await page.locator('.options').isVisible(), false);
  await close();
});

test('choosing the tool places the stamp bottom right; the corner buttons move it', async () => {
  const { page, close } = await open();
  await chooseTool(page, 'Watermark');
  assert.deepEqual(await pressed(page), ['Bottom right']);
  assert.equal(await page.locator('.remove-watermark').isEnabled(), true);
  await pressDone(page);
  await expectPixels(page, stampAt(1719, 999), 'at start');
  const cases = [
    ['Top left', 27, 27],
    ['Top right', 1719, 27],
    ['Bottom left', 27, 999],
    ['Bottom right', 1719, 999],
  ];
  for (const [button, x, y] of cases) {
    await page.click(`.options button:text-is("${button}")`);
    assert.deepEqual(await pressed(page), [button]);
    await pressDone(page);
    await expectPixels(page, stampAt(x, y), button);
  }
  await close();
});

test('repeated: faint rows of stamps, every second row shifted', async () => {
  const { page, close } = await open();
  await chooseTool(page, 'Watermark');
  await page.click('.options button:text-is("Repeated")');
  assert.deepEqual(await pressed(page), ['Repeated']);
  await pressDone(page);
  await expectPixels(page, [
    [28, 28, FAINT], [114, 54, FAINT], [429, 54, FAINT], [1917 + 1, 28, FAINT], // first row: x 27, 342, ... 1917
    [10, 216, FAINT], [271, 216, FAINT], [1759 + 87, 216, FAINT], // second row: x -131, 184, ... 1759
    [114, 999 + 27, FAINT], // seventh row at y 999
    [211, 54, GREY], [114, 100, GREY], [114, 160, GREY], [60, 216, GREY],
  ], 'repeated');
  await close();
});

test('a click or a drag places the stamp freely, centred on the pointer and inside the picture', async () => {
  const { page, close } = await open();
  await chooseTool(page, 'Watermark');
  await click(page, 0, 0);
  assert.deepEqual(await pressed(page), []);
  await pressDone(page);
  await expectPixels(page, [...stampAt(0, 0).filter(([x]) => x >= 0), [1719 + 87, 999 + 27, GREY]], 'click at the corner');

  await drag(page, [[500, 500], [650, 550], [800, 600]]);
  await pressDone(page);
  await expectPixels(page, [...stampAt(713, 573), [500, 500, GREY], [87, 27, GREY]], 'dragged');
  await close();
});

test('the Select tool only moves the watermark, freely; Undo then takes it away', async () => {
  const { page, close } = await open();
  await chooseTool(page, 'Watermark');
  await chooseTool(page, 'Select');
  // bottom-right is at (1719, 999), 174 x 54: moved 300 left and 100 up by its middle
  await drag(page, [[1806, 1026], [1600, 980], [1506, 926]]);
  await pressDone(page);
  await expectPixels(page, [...stampAt(1419, 899), [1806, 1026, GREY]], 'moved');
  await page.click('#undo');
  await pressDone(page);
  await expectPixels(page, [[1806, 1026, GREY], [1506, 926, GREY]], 'undone');
  await page.click('#redo');
  await click(page, 1506, 926);
  await page.keyboard.press('Delete');
  await page.keyboard.press('Shift+ArrowLeft');
  await pressDone(page);
  await expectPixels(page, stampAt(1409, 899), 'nudged, not deleted');
  await close();
});

test('the last named placement is remembered for the next edit; a free one is not', async () => {
  const first = await open();
  await chooseTool(first.page, 'Watermark');
  await first.page.click('.options button:text-is("Repeated")');
  await first.page.click('#cancel');
  const context = first.context;

  const second = await open({ context });
  await chooseTool(second.page, 'Watermark');
  assert.deepEqual(await pressed(second.page), ['Repeated']);
  await pressDone(second.page);
  await expectPixels(second.page, [[114, 54, FAINT], [211, 54, GREY]], 'second edit');
  await drag(second.page, [[900, 500], [1000, 600]]);
  assert.deepEqual(await pressed(second.page), []);
  await second.close();

  const third = await open({ context });
  await chooseTool(third.page, 'Watermark');
  assert.deepEqual(await pressed(third.page), ['Repeated']);
  assert.equal(await third.page.evaluate(() => localStorage.getItem('zarn.watermark.place')), 'repeated');
  await third.close();
  await first.close();
});

test('a trim moves a corner placement to the trimmed picture\'s corner', async () => {
  const { page, close } = await open();
  await chooseTool(page, 'Watermark');
  await page.click('.options button:text-is("Bottom left")');
  await chooseTool(page, 'Trim');
  await drag(page, [[100, 100], [1100, 700]]);
  const exported = await pressDone(page);
  assert.deepEqual([exported.width, exported.height], [1000, 600]);
  // 1000 x 600: the stamp is 97 x 30 with a margin of 15, its corner at 15, 555
  await expectPixels(page, [[16, 556, STRONG], [63, 570, STRONG], [110, 583, STRONG], [12, 570, GREY], [115, 570, GREY], [63, 552, GREY]], 'trimmed');
  await close();
});

test('undo right after a placement, and Remove watermark, take the watermark away', async () => {
  const { page, close } = await open();
  await chooseTool(page, 'Watermark');
  await page.click('.options button:text-is("Top left")');
  await page.click('#undo');
  assert.deepEqual(await pressed(page), []);
  assert.equal(await page.locator('.remove-watermark').isDisabled(), true);
  assert.equal(await page.locator('#undo').isDisabled(), true);
  await pressDone(page);
  await expectPixels(page, [[114, 54, GREY], [1806, 1026, GREY]], 'after undo');

  await page.click('.options button:text-is("Top right")');
  await page.click('.remove-watermark');
  assert.equal(await page.locator('.remove-watermark').isDisabled(), true);
  await pressDone(page);
  await expectPixels(page, [[1806, 54, GREY]], 'removed');
  await close();
});

test('the watermark lies above every shape, made before or after it, and is never pixelated', async () => {
  const { page, close } = await open();
  await chooseTool(page, 'Watermark');
  await chooseTool(page, 'Box');
  await drag(page, [[1760, 900], [1900, 1060]]); // its left edge runs under the stamp at x 1760
  await chooseTool(page, 'Blur');
  await drag(page, [[1600, 950], [1740, 1080]]); // blocks of 35: x 1705 to 1739 is grey only
  await pressDone(page);
  const STAMP_OVER_PINK = [52, 178, 68];
  await expectPixels(page, [
    [1722, 1010, STRONG], [1738, 1040, STRONG], [1760, 1026, STAMP_OVER_PINK], [1760, 1058, [230, 51, 110]],
  ], 'over blur and box');
  await close();
});

test('without a stamp the tool is refused with the hint, until another tool is chosen', async () => {
  const { page, close } = await openEditor(browser, server, { picture: solidPng(600, 400) });
  await chooseTool(page, 'Pen');
  await chooseTool(page, 'Watermark');
  assert.equal(await page.locator('#problem').isVisible(), true);
  assert.equal(await page.textContent('#problem'), 'Set up your watermark first: in the Screen ZARN window, click My watermark.');
  assert.equal(await page.$eval('[aria-label="Tool"] [aria-checked="true"]', (b) => b.textContent), 'Pen');
  assert.equal(await page.locator('.options').isVisible(), false);
  await chooseTool(page, 'Box');
  assert.equal(await page.locator('#problem').isVisible(), false);
  await close();
});
