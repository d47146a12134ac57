import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, server, useBrowser } from './harness.js';
import {
  chooseTool, click, countExported, drag, exportedPixels, openEditor, pngOf, pressDone, solidPng, stepsExist,
} from './editor-harness.js';

useBrowser();

const PINK = [230, 51, 110]; // "#e6336e", the colour at start
const GREY = [128, 128, 128];
// A viewport a little larger than the picture shows it at one screen pixel per picture pixel.
const roomFor = (width, height) => ({ width: Math.max(1100, width + 100), height: height + 200 });

test('stroke width and text size follow the picture size', async () => {
  const cases = [
    // picture, stroke width measured across a box edge, text box font size
    [1920, 1080, 7, '49px'],
    [300, 200, 3, '21px'],
    [4000, 3000, 10, '70px'],
  ];
  for (const [width, height, stroke, font] of cases) {
    const { page, close } = await openEditor(browser, server, { picture: solidPng(width, height), viewport: roomFor(width, height) });
    await chooseTool(page, 'Box');
    await drag(page, [[width / 4, height / 4], [(3 * width) / 4, (3 * height) / 4]]);
    await pressDone(page);
    // how much of the pink covers each pixel of the row through the middle, added up
    const row = await exportedPixels(page, Array.from({ length: width / 2 }, (_, x) => [x, height / 2]));
    const measured = row.reduce((sum, [, g]) => sum + (128 - g) / (128 - 51), 0);
    assert.ok(Math.abs(measured - stroke) < 0.1, `${width}x${height}: stroke ${measured}, expected ${stroke}`);

    await chooseTool(page, 'Text');
    await click(page, 20, 20);
    assert.equal(await page.$eval('#text-input', (input) => getComputedStyle(input).fontSize), font, `${width}x${height}`);
    await close();
  }
});

test('box and blur need a drag of at least 4 x 4 pixels', async () => {
  const cases = [
    ['Box', 0, 0, false],
    ['Box', 3, 50, false],
    ['Box', 50, 3, false],
    ['Box', 4, 4, true],
    ['Blur', 3, 50, false],
    ['Blur', 4, 4, true],
  ];
  const { page, close } = await openEditor(browser, server, { picture: solidPng(300, 200) });
  for (const [tool, dx, dy, made] of cases) {
    await chooseTool(page, tool);
    await drag(page, [[100, 100], [100 + dx, 100 + dy]]);
    assert.equal(await stepsExist(page), made, `${tool} ${dx}x${dy}`);
    if (tool === 'Box') {
      await pressDone(page);
      assert.deepEqual((await exportedPixels(page, [[100, 102]]))[0], made ? PINK : GREY, `${tool} ${dx}x${dy}`);
    }
    if (made) await page.click('#undo');
  }
  await close();
});

test('an arrow shorter than two stroke widths makes no step', async () => {
  const cases = [[5, 0, false], [6, 0, true], [3, 4, false], [0, 6, true], [-6, 0, true]];
  const { page, close } = await openEditor(browser, server, { picture: solidPng(300, 200) });
  for (const [dx, dy, made] of cases) {
    await drag(page, [[100, 100], [100 + dx, 100 + dy]]);
    assert.equal(await stepsExist(page), made, `${dx},${dy}`);
    if (made) await page.click('#undo');
  }
  await close();
});

test('an arrow is a shaft with a wider head at its tip', async () => {
  const { page, close } = await openEditor(browser, server, { picture: solidPng(300, 200) });
  await drag(page, [[50, 150], [150, 150], [250, 150]]);
  await pressDone(page);
  const [shaft, beside, head, tip, beyond] = await exportedPixels(page, [[100, 150], [100, 146], [240, 146], [245, 150], [253, 150]]);
  assert.deepEqual([shaft, beside, head, tip, beyond], [PINK, GREY, PINK, PINK, GREY]);
  await close();
});

test('a one-point pen stroke is a dot; the highlighter is see-through with flat ends', async () => {
  const { page, close } = await openEditor(browser, server, { picture: solidPng(300, 200) });
  await chooseTool(page, 'Pen');
  await click(page, 100, 100);
  assert.equal(await stepsExist(page), true);
  await chooseTool(page, 'Highlight');
  await drag(page, [[50, 50], [150, 50], [250, 50]]);
  await pressDone(page);
  const [dot1, dot2, besideDot, marker, markerEdge, aboveMarker, beforeStart] = await exportedPixels(page, [
    [99, 99], [100, 100], [103, 100], [150, 50], [150, 59], [150, 62], [48, 50],
  ]);
  assert.deepEqual([dot1, dot2, besideDot], [PINK, PINK, GREY]);
  // 0.4 of the pink over 0.6 of the grey
  for (const seen of [marker, markerEdge]) {
    assert.ok(seen.every((v, i) => Math.abs(v - [169, 97, 121][i]) <= 1), `highlighter ${seen}`);
  }
  assert.deepEqual([aboveMarker, beforeStart], [GREY, GREY]);
  await close();
});

