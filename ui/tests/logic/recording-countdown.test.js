import { test } from 'node:test';
import assert from 'node:assert/strict';
import { countdownText, recordingSeconds, startCountdown } from '../../recording-countdown.js';

test('the seconds come from the query; missing or not a number counts as 0', () => {
  const cases = [
    ['?seconds=7', 7],
    ['?other=x&seconds=30', 30],
    ['?seconds=2.5', 2.5],
    ['?seconds=-4', -4],
    ['', 0],
    ['?seconds=', 0],
    ['?seconds', 0],
    ['?seconds=abc', 0],
    ['?seconds=7s', 0],
    ['?seconds=Infinity', 0],
    ['?secs=7', 0],
  ];
  for (const [search, seconds] of cases) assert.equal(recordingSeconds(search), seconds, search);
});

test('whole seconds left are rounded up, and none left reads Finishing…', () => {
  const cases = [
    [7000, 0, 'Recording · 7 s left'],
    [7000, 1, 'Recording · 7 s left'],
    [7000, 999, 'Recording · 7 s left'],
    [7000, 1000, 'Recording · 6 s left'],
    [7000, 6000, 'Recording · 1 s left'],
    [7000, 6999, 'Recording · 1 s left'],
    [7000, 7000, 'Finishing…'],
    [7000, 9000, 'Finishing…'],
    [2500, 0, 'Recording · 3 s left'],
    [-4000, 0, 'Finishing…'],
  ];
  for (const [end, now, text] of cases) assert.equal(countdownText(end, now), text, `${end} ${now}`);
});

// Hand-driven clock: time moves only when the test says so.
function handClock(start) {
  let now = start;
  const timers = new Map();
  let next = 1;
  return {
    now: () => now,
    setInterval(fn, ms) { timers.set(next, { fn, ms, at: now + ms }); return next++; },
    clearInterval(id) { timers.delete(id); },
    running: () => timers.size,
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        const [, timer] = due;
        now = timer.at;
        timer.at += timer.ms;
        timer.fn();
      }
      now = end;
    },
  };
}

test('the text is shown at once, then every 200 ms until Finishing…, and then the timer stops', () => {
  const clock = handClock(123456);
  const shown = [];
  startCountdown(2, (text) => shown.push([clock.now() - 123456, text]), clock);
  assert.deepEqual(shown, [[0, 'Recording · 2 s left']]);
  clock.advance(1000);
  assert.deepEqual(shown.map(([at]) => at), [0, 200, 400, 600, 800, 1000]);
  assert.equal(shown.at(-1)[1], 'Recording · 1 s left');
  clock.advance(1000);
  assert.deepEqual(shown.at(-2), [1800, 'Recording · 1 s left']);
  assert.deepEqual(shown.at(-1), [2000, 'Finishing…']);
  assert.equal(clock.running(), 0);
  clock.advance(5000);
  assert.equal(shown.length, 11);
});

test('with nothing to count it shows Finishing… at once and starts no timer', () => {
  const clock = handClock(0);
  const shown = [];
  startCountdown(0, (text) => shown.push(text), clock);
  assert.deepEqual(shown, ['Finishing…']);
  assert.equal(clock.running(), 0);
});
