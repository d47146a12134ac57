// One status line; the latest text wins and restarts the hide timer.
export const TOAST_MILLIS = 1400;

export function createToast(show, hide, timers = globalThis) {
  let timer = null;
  return (text) => {
    show(text);
    if (timer !== null) timers.clearTimeout(timer);
    timer = timers.setTimeout(() => {
      timer = null;
      hide();
    }, TOAST_MILLIS);
  };
}
