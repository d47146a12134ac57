import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  watermarkOpacity,
  watermarkPositions,
  watermarkSize,
  watermarkTiles,
} from '../../editor/logic/watermark-layout.js';
import { PLACEMENT_KEY, rememberedPlacement, rememberPlacement } from '../../editor/logic/placement-memory.js';

const area = (width, height, x = 0, y = 0) => ({ x, y, width, height });

test('the stamp is a twentieth of the smaller side high, between 18 and 72, and at most 0.38 of the width', () => {
  const cases = [
    [area(1920, 1080), 400, 124, { width: 174, height: 54 }],
    [area(300, 200), 400, 124, { width: 58, height: 18 }],
    [area(1000, 800), 2000, 124, { width: 380, height: 24 }],
    [area(3840, 2160), 400, 124, { width: 232, height: 72 }],
    [area(1920, 1080), 200, 40, { width: 200, height: 40 }], // never above the stamp's own height
    [area(30, 30), 10, 10, { width: 10, height: 10 }],
    [area(50, 40), 420, 124, null], // 6 high: too small to read
    [area(1000, 10), 400, 124, null], // 18 high: does not fit a view 10 high
  ];
  for (const [view, sw, sh, expected] of cases) {
    assert.deepEqual(watermarkSize(view, sw, sh), expected, `${view.width}x${view.height} ${sw}x${sh}`);
  }
});

test('corner placements sit half the stamp height in from the view\'s corners', () => {
  const size = { width: 174, height: 54 };
  const cases = [
    ['top-left', area(1920, 1080), [{ x: 27, y: 27 }]],
    ['top-right', area(1920, 1080), [{ x: 1719, y: 27 }]],
    ['bottom-left', area(1920, 1080), [{ x: 27, y: 999 }]],
    ['bottom-right', area(1920, 1080), [{ x: 1719, y: 999 }]],
    ['bottom-left', area(800, 600, 100, 200), [{ x: 127, y: 719 }]],
  ];
  for (const [place, view, expected] of cases) assert.deepEqual(watermarkPositions(place, view, size), expected, place);
  assert.deepEqual(watermarkPositions('top-left', area(300, 200), { width: 58, height: 18 }), [{ x: 9, y: 9 }]);
  assert.deepEqual(watermarkPositions('top-left', area(300, 200), { width: 20, height: 6 }), [{ x: 4, y: 4 }]);
});

test('a free point centres the stamp on it, kept inside the view', () => {
  const size = { width: 174, height: 54 };
  const view = area(1920, 1080);
  const cases = [
    [{ x: 960, y: 540 }, { x: 873, y: 513 }],
    [{ x: 0, y: 0 }, { x: 0, y: 0 }],
    [{ x: 1920, y: 1080 }, { x: 1746, y: 1026 }],
    [{ x: 100.4, y: 30.6 }, { x: 13, y: 4 }],
    [{ x: -500, y: 5000 }, { x: 0, y: 1026 }],
  ];
  for (const [point, expected] of cases) assert.deepEqual(watermarkPositions(point, view, size), [expected], JSON.stringify(point));
  assert.deepEqual(watermarkPositions({ x: 0, y: 0 }, area(400, 300, 200, 100), size), [{ x: 200, y: 100 }]);
});

test('repeated: rows every three stamp heights, odd rows shifted half a step to the left', () => {
  const tiles = watermarkTiles(area(1920, 1080), { width: 174, height: 54 });
  const rows = [...new Set(tiles.map((t) => t.y))];
  assert.deepEqual(rows, [27, 189, 351, 513, 675, 837, 999]);
  const row = (y) => tiles.filter((t) => t.y === y).map((t) => t.x);
  assert.deepEqual(row(27), [27, 342, 657, 972, 1287, 1602, 1917]);
  assert.deepEqual(row(189), [-131, 184, 499, 814, 1129, 1444, 1759]);
  assert.deepEqual(row(999), row(27));
  assert.equal(tiles.length, 49);
  assert.deepEqual(watermarkPositions('repeated', area(1920, 1080), { width: 174, height: 54 }), tiles);
  assert.equal(watermarkOpacity('repeated'), 0.2);
  for (const place of ['top-left', 'bottom-right', { x: 5, y: 5 }]) assert.equal(watermarkOpacity(place), 0.85);
});

test('repeated tiles start from a trimmed view\'s own corner', () => {
  const tiles = watermarkTiles(area(400, 100, 1000, 500), { width: 40, height: 20 });
  assert.deepEqual(tiles, [
    { x: 1010, y: 510 }, { x: 1090, y: 510 }, { x: 1170, y: 510 }, { x: 1250, y: 510 }, { x: 1330, y: 510 },
    { x: 970, y: 570 }, { x: 1050, y: 570 }, { x: 1130, y: 570 }, { x: 1210, y: 570 }, { x: 1290, y: 570 },
    { x: 1370, y: 570 },
  ]);
});

function memoryStorage(initial = {}, { failing = false } = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem(key) {
      if (failing) throw new Error('storage is off');
      return items.has(key) ? items.get(key) : null;
    },
    setItem(key, value) {
      if (failing) throw new Error('storage is off');
      items.set(key, String(value));
    },
  };
}

test('the remembered placement is one of the five names, bottom right otherwise', () => {
  const cases = [
    [{}, 'bottom-right'],
    [{ 'zarn.watermark.place': 'repeated' }, 'repeated'],
    [{ 'zarn.watermark.place': 'top-left' }, 'top-left'],
    [{ 'zarn.watermark.place': 'middle' }, 'bottom-right'],
    [{ 'zarn.watermark.place': '{"x":1,"y":2}' }, 'bottom-right'],
  ];
  for (const [items, expected] of cases) assert.equal(rememberedPlacement(memoryStorage(items)), expected, JSON.stringify(items));
  assert.equal(rememberedPlacement(memoryStorage({}, { failing: true })), 'bottom-right');
  assert.equal(rememberedPlacement(null), 'bottom-right');
});

test('only named placements are remembered, and a storage failure changes nothing', () => {
  const storage = memoryStorage();
  rememberPlacement(storage, 'top-right');
  assert.equal(storage.items.get('zarn.watermark.place'), 'top-right');
  rememberPlacement(storage, { x: 10, y: 20 });
  rememberPlacement(storage, null);
  assert.equal(storage.items.get('zarn.watermark.place'), 'top-right');
  assert.equal(PLACEMENT_KEY, 'zarn.watermark.place');
  assert.doesNotThrow(() => rememberPlacement(memoryStorage({}, { failing: true }), 'repeated'));
});
