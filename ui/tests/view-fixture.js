// A first-launch view with every shortcut registered: the starting point of
// page tests, which override only what each case is about. Its keys are those
// of view-keys.json, which the core's view test holds the program's view to,
// so the pages are tested with the view the program really sends.
import { readFileSync } from 'node:fs';

export const viewKeys = JSON.parse(readFileSync(new URL('./view-keys.json', import.meta.url), 'utf8'));

const firstLaunch = {
  areaShortcut: 'Alt+Shift+S', areaShortcutOk: true, areaShortcutChosen: false,
  fullShortcut: 'Alt+Shift+F', fullShortcutOk: true, fullShortcutChosen: false,
  videoAvailable: true, videoSeconds: 7,
  videoShortcut: 'Alt+Shift+V', videoShortcutOk: true, videoShortcutChosen: false,
  annotateShortcut: 'Alt+Shift+A', annotateShortcutOk: true, annotateShortcutChosen: false,
  printScreenOk: true, shortcutsBoundByDesktop: false, openAfter: true, keepCopy: true, uploading: false, notice: null,
  account: { state: 'signedOut', email: '', problem: null },
  history: [],
};

function sameKeys(object, keys, what) {
  const have = Object.keys(object).join(', ');
  if (have !== keys.join(', ')) throw new Error(`the ${what} fixture has keys ${have}; the program sends ${keys.join(', ')}`);
}
sameKeys(firstLaunch, viewKeys.view, 'view');
sameKeys(firstLaunch.account, viewKeys.account, 'account');

export function defaultView(overrides = {}) {
  return { ...structuredClone(firstLaunch), ...overrides };
}