test('a blur over a box pixelates it; a box drawn after the blur stays sharp', async () => {
  const cases = [
    ['blur after box', ['Box', 'Blur'], true],
    ['box after blur', ['Blur', 'Box'], false],
  ];
  const drags = { Box: [[106, 56], [190, 140]], Blur: [[100, 50], [148, 98]] };
  for (const [name, order, pixelated] of cases) {
    const { page, close } = await openEditor(browser, server, { picture: solidPng(600, 400) });
    for (const tool of order) {
      await chooseTool(page, tool);
      await drag(page, drags[tool]);
    }
    await pressDone(page);
    // one block of 12 spans x 100 to 111 at y 62 to 73; the box's left edge runs through it at x 106
    const [left, edge, right, outsideBlur] = await exportedPixels(page, [[100, 65], [106, 65], [111, 65], [106, 120]]);
    assert.deepEqual(outsideBlur, PINK, name);
    if (pixelated) {
      assert.deepEqual(edge, left, `${name}: the edge is part of a flat block`);
      assert.deepEqual(right, left, name);
    } else {
      assert.deepEqual([left, edge, right], [GREY, PINK, GREY], name);
    }
    await close();
  }
});

test('text gets an outline in the contrast colour', async () => {
  const DARK = [23, 23, 26];
  const WHITE = [255, 255, 255];
  const cases = [
    ['#ffd60a', [255, 214, 10], DARK, WHITE],
    ['#5b4bff', [91, 75, 255], WHITE, DARK],
  ];
  for (const [colour, fill, outline, absent] of cases) {
    const { page, close } = await openEditor(browser, server, { picture: solidPng(1920, 1080), viewport: roomFor(1920, 1080) });
    await page.click(`[title="${colour}"]`);
    await chooseTool(page, 'Text');
    await click(page, 100, 100);
    await page.keyboard.type('Hello');
    await page.keyboard.press('Enter');
    await pressDone(page);
    const around = { x: 80, y: 80, width: 400, height: 120 };
    assert.ok(await countExported(page, fill, around) > 300, `${colour} fill`);
    assert.ok(await countExported(page, outline, around) > 300, `${colour} outline`);
    assert.equal(await countExported(page, absent, around), 0, `${colour} no other outline`);
    await close();
  }
});

// Red is x, green is half of y: every pixel tells where it came from.
const gradient = (width, height) => pngOf(width, height, (x, y) => [x & 255, (y >> 1) & 255, 128]);

test('blur: flat blocks of the region\'s block size, each coloured from its own pixels', async () => {
  const regions = [
    // x, y, width, height, block size on the exported picture
    [100, 50, 48, 48, 12],
    [300, 200, 20, 30, 10], // blocks of 12 asked for: a 2 x 3 grid stretched over 20 x 30
    [10, 140, 240, 120, 30],
  ];
  const { page, close } = await openEditor(browser, server, { picture: gradient(600, 400) });
  await chooseTool(page, 'Blur');
  for (const [x, y, width, height] of regions) await drag(page, [[x, y], [x + width, y + height]]);
  await pressDone(page);
  for (const [x0, y0, width, height, block] of regions) {
    const problems = await page.evaluate(({ x0, y0, width, height, block }) => {
      const { data, width: stride } = window.__exported;
      const at = (x, y) => [...data.subarray((y * stride + x) * 4, (y * stride + x) * 4 + 3)];
      const original = (x, y) => [x & 255, (y >> 1) & 255, 128];
      const found = [];
      const colours = [];
      for (let by = y0; by < y0 + height; by += block) {
        for (let bx = x0; bx < x0 + width; bx += block) {
          const colour = at(bx, by);
          colours.push(colour.join());
          for (let y = by; y < by + block; y += 1) {
            for (let x = bx; x < bx + block; x += 1) {
              if (at(x, y).join() !== colour.join()) found.push(`block ${bx},${by} not flat at ${x},${y}`);
            }
          }
          const low = original(bx, by);
          const high = original(bx + block - 1, by + block - 1);
          for (let c = 0; c < 3; c += 1) {
            if (colour[c] < low[c] || colour[c] > high[c]) found.push(`block ${bx},${by} channel ${c} ${colour[c]} outside ${low[c]}..${high[c]}`);
          }
        }
      }
      if (new Set(colours).size !== colours.length) found.push('two blocks of one colour');
      for (const [x, y] of [[x0 - 1, y0], [x0 + width, y0 + height - 1], [x0, y0 - 1], [x0, y0 + height]]) {
        if (at(x, y).join() !== original(x, y).join()) found.push(`${x},${y} outside the region changed`);
      }
      return found;
    }, { x0, y0, width, height, block });
    assert.deepEqual(problems, [], `${width}x${height} at ${x0},${y0}`);
  }
  await close();
});

test('a see-through picture stays see-through: nothing of an earlier frame shows', async () => {
  const picture = pngOf(300, 200, (x) => (x < 150 ? [0, 0, 0, 0] : [0, 0, 255, 128]), { alpha: true });
  const { page, close } = await openEditor(browser, server, { picture });
  await chooseTool(page, 'Box');
  await drag(page, [[100, 50], [200, 150]]);
  await page.click('#undo');
  await pressDone(page);
  const [clear, halfBlue, edgeClear, edgeBlue] = await exportedPixels(page, [[20, 20], [250, 20], [100, 100], [200, 100]], { alpha: true });
  assert.deepEqual([clear[3], edgeClear[3]], [0, 0]);
  assert.deepEqual([halfBlue, edgeBlue], [[0, 0, 255, 128], [0, 0, 255, 128]]);
  await close();
});
