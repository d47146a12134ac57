import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, server, useBrowser } from './harness.js';
import { chooseTool, drag, exportedPixels, onCanvas, openEditor, pngOf, pressDone, solidPng, stepsExist } from './editor-harness.js';

useBrowser();

const PINK = [230, 51, 110];
// Red is x and green is y, so an exported pixel tells which picture pixel it shows.
const where = () => pngOf(250, 200, (x, y) => [x, y, 0]);

async function exportedView(page) {
  const { width, height } = await pressDone(page);
  const [first, last] = await exportedPixels(page, [[0, 0], [width - 1, height - 1]]);
  return { width, height, first: first.slice(0, 2), last: last.slice(0, 2) };
}

test('trims are clamped into the view of their time, nest, and come undone one by one', async () => {
  const { page, close } = await openEditor(browser, server, { picture: where() });
  await chooseTool(page, 'Box');
  await drag(page, [[110, 130], [140, 150]]);
  await chooseTool(page, 'Trim');

  // dragged out past the picture's bottom-right corner
  await drag(page, [[100, 120], [200, 170], [330, 260]]);
  assert.deepEqual(await exportedView(page), { width: 150, height: 80, first: [100, 120], last: [249, 199] });
  // the box kept its place on the picture: its left edge is now at x 10
  assert.deepEqual((await exportedPixels(page, [[10, 20]]))[0], PINK);

  // inside the trimmed view, dragged out past its top-left corner
  await drag(page, [[50, 40], [-30, -30]]);
  assert.deepEqual(await exportedView(page), { width: 50, height: 40, first: [100, 120], last: [149, 159] });

  await page.click('#undo');
  assert.deepEqual(await exportedView(page), { width: 150, height: 80, first: [100, 120], last: [249, 199] });
  await page.click('#undo');
  assert.deepEqual(await exportedView(page), { width: 250, height: 200, first: [0, 0], last: [249, 199] });
  await close();
});

test('a trim too small to keep makes no step', async () => {
  const { page, close } = await openEditor(browser, server, { picture: where() });
  await chooseTool(page, 'Trim');
  await drag(page, [[100, 100], [103, 180]]);
  assert.equal(await stepsExist(page), false);
  assert.deepEqual(await exportedView(page), { width: 250, height: 200, first: [0, 0], last: [249, 199] });
  await close();
});

test('while a trim is dragged the rest of the view is dimmed; Escape drops it', async () => {
  const { page, close } = await openEditor(browser, server, { picture: solidPng(300, 200) });
  await chooseTool(page, 'Trim');
  const from = await onCanvas(page, 100, 50);
  const to = await onCanvas(page, 200, 150);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y);
  const shown = await page.evaluate(() => {
    const g = document.getElementById('canvas').getContext('2d');
    return [[20, 20], [150, 100], [100, 100], [150, 150]].map(([x, y]) => [...g.getImageData(x, y, 1, 1).data.slice(0, 3)]);
  });
  // outside: half black over the grey; inside: the grey; on the left and bottom
  // edges the white outline, one pixel wide, covers half of each pixel it straddles
  assert.deepEqual(shown, [[64, 64, 64], [128, 128, 128], [192, 192, 192], [160, 160, 160]]);
  await page.keyboard.press('Escape');
  await page.mouse.up();
  assert.equal(await stepsExist(page), false);
  assert.deepEqual((await pressDone(page)).width, 300);
  await close();
});

test('at a device pixel ratio of 2 the canvas shows at half size and the export keeps every pixel', async () => {
  const { page, close } = await openEditor(browser, server, { picture: solidPng(600, 400), deviceScaleFactor: 2 });
  const shown = await page.$eval('#canvas', (canvas) => [canvas.getBoundingClientRect().width, canvas.getBoundingClientRect().height]);
  assert.deepEqual(shown, [300, 200]);
  await chooseTool(page, 'Box');
  await drag(page, [[100, 100], [300, 200]]);
  const exported = await pressDone(page);
  assert.deepEqual([exported.width, exported.height], [600, 400]);
  const [edge, inside] = await exportedPixels(page, [[100, 150], [104, 150]]);
  assert.deepEqual([edge, inside], [PINK, [128, 128, 128]]);
  await close();
});

test('a picture larger than the window is shown smaller, never larger than itself', async () => {
  const cases = [
    [{ width: 1100, height: 760 }, 1920, 1080],
    [{ width: 1100, height: 760 }, 300, 200],
  ];
  for (const [viewport, width, height] of cases) {
    const { page, close } = await openEditor(browser, server, { picture: solidPng(width, height), viewport });
    const fit = await page.evaluate(() => {
      const stage = document.getElementById('stage');
      const box = document.getElementById('canvas').getBoundingClientRect();
      return { stage: [stage.clientWidth, stage.clientHeight], shown: [box.width, box.height] };
    });
    const [roomWidth, roomHeight] = [fit.stage[0] - 40, fit.stage[1] - 40];
    if (width <= roomWidth && height <= roomHeight) {
      assert.deepEqual(fit.shown, [width, height]);
    } else {
      assert.ok(fit.shown[0] <= roomWidth + 0.01 && fit.shown[1] <= roomHeight + 0.01, JSON.stringify(fit));
      assert.ok(fit.shown[0] > roomWidth - 1 || fit.shown[1] > roomHeight - 1, `fills the room one way: ${JSON.stringify(fit)}`);
      assert.ok(Math.abs(fit.shown[0] / fit.shown[1] - width / height) < 0.01);
    }
    await close();
  }
});

test('the canvas fits the window again when the window changes size', async () => {
  const { page, close } = await openEditor(browser, server, { picture: solidPng(1920, 1080) });
  const before = await page.$eval('#canvas', (canvas) => canvas.getBoundingClientRect().width);
  await page.setViewportSize({ width: 700, height: 600 });
  await page.waitForFunction((w) => document.getElementById('canvas').getBoundingClientRect().width < w, before);
  const after = await page.$eval('#canvas', (canvas) => canvas.getBoundingClientRect().width);
  assert.ok(after <= 660, `${after} fits 700 less the margins`);
  await close();
});
