// The countdown before a delayed capture. The program closes the window when
// the time is up; the page only shows how many whole seconds are left.
import { recordingSeconds } from './recording-countdown.js';

export const TICK_MILLIS = 100;

export const countdownSeconds = recordingSeconds;

// The program adds escape=0 when Esc does not reach it during the countdown.
export function escapeCancels(search) {
  return new URLSearchParams(search).get('escape') !== '0';
}

export function secondsLeftText(endTime, now) {
  return `${Math.max(1, Math.ceil((endTime - now) / 1000))}`;
}

// WebKit refuses window timers called with another `this`, so they are wrapped.
const pageClock = {
  now: () => performance.now(),
  setInterval: (tick, millis) => setInterval(tick, millis),
};

export function startSecondsLeft(seconds, show, clock = pageClock) {
  const endTime = clock.now() + seconds * 1000;
  const update = () => show(secondsLeftText(endTime, clock.now()));
  update();
  clock.setInterval(update, TICK_MILLIS);
}
