import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createToast } from '../../toast.js';

// Hand-driven clock: time moves only when the test says so.
function clock() {
  let now = 0;
  let next = 1;
  const timers = new Map();
  return {
    setTimeout(fn, ms) { timers.set(next, { fn, at: now + ms }); return next++; },
    clearTimeout(id) { timers.delete(id); },
    advance(ms) {
      now += ms;
      for (const [id, timer] of [...timers]) {
        if (timer.at <= now) { timers.delete(id); timer.fn(); }
      }
    },
  };
}

test('the toast hides 1400 ms after the latest text, which replaces the earlier one', () => {
  const timers = clock();
  const seen = [];
  const toast = createToast((text) => seen.push(text), () => seen.push('hidden'), timers);
  toast('Link copied');
  timers.advance(1000);
  toast('Shortcut changed');
  timers.advance(1399);
  assert.deepEqual(seen, ['Link copied', 'Shortcut changed']);
  timers.advance(1);
  assert.deepEqual(seen, ['Link copied', 'Shortcut changed', 'hidden']);
});
