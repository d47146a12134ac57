import { test } from 'node:test';
import assert from 'node:assert/strict';
import { strokeWidth, textSize } from '../../editor/logic/stroke-width.js';
import { normalisedRect } from '../../editor/logic/rectangle.js';
import { pictureFromPointer } from '../../editor/logic/pointer-mapping.js';
import { arrowGeometry } from '../../editor/logic/arrow-geometry.js';
import { contrastColour } from '../../editor/logic/contrast-colour.js';
import { stageFit } from '../../editor/logic/stage-fit.js';

test('stroke width follows the smaller side of the whole picture, between 3 and 10', () => {
  const cases = [
    [1920, 1080, 7],
    [300, 200, 3],
    [4000, 3000, 10],
    [1080, 1920, 7],
    [675, 900, 5], // 4.5 rounds up
    [900, 825, 6], // 5.5 rounds up
    [600, 524, 3], // 3.49 rounds down
    [20, 20, 3],
  ];
  for (const [width, height, expected] of cases) assert.equal(strokeWidth(width, height), expected, `${width}x${height}`);
  assert.equal(textSize(7), 49);
  assert.equal(textSize(3), 21);
});

test('a normalised rectangle is clamped, rounded, and exists from 4 x 4 up', () => {
  const bounds = { x: 0, y: 0, width: 300, height: 200 };
  const cases = [
    [{ x: 10, y: 20 }, { x: 110, y: 70 }, { x: 10, y: 20, width: 100, height: 50 }],
    [{ x: 110, y: 70 }, { x: 10, y: 20 }, { x: 10, y: 20, width: 100, height: 50 }],
    [{ x: 10.4, y: 20.5 }, { x: 110.5, y: 69.6 }, { x: 10, y: 21, width: 101, height: 49 }],
    [{ x: 250, y: 150 }, { x: 900, y: 700 }, { x: 250, y: 150, width: 50, height: 50 }],
    [{ x: -40, y: -5 }, { x: 30, y: 40 }, { x: 0, y: 0, width: 30, height: 40 }],
    [{ x: 10, y: 10 }, { x: 14, y: 14 }, { x: 10, y: 10, width: 4, height: 4 }],
    [{ x: 10, y: 10 }, { x: 13, y: 60 }, null],
    [{ x: 10, y: 10 }, { x: 60, y: 13 }, null],
    [{ x: 10, y: 10 }, { x: 10, y: 10 }, null],
    [{ x: 310, y: 10 }, { x: 400, y: 100 }, null],
  ];
  for (const [a, b, expected] of cases) assert.deepEqual(normalisedRect(a, b, bounds), expected, JSON.stringify([a, b]));
  const trimmed = { x: 100, y: 50, width: 80, height: 60 };
  assert.deepEqual(normalisedRect({ x: 0, y: 0 }, { x: 150, y: 90 }, trimmed), { x: 100, y: 50, width: 50, height: 40 });
});

test('a pointer maps from the canvas on screen onto the view area', () => {
  const shownHalf = { left: 40, top: 100, width: 960, height: 540 };
  const full = { x: 0, y: 0, width: 1920, height: 1080 };
  assert.deepEqual(pictureFromPointer(40, 100, shownHalf, full), { x: 0, y: 0 });
  assert.deepEqual(pictureFromPointer(520, 370, shownHalf, full), { x: 960, y: 540 });
  assert.deepEqual(pictureFromPointer(30, 640, shownHalf, full), { x: -20, y: 1080 });
  const trimmed = { x: 300, y: 200, width: 400, height: 100 };
  const shownNatural = { left: 10.5, top: 20, width: 400, height: 100 };
  assert.deepEqual(pictureFromPointer(110.5, 70, shownNatural, trimmed), { x: 400, y: 250 });
});

test('arrow geometry: head size, shaft end and head corners', () => {
  const close = (actual, expected) => {
    assert.ok(Math.abs(actual.x - expected.x) < 1e-6 && Math.abs(actual.y - expected.y) < 1e-6,
      `${JSON.stringify(actual)} ~ ${JSON.stringify(expected)}`);
  };
  const flat = arrowGeometry({ x: 0, y: 0 }, { x: 100, y: 0 }, 7);
  close(flat.shaftEnd, { x: 74.8, y: 0 });
  close(flat.head[0], { x: 100, y: 0 });
  close(flat.head[1], { x: 71.63591627589068, y: 13.701414324503752 });
  close(flat.head[2], { x: 71.63591627589068, y: -13.701414324503752 });

  // a short arrow: the head is 0.6 of its length, not 4.5 widths
  const short = arrowGeometry({ x: 0, y: 0 }, { x: 10, y: 0 }, 7);
  close(short.shaftEnd, { x: 5.2, y: 0 });

  const slanted = arrowGeometry({ x: 10, y: 20 }, { x: 40, y: 60 }, 3);
  close(slanted.shaftEnd, { x: 33.52, y: 51.36 });
  close(slanted.head[1], { x: 28.00875070254203, y: 53.79839212089205 });
  close(slanted.head[2], { x: 37.404006239344604, y: 46.751950468290126 });

  assert.equal(arrowGeometry({ x: 5, y: 5 }, { x: 5.5, y: 5.5 }, 7), null);
});

test('text outlines: dark behind light colours, white behind dark ones', () => {
  const cases = [
    ['#e6336e', '#ffffff'],
    ['#ff8000', '#ffffff'],
    ['#ffd60a', '#17171a'],
    ['#01a4a6', '#ffffff'],
    ['#5b4bff', '#ffffff'],
    ['#17171a', '#ffffff'],
    ['#ffffff', '#17171a'],
    ['#a0a0a0', '#ffffff'], // exactly 160 is not above it
    ['#a1a1a1', '#17171a'],
  ];
  for (const [colour, outline] of cases) assert.equal(contrastColour(colour), outline, colour);
});

test('the stage fit never shows more than one screen pixel per picture pixel', () => {
  const cases = [
    // stage width, height, canvas width, height, device pixel ratio, shown width, height
    [1100, 700, 600, 400, 1, 600, 400],
    [1100, 700, 600, 400, 2, 300, 200],
    [1100, 700, 600, 400, undefined, 600, 400],
    [1100, 700, 1920, 1080, 1, 1060, 596.25],
    [540, 1000, 1000, 250, 1, 500, 125],
    [1000, 240, 1000, 1000, 1, 200, 200],
    [100, 100, 100000, 100, 1, 60, 1],
  ];
  for (const [sw, sh, cw, ch, ratio, width, height] of cases) {
    const fit = stageFit(sw, sh, cw, ch, ratio);
    assert.ok(Math.abs(fit.width - width) < 1e-9 && Math.abs(fit.height - height) < 1e-9,
      `${[sw, sh, cw, ch, ratio]} gave ${fit.width} x ${fit.height}`);
  }
});
