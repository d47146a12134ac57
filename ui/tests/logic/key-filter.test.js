import { test } from 'node:test';
import assert from 'node:assert/strict';
import { filterKey } from '../../key-filter.js';

const key = (code, extra = {}) => ({
  code, repeat: false, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...extra,
});

test('lone modifiers and repeats are ignored', () => {
  const modifiers = ['Shift', 'Control', 'Alt', 'Meta', 'OS'].flatMap((m) => [m, `${m}Left`, `${m}Right`]);
  for (const code of modifiers) {
    assert.deepEqual(filterKey(key(code, { shiftKey: true, ctrlKey: true })), { kind: 'ignore' }, code);
  }
  assert.deepEqual(filterKey(key('KeyS', { altKey: true, repeat: true })), { kind: 'ignore' });
  assert.deepEqual(filterKey(key('Escape', { repeat: true })), { kind: 'ignore' });
});

test('Escape cancels, whatever is held', () => {
  assert.deepEqual(filterKey(key('Escape')), { kind: 'cancel' });
  assert.deepEqual(filterKey(key('Escape', { ctrlKey: true })), { kind: 'cancel' });
});

test('every other key is sent as the chord, without judging it', () => {
  const cases = [
    [key('KeyS', { altKey: true, shiftKey: true }), { ctrl: false, alt: true, shift: true, meta: false, code: 'KeyS' }],
    [key('ArrowUp', { ctrlKey: true, altKey: true, shiftKey: true, metaKey: true }),
      { ctrl: true, alt: true, shift: true, meta: true, code: 'ArrowUp' }],
    [key('Tab'), { ctrl: false, alt: false, shift: false, meta: false, code: 'Tab' }],
    [key('ShiftLock', { shiftKey: true }), { ctrl: false, alt: false, shift: true, meta: false, code: 'ShiftLock' }],
  ];
  for (const [event, pressed] of cases) {
    assert.deepEqual(filterKey(event), { kind: 'send', pressed }, event.code);
  }
});
