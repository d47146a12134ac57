// A first-launch view with every shortcut registered: the starting point of
// page tests, which override only what each case is about.
export function defaultView(overrides = {}) {
  return {
    areaShortcut: 'Alt+Shift+S', areaShortcutOk: true, areaShortcutChosen: false,
    fullShortcut: 'Alt+Shift+F', fullShortcutOk: true, fullShortcutChosen: false,
    videoAvailable: true, videoSeconds: 7,
    videoShortcut: 'Alt+Shift+V', videoShortcutOk: true, videoShortcutChosen: false,
    annotateShortcut: 'Alt+Shift+A', annotateShortcutOk: true, annotateShortcutChosen: false,
    printScreenOk: true, openAfter: true, uploading: false, notice: null,
    account: { state: 'signedOut', email: '', problem: null },
    history: [],
    ...overrides,
  };
}
