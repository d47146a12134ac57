import { test } from 'node:test';
import assert from 'node:assert/strict';
import { countdownSeconds, escapeCancels, secondsLeftText, startSecondsLeft } from '../../capture-countdown.js';

test('the seconds left round up and never show 0 before the window closes', () => {
  const cases = [
    [5000, '5'],
    [4001, '5'],
    [4000, '4'],
    [1, '1'],
    [0, '1'],
    [-300, '1'],
  ];
  for (const [left, text] of cases) assert.equal(secondsLeftText(left, 0), text, `${left} ms left`);
});

test('the Esc hint shows unless the program could not take the key', () => {
  assert.equal(escapeCancels('?seconds=5'), true);
  assert.equal(escapeCancels('?seconds=5&escape=0'), false);
});

test('the countdown starts from the seconds in the address and follows the clock', () => {
  assert.equal(countdownSeconds('?seconds=5'), 5);
  let now = 1000;
  let tick = null;
  const shown = [];
  startSecondsLeft(countdownSeconds('?seconds=3'), (t) => shown.push(t), {
    now: () => now,
    setInterval: (f) => {
      tick = f;
    },
  });
  for (const at of [1500, 2100, 3000, 3999]) {
    now = at;
    tick();
  }
  assert.deepEqual(shown, ['3', '3', '2', '1', '1']);
});
