import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pickStep, hitShape } from '../../editor/logic/hit-test.js';
import { handleAt, shapeHandles, trimHandleAt } from '../../editor/logic/handles.js';
import { markerNumbers } from '../../editor/logic/marker-numbers.js';
import { moveShape, resizeRect, resizeShape } from '../../editor/logic/shape-edit.js';
import { thicknessWidth } from '../../editor/logic/thickness.js';

// Text 10 px wide per letter, as a stand-in for the canvas's measurement.
const measure = (shape) => 10 * shape.text.length;
const p = (x, y) => ({ x, y });
const box = { kind: 'box', color: '#e6336e', width: 7, from: p(100, 100), to: p(200, 160) };
const near = (a, b) => Math.abs(a - b) < 1e-9;

test('a press hits a line within max(4, its width), a filled shape or a text box anywhere inside', () => {
  const thin = { ...box, width: 3 };
  const cases = [
    // shape, point, hit
    [box, p(100, 130), true], [box, p(93, 130), true], [box, p(92, 130), false], [box, p(150, 130), false],
    [box, p(200, 160), true], [box, p(150, 167), true],
    [thin, p(96, 130), true], [thin, p(95, 130), false], // never under 4
    [{ ...box, kind: 'ellipse' }, p(100, 130), true], [{ ...box, kind: 'ellipse' }, p(102, 102), false],
    [{ ...box, kind: 'ellipse' }, p(150, 100), true], [{ ...box, kind: 'ellipse' }, p(150, 130), false],
    [{ ...box, kind: 'blur' }, p(150, 130), true], [{ ...box, kind: 'blur' }, p(99, 130), false],
    [{ kind: 'arrow', width: 7, from: p(0, 0), to: p(100, 0) }, p(50, 7), true],
    [{ kind: 'arrow', width: 7, from: p(0, 0), to: p(100, 0) }, p(50, 8), false],
    [{ kind: 'arrow', width: 7, from: p(0, 0), to: p(100, 0) }, p(80, 9), true], // inside the head
    [{ kind: 'pen', width: 3, points: [p(0, 0), p(50, 50)] }, p(27, 23), true],
    [{ kind: 'pen', width: 3, points: [p(0, 0), p(50, 50)] }, p(30, 20), false],
    [{ kind: 'pen', width: 3, points: [p(10, 10)] }, p(13, 10), true],
    [{ kind: 'marker', width: 3, points: [p(0, 0), p(100, 0)] }, p(50, 10), true], // half of 7 × 3
    [{ kind: 'marker', width: 3, points: [p(0, 0), p(100, 0)] }, p(50, 11), false],
    [{ kind: 'text', size: 21, text: 'abc', at: p(10, 10) }, p(39, 30), true],
    [{ kind: 'text', size: 21, text: 'abc', at: p(10, 10) }, p(41, 30), false],
    [{ kind: 'number', width: 3, at: p(50, 50) }, p(56, 56), true], // radius 9
    [{ kind: 'number', width: 3, at: p(50, 50) }, p(57, 57), false],
  ];
  for (const [shape, point, hit] of cases) assert.equal(hitShape(shape, point, measure), hit, `${shape.kind} at ${point.x},${point.y}`);
});

test('the topmost step is picked: the watermark over every shape, later shapes over earlier ones', () => {
  const shape = (id, s) => ({ id, type: 'shape', shape: s });
  const blur = shape(1, { ...box, kind: 'blur' });
  const later = shape(2, { ...box, from: p(140, 120), to: p(180, 150) });
  const watermark = (place) => ({ id: 'watermark', type: 'watermark', place });
  const context = (rects) => ({ measure, watermarkRects: () => rects });
  const steps = [blur, later];
  assert.equal(pickStep(steps, p(140, 130), context([])), 2);
  assert.equal(pickStep(steps, p(120, 130), context([])), 1);
  assert.equal(pickStep(steps, p(20, 20), context([])), null);
  const stamp = [{ x: 130, y: 110, width: 30, height: 30 }];
  assert.equal(pickStep([...steps, watermark({ x: 145, y: 125 })], p(140, 130), context(stamp)), 'watermark');
  assert.equal(pickStep([...steps, watermark('repeated')], p(140, 130), context(stamp)), 2);
  assert.equal(pickStep([crop(), ...steps], p(20, 20), context([])), null);
  function crop() { return { id: 3, type: 'crop', area: { x: 0, y: 0, width: 300, height: 200 } }; }
});

test('handles: eight on frames and strokes, the text box corners, an arrow\'s ends, none on markers', () => {
  const names = (shape) => shapeHandles(shape, measure).map((h) => `${h.name} ${h.x},${h.y}`);
  assert.deepEqual(names(box), ['nw 100,100', 'n 150,100', 'ne 200,100', 'e 200,130', 'se 200,160', 's 150,160', 'sw 100,160', 'w 100,130']);
  assert.deepEqual(names({ kind: 'pen', width: 3, points: [p(10, 50), p(30, 10), p(50, 30)] }).slice(0, 3), ['nw 10,10', 'n 30,10', 'ne 50,10']);
  assert.deepEqual(names({ kind: 'text', size: 20, text: 'abcd', at: p(5, 5) }), ['nw 5,5', 'ne 45,5', 'se 45,25', 'sw 5,25']);
  assert.deepEqual(names({ kind: 'arrow', width: 3, from: p(1, 2), to: p(3, 4) }), ['from 1,2', 'to 3,4']);
  assert.deepEqual(names({ kind: 'number', width: 3, at: p(1, 2) }), []);
  const handles = shapeHandles(box, measure);
  assert.equal(handleAt(handles, p(203, 163), 6), 'se');
  assert.equal(handleAt(handles, p(206, 166), 6), null);
  assert.equal(handleAt(handles, p(150, 130), 6), null);
  // the trim: a handle, else the nearest edge within reach
  const area = { x: 50, y: 40, width: 200, height: 120 };
  assert.equal(trimHandleAt(area, p(249, 41), 6), 'ne');
  assert.equal(trimHandleAt(area, p(249, 70), 6), 'e');
  assert.equal(trimHandleAt(area, p(120, 158), 6), 's');
  assert.equal(trimHandleAt(area, p(120, 100), 6), null);
});

