import { test } from 'node:test';
import assert from 'node:assert/strict';
import { editorKey, isCompositionKey } from '../../editor/logic/editor-keys.js';

const toolKeys = new Map([['a', 'arrow'], ['b', 'box'], ['t', 'text'], ['p', 'pen'], ['h', 'marker'], ['u', 'blur'], ['c', 'crop'], ['w', 'watermark']]);
const key = (k, extra = {}) => ({ key: k, code: `Key${k.toUpperCase()}`, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...extra });

test('undo, redo and Escape', () => {
  const cases = [
    [key('z', { ctrlKey: true }), { action: 'undo' }],
    [key('Z', { ctrlKey: true }), { action: 'undo' }], // caps lock
    [key('z', { metaKey: true }), { action: 'undo' }],
    [key('Z', { ctrlKey: true, shiftKey: true }), { action: 'redo' }],
    [key('z', { metaKey: true, shiftKey: true }), { action: 'redo' }],
    [key('y', { ctrlKey: true }), { action: 'redo' }],
    [key('Y', { ctrlKey: true, shiftKey: true }), null],
    [key('z', { ctrlKey: true, altKey: true }), null],
    [{ key: 'Escape', code: 'Escape' }, { action: 'escape' }],
    [key('c', { ctrlKey: true }), null],
  ];
  for (const [event, expected] of cases) assert.deepEqual(editorKey(event, toolKeys), expected, JSON.stringify(event));
});

test('one key chooses a tool, never with Ctrl, Alt or Meta held', () => {
  const cases = [
    [key('a'), 'arrow'], [key('b'), 'box'], [key('t'), 'text'], [key('p'), 'pen'],
    [key('h'), 'marker'], [key('u'), 'blur'], [key('c'), 'crop'], [key('w'), 'watermark'],
    [key('B'), 'box'], [key('B', { shiftKey: true }), 'box'],
    [{ key: 'и', code: 'KeyB' }, 'box'], // a Cyrillic layout: the key where B is
    [{ key: 'q', code: 'KeyA' }, null], // AZERTY: the letter printed on the key counts
  ];
  for (const [event, tool] of cases) {
    assert.deepEqual(editorKey(event, toolKeys), tool ? { action: 'tool', tool } : null, JSON.stringify(event));
  }
  for (const modifier of ['ctrlKey', 'altKey', 'metaKey']) {
    assert.equal(editorKey(key('b', { [modifier]: true }), toolKeys), null, modifier);
  }
  for (const other of [key('x'), { key: 'Enter', code: 'Enter' }, { key: ' ', code: 'Space' }, { key: '1', code: 'Digit1' }]) {
    assert.equal(editorKey(other, toolKeys), null, other.key);
  }
});

test('Delete and Backspace remove, arrow keys nudge by 1 px and by 10 with Shift', () => {
  const named = (k, extra = {}) => ({ key: k, code: k, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...extra });
  const cases = [
    [named('Delete'), { action: 'delete' }],
    [named('Backspace'), { action: 'delete' }],
    [named('Delete', { ctrlKey: true }), null],
    [named('ArrowLeft'), { action: 'nudge', dx: -1, dy: 0 }],
    [named('ArrowRight', { shiftKey: true }), { action: 'nudge', dx: 10, dy: 0 }],
    [named('ArrowUp'), { action: 'nudge', dx: 0, dy: -1 }],
    [named('ArrowDown', { shiftKey: true }), { action: 'nudge', dx: 0, dy: 10 }],
    [named('ArrowDown', { altKey: true }), null],
  ];
  for (const [event, expected] of cases) assert.deepEqual(editorKey(event, toolKeys), expected, JSON.stringify(event));
});

test('a key taken by an input method belongs to its composition', () => {
  assert.equal(isCompositionKey({ key: 'Enter', isComposing: true, keyCode: 13 }), true);
  assert.equal(isCompositionKey({ key: 'Process', isComposing: false, keyCode: 229 }), true);
  assert.equal(isCompositionKey({ key: 'Enter', isComposing: false, keyCode: 13 }), false);
});
