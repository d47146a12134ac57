import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, server, useBrowser } from './harness.js';
import { chooseTool, drag, onCanvas, openEditor, pngOf } from './editor-harness.js';

useBrowser();

// Every pixel of the canvas as shown, as one text to compare.
const canvasPixels = (page) => page.evaluate(() => {
  const canvas = document.getElementById('canvas');
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let hash = 0;
  for (let i = 0; i < data.length; i += 1) hash = (Math.imul(hash, 31) + data[i]) | 0;
  return `${canvas.width}x${canvas.height}:${hash}`;
});

test('the last frame of a drag shows exactly what the redraw after release shows', async () => {
  const picture = pngOf(600, 400, (x, y) => [x & 255, y & 255, (x * y) & 255]);
  const { page, close } = await openEditor(browser, server, { picture });
  await chooseTool(page, 'Box');
  await drag(page, [[100, 100], [300, 250]]);
  await chooseTool(page, 'Pen');
  await drag(page, [[50, 300], [120, 340], [200, 310], [260, 360]]);
  await chooseTool(page, 'Trim');
  await drag(page, [[20, 20], [580, 390]]);

  for (const tool of ['Blur', 'Arrow', 'Highlight']) {
    await chooseTool(page, tool);
    const points = [[80, 80], [150, 140], [230, 200]];
    const first = await onCanvas(page, ...points[0]);
    await page.mouse.move(first.x, first.y);
    await page.mouse.down();
    for (const point of points.slice(1)) {
      const at = await onCanvas(page, ...point);
      await page.mouse.move(at.x, at.y);
    }
    const during = await canvasPixels(page);
    await page.mouse.up();
    assert.equal(await canvasPixels(page), during, tool);
  }
  await close();
});
