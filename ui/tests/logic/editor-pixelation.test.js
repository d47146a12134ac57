import { test } from 'node:test';
import assert from 'node:assert/strict';
import { blockSize, cellSpan, gridSize, pixelationRegion, sampleBlocks } from '../../editor/logic/pixelation.js';
import { seededRandom } from '../../editor/logic/seeded-random.js';

test('the pixelated region is the rectangle\'s part on the canvas, in canvas pixels', () => {
  const full = { x: 0, y: 0, width: 600, height: 400 };
  const trimmed = { x: 100, y: 50, width: 200, height: 100 };
  const cases = [
    [{ x: 10, y: 20, width: 48, height: 30 }, full, 600, 400, { x: 10, y: 20, width: 48, height: 30 }],
    [{ x: 80, y: 40, width: 60, height: 30 }, trimmed, 200, 100, { x: 0, y: 0, width: 40, height: 20 }],
    [{ x: 280, y: 140, width: 60, height: 30 }, trimmed, 200, 100, { x: 180, y: 90, width: 20, height: 10 }],
    [{ x: 120, y: 60, width: 10, height: 10 }, trimmed, 200, 100, { x: 20, y: 10, width: 10, height: 10 }],
    [{ x: 10, y: 10, width: 50, height: 30 }, trimmed, 200, 100, null],
    [{ x: 300, y: 60, width: 50, height: 30 }, trimmed, 200, 100, null],
  ];
  for (const [rect, view, cw, ch, expected] of cases) {
    assert.deepEqual(pixelationRegion(rect, view, cw, ch), expected, JSON.stringify(rect));
  }
});

test('blocks are at least 12 pixels, a quarter of the shorter side on large regions', () => {
  const cases = [
    // width, height, block size, columns, rows
    [20, 30, 12, 2, 3],
    [48, 48, 12, 4, 4],
    [240, 120, 30, 8, 4],
    [4000, 2000, 500, 8, 4],
    [5, 3, 12, 1, 1],
    [3000, 50, 13, 231, 4],
  ];
  for (const [width, height, size, columns, rows] of cases) {
    assert.equal(blockSize(width, height), size, `${width}x${height}`);
    assert.deepEqual(gridSize(width, height), { columns, rows }, `${width}x${height}`);
  }
});

test('a cell spans the pixels whose centres fall in it when the grid is stretched', () => {
  assert.deepEqual([0, 1].map((i) => cellSpan(i, 2, 20)), [{ start: 0, end: 10 }, { start: 10, end: 20 }]);
  assert.deepEqual([0, 1].map((i) => cellSpan(i, 2, 25)), [{ start: 0, end: 12 }, { start: 12, end: 25 }]);
  assert.deepEqual([0, 1, 2].map((i) => cellSpan(i, 3, 40)),
    [{ start: 0, end: 13 }, { start: 13, end: 27 }, { start: 27, end: 40 }]);
  assert.deepEqual(cellSpan(0, 1, 3), { start: 0, end: 3 });
});

// A region of 48 x 36 (4 x 3 blocks of 12). Red and green tell the block a
// pixel belongs to; blue is a one-pixel black and white checkerboard whose
// mean in every block is 127.5.
function checkered(width, height) {
  const pixels = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const at = (y * width + x) * 4;
      pixels.set([Math.floor(x / 12) * 50, Math.floor(y / 12) * 50, (x + y) % 2 ? 255 : 0, 255], at);
    }
  }
  const reads = [];
  const read = (x, y, w, h) => {
    reads.push([x, y, w, h]);
    const out = new Uint8ClampedArray(w * h * 4);
    for (let row = 0; row < h; row += 1) {
      out.set(pixels.subarray(((y + row) * width + x) * 4, ((y + row) * width + x + w) * 4), row * w * 4);
    }
    return out;
  };
  return { read, reads };
}

test('each block takes a few of its own pixels, not the mean of all of them', () => {
  const { read } = checkered(48, 36);
  const { columns, rows, colours } = sampleBlocks(48, 36, read, seededRandom(7));
  assert.deepEqual([columns, rows], [4, 3]);
  for (let row = 0; row < 3; row += 1) {
    for (let column = 0; column < 4; column += 1) {
      const [r, g, b, a] = colours.subarray((row * 4 + column) * 4, (row * 4 + column + 1) * 4);
      assert.equal(r, column * 50, `block ${column},${row} red`);
      assert.equal(g, row * 50, `block ${column},${row} green`);
      assert.ok([0, 85, 170, 255].includes(b), `block ${column},${row} blue ${b} is an average of three samples`);
      assert.equal(a, 255);
    }
  }
});

test('the samples follow the seed: the same seed the same blocks, another seed others', () => {
  const { read } = checkered(480, 360);
  const blue = (seed) => [...sampleBlocks(480, 360, read, seededRandom(seed, 10, 20)).colours].filter((_, i) => i % 4 === 2);
  assert.deepEqual(blue(1), blue(1));
  assert.notDeepEqual(blue(1), blue(2));
});

test('samples are read a line at a time along the longer side', () => {
  const wide = checkered(600, 24);
  sampleBlocks(600, 24, wide.read, seededRandom(3));
  assert.equal(wide.reads.length, 6); // three passes over two rows of blocks
  assert.ok(wide.reads.every(([x, , w, h]) => x === 0 && w === 600 && h === 1));
  const tall = checkered(24, 600);
  sampleBlocks(24, 600, tall.read, seededRandom(3));
  assert.equal(tall.reads.length, 6);
  assert.ok(tall.reads.every(([, y, w, h]) => y === 0 && w === 1 && h === 600));
});

test('the seeded generator gives numbers from 0 up to 1', () => {
  const random = seededRandom(123456789, -4, 0);
  const values = Array.from({ length: 1000 }, random);
  assert.ok(values.every((v) => v >= 0 && v < 1));
  assert.ok(new Set(values).size > 990);
});
