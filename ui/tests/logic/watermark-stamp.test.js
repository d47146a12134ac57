import { test } from 'node:test';
import assert from 'node:assert/strict';
import { previewPlacement, stampLayout, trimWhiteSpace } from '../../stamp.js';

test('stamp layouts of text, logo and both', () => {
  const cases = [
    ['nothing', [0, 0, 0], null],
    ['a logo of 200 × 100, no text', [0, 200, 100],
      { width: 220, height: 124, logo: { x: 14, y: 14, width: 192, height: 96 }, text: null }],
    ['a logo of 1000 × 50', [0, 1000, 50],
      { width: 508, height: 124, logo: { x: 14, y: 50, width: 480, height: 24 }, text: null }],
    ['a very tall logo of 50 × 500 starts above the band', [0, 50, 500],
      { width: 38, height: 124, logo: { x: 14, y: 12, width: 10, height: 100 }, text: null }],
    ['text only, 272 wide', [272, 0, 0], { width: 300, height: 124, logo: null, text: { x: 14, y: 62 } }],
    ['text beside a 200 × 100 logo', [100, 200, 100],
      { width: 346, height: 124, logo: { x: 14, y: 14, width: 192, height: 96 }, text: { x: 232, y: 62 } }],
    ['a logo with a zero side counts as none', [50, 0, 40], { width: 78, height: 124, logo: null, text: { x: 14, y: 62 } }],
  ];
  for (const [name, args, layout] of cases) assert.deepEqual(stampLayout(...args), layout, name);
});

test('the preview shows a stamp at most at half size, centred', () => {
  assert.deepEqual(previewPlacement(300, 124), { scale: 0.5, width: 150, height: 62, x: 245, y: 44 });
  // 1232 wide: the width bound (616 / 1232 = 0.5) and the half size meet.
  assert.deepEqual(previewPlacement(1232, 124), { scale: 0.5, width: 616, height: 62, x: 12, y: 44 });
  const wide = previewPlacement(2464, 124);
  assert.equal(wide.scale, 0.25);
  assert.equal(wide.width, 616);
  assert.equal(wide.x, 12);
});

test('the drawn text is trimmed of Unicode white space at both ends', () => {
  assert.equal(trimWhiteSpace('  Zarn Ltd \t'), 'Zarn Ltd');
  assert.equal(trimWhiteSpace('\u00a0\u3000Zarn\u2028\u0085'), 'Zarn');
  assert.equal(trimWhiteSpace('\u200bZarn'), '\u200bZarn');
  assert.equal(trimWhiteSpace('   '), '');
});
