// The program may let the hidden main window's page go and build a new one
// when the window shows again. What only this page knows (which panels are
// open, how far the list is scrolled) goes to the native side first and comes
// back to the new page; while an edit is still unsaved the page asks the
// program to wait instead, so that nothing typed is lost.

// `page` reaches this page's parts:
//   gather()      what to keep, as plain JSON
//   restore(kept) puts it back in a new page
//   pending()     true while something would be lost
// `host` is the window object (the native side reads and writes it).
export function keepAcrossRelease(page, host = window) {
  const kept = host.__zarnKept ?? null;
  if (kept !== null) page.restore(kept);
  Object.defineProperty(host, '__zarnRelease', {
    value: () => (page.pending() ? { wait: true } : { keep: page.gather() }),
    configurable: false,
  });
}

// The native side shows a picture of the old page until this settles: the
// first view has been drawn, so the new page looks like the one it replaces.
export function firstViewSignal(host = window) {
  let drawn;
  const promise = new Promise((resolve) => {
    drawn = resolve;
  });
  Object.defineProperty(host, '__zarnFirstView', { value: promise, configurable: false });
  return drawn;
}
