import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createEditSteps } from '../../editor/logic/edit-steps.js';
import { viewArea } from '../../editor/logic/view-area.js';

const box = (n) => ({ type: 'shape', shape: { kind: 'box', color: '#e6336e', width: 3, from: { x: n, y: n }, to: { x: n + 10, y: n + 10 } } });
const crop = (x, y, width, height) => ({ type: 'crop', area: { x, y, width, height } });
const types = (edit) => edit.steps.map((s) => (s.type === 'shape' ? s.shape.from.x : s.type === 'crop' ? 'crop' : s.place));

test('undo takes back the last step and redo puts it back, until a new step', () => {
  const edit = createEditSteps();
  assert.equal(edit.canUndo, false);
  assert.equal(edit.undo(), false);
  edit.add(box(1));
  edit.add(box(2));
  edit.add(box(3));
  assert.equal(edit.undo(), true);
  assert.equal(edit.undo(), true);
  assert.deepEqual(types(edit), [1]);
  assert.equal(edit.canRedo, true);
  assert.equal(edit.redo(), true);
  assert.deepEqual(types(edit), [1, 2]);
  edit.add(box(4));
  assert.equal(edit.canRedo, false);
  assert.equal(edit.redo(), false);
  assert.deepEqual(types(edit), [1, 2, 4]);
});

test('there is one watermark step, moved to the end whenever it is placed again', () => {
  const edit = createEditSteps();
  edit.add(box(1));
  edit.placeWatermark('bottom-right');
  edit.add(box(2));
  edit.placeWatermark('top-left');
  assert.deepEqual(types(edit), [1, 2, 'top-left']);
  assert.equal(edit.watermarkPlace(), 'top-left');
  edit.placeWatermark({ x: 5, y: 6 });
  assert.deepEqual(edit.watermarkPlace(), { x: 5, y: 6 });
  assert.equal(edit.steps.filter((s) => s.type === 'watermark').length, 1);
  // undo after any placement removes the watermark altogether
  edit.undo();
  assert.equal(edit.watermarkPlace(), null);
  assert.deepEqual(types(edit), [1, 2]);
  edit.redo();
  assert.deepEqual(edit.watermarkPlace(), { x: 5, y: 6 });
  edit.placeWatermark(null);
  assert.deepEqual(types(edit), [1, 2]);
  assert.equal(edit.canRedo, false);
});

test('an edit of a step is one step of history; a drag is one however many moves it has', () => {
  const edit = createEditSteps();
  const first = edit.add(box(1));
  edit.add(box(2));
  const original = edit.steps;
  edit.replace(first, box(5));
  assert.deepEqual(types(edit), [5, 2]);
  assert.equal(edit.steps[0].id, first);
  edit.replace(first, null);
  assert.deepEqual(types(edit), [2]);
  edit.undo();
  edit.undo();
  assert.equal(edit.steps, original);
  edit.redo();
  assert.deepEqual(types(edit), [5, 2]);

  edit.begin();
  for (const n of [6, 7, 8]) edit.replace(first, box(n));
  assert.equal(edit.canUndo, false); // not while the drag goes on
  edit.end();
  assert.deepEqual(types(edit), [8, 2]);
  edit.undo();
  assert.deepEqual(types(edit), [5, 2]);
  edit.begin();
  edit.replace(first, box(9));
  edit.abandon();
  assert.deepEqual(types(edit), [5, 2]);
  assert.equal(edit.canRedo, true);
  edit.begin();
  edit.end(); // a press that moved nothing
  assert.equal(edit.canRedo, true);
});

test('a watermark dragged about undoes to no watermark', () => {
  const edit = createEditSteps();
  edit.add(box(1));
  edit.placeWatermark('top-left');
  edit.begin();
  edit.placeWatermark({ x: 1, y: 1 });
  edit.placeWatermark({ x: 2, y: 2 });
  edit.end();
  assert.deepEqual(edit.watermarkPlace(), { x: 2, y: 2 });
  edit.undo();
  assert.deepEqual(types(edit), [1]);
});

test('the view is the last trim, the full picture without one', () => {
  const full = { x: 0, y: 0, width: 300, height: 200 };
  assert.deepEqual(viewArea([], full), full);
  assert.deepEqual(viewArea([box(1), crop(10, 10, 100, 80), box(2)], full), { x: 10, y: 10, width: 100, height: 80 });
  assert.deepEqual(viewArea([crop(10, 10, 100, 80), crop(20, 30, 40, 40), box(3)], full), { x: 20, y: 30, width: 40, height: 40 });
  const edit = createEditSteps();
  edit.add(crop(10, 10, 100, 80));
  edit.add(crop(20, 30, 40, 40));
  edit.undo();
  assert.deepEqual(viewArea(edit.steps, full), { x: 10, y: 10, width: 100, height: 80 });
});