test('resizing a rectangle: the opposite side stays; Shift keeps the proportions', () => {
  const r = { x: 100, y: 100, width: 100, height: 50 };
  const cases = [
    // handle, pointer, Shift, rectangle
    ['se', p(250, 200), false, { x: 100, y: 100, width: 150, height: 100 }],
    ['se', p(250, 200), true, { x: 100, y: 100, width: 200, height: 100 }], // the larger pull wins
    ['se', p(300, 110), true, { x: 100, y: 100, width: 200, height: 100 }],
    ['nw', p(50, 80), false, { x: 50, y: 80, width: 150, height: 70 }],
    ['nw', p(0, 90), true, { x: 0, y: 50, width: 200, height: 100 }],
    ['e', p(300, 400), false, { x: 100, y: 100, width: 200, height: 50 }],
    ['e', p(300, 400), true, { x: 100, y: 75, width: 200, height: 100 }], // about its middle
    ['n', p(0, 50), true, { x: 50, y: 50, width: 200, height: 100 }],
    ['w', p(250, 0), false, { x: 200, y: 100, width: 50, height: 50 }], // turned over
    ['se', p(50, 50), true, { x: 0, y: 50, width: 100, height: 50 }], // turned over at the larger pull
  ];
  for (const [handle, point, shift, expected] of cases) {
    assert.deepEqual(resizeRect(r, handle, point, shift), expected, `${handle} to ${point.x},${point.y}${shift ? ' with Shift' : ''}`);
  }
});

test('resizing shapes: strokes scale with their box, text scales its size, an arrow end snaps to 15°', () => {
  const pen = { kind: 'pen', width: 3, points: [p(0, 0), p(100, 50), p(50, 100)] };
  assert.deepEqual(resizeShape(pen, 'se', p(200, 50), false, measure).points, [p(0, 0), p(200, 25), p(100, 50)]);
  const flat = { kind: 'pen', width: 3, points: [p(0, 10), p(100, 10)] };
  assert.deepEqual(resizeShape(flat, 'e', p(50, 10), false, measure).points, [p(0, 10), p(50, 10)]);

  const text = { kind: 'text', size: 20, text: 'abcd', at: p(10, 10) }; // 40 x 20
  assert.deepEqual(resizeShape(text, 'se', p(90, 30), false, measure), { ...text, size: 40 });
  assert.deepEqual(resizeShape(text, 'nw', p(30, 20), false, measure), { ...text, size: 10, at: p(30, 20) });
  assert.equal(resizeShape(text, 'se', p(11, 11), false, measure).size, 4); // never below 4 px

  const arrow = { kind: 'arrow', width: 3, from: p(0, 0), to: p(100, 0) };
  assert.deepEqual(resizeShape(arrow, 'to', p(70, 60), false, measure).to, p(70, 60));
  const snapped = resizeShape(arrow, 'to', p(70, 60), true, measure).to; // 40.6° → 45°, same length
  const length = Math.hypot(70, 60);
  assert.ok(near(snapped.x, length * Math.SQRT1_2) && near(snapped.y, length * Math.SQRT1_2), JSON.stringify(snapped));
  const back = resizeShape(arrow, 'from', p(0, 8), true, measure).from; // about the tip: 175.4° → 180°
  assert.ok(near(back.x, 100 - Math.hypot(100, 8)) && near(back.y, 0), JSON.stringify(back));

  const ellipse = { ...box, kind: 'ellipse' };
  assert.deepEqual(resizeShape(ellipse, 'nw', p(50, 40), false, measure), { ...ellipse, from: p(50, 40), to: p(200, 160) });
  assert.deepEqual(moveShape(pen, 5, -5).points, [p(5, -5), p(105, 45), p(55, 95)]);
  assert.deepEqual(moveShape(box, 50, 0), { ...box, from: p(150, 100), to: p(250, 160) });
});

test('step markers are numbered by the markers present, in list order', () => {
  const marker = (id) => ({ id, type: 'shape', shape: { kind: 'number', width: 3, at: p(id, id) } });
  const other = (id) => ({ id, type: 'shape', shape: box });
  const numbers = (steps) => [...markerNumbers(steps)];
  assert.deepEqual(numbers([marker(1), other(2), marker(3), marker(4)]), [[1, 1], [3, 2], [4, 3]]);
  assert.deepEqual(numbers([marker(1), marker(4)]), [[1, 1], [4, 2]]); // 3 deleted: 4 is now 2
  assert.deepEqual(numbers([other(2)]), []);
});

test('the three thicknesses are half, once and twice the stroke width, never below 1', () => {
  const cases = [[7, [3.5, 7, 14]], [3, [1.5, 3, 6]], [1, [1, 1, 2]]];
  for (const [w, expected] of cases) assert.deepEqual(['thin', 'medium', 'thick'].map((id) => thicknessWidth(id, w)), expected, `w ${w}`);
});
