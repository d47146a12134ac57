// The recording indicator's countdown. The page is not told when the
// recording really starts: it counts the given seconds down from its own load.
export const TICK_MILLIS = 200;

// The `seconds` query parameter; missing or not a number counts as 0.
export function recordingSeconds(search) {
  const seconds = Number(new URLSearchParams(search).get('seconds'));
  return Number.isFinite(seconds) ? seconds : 0;
}

export function countdownText(endTime, now) {
  const left = Math.max(0, Math.ceil((endTime - now) / 1000));
  return left > 0 ? `Recording · ${left} s left` : 'Finishing…';
}

// Shows the text at once and then every 200 ms; once "Finishing…" is shown
// nothing changes any more, so the timer stops.
// WebKit refuses window timers called with another `this`, so they are wrapped.
const pageClock = {
  now: () => performance.now(),
  setInterval: (tick, millis) => setInterval(tick, millis),
  clearInterval: (timer) => clearInterval(timer),
};

export function startCountdown(seconds, show, clock = pageClock) {
  const endTime = clock.now() + seconds * 1000;
  let timer = null;
  const update = () => {
    const text = countdownText(endTime, clock.now());
    show(text);
    if (text === 'Finishing…' && timer !== null) {
      clock.clearInterval(timer);
      timer = null;
    }
    return text;
  };
  if (update() !== 'Finishing…') timer = clock.setInterval(update, TICK_MILLIS);
}
