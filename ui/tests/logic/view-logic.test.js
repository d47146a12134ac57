import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  accountBlock,
  accountProblem,
  commandSegments,
  emptyText,
  formatTakenAt,
  shortTakenAt,
  joinList,
  sizeText,
  videoButtonText,
  warningSentence,
} from '../../view-logic.js';
import { defaultView } from '../view-fixture.js';

const view = defaultView;

const TAIL = ' in use by another app, so use the buttons or the menu instead.';

test('warning sentence names every shortcut the system could not take', () => {
  const cases = [
    [{}, null],
    [{ printScreenOk: false }, `Print Screen is${TAIL}`],
    [{ areaShortcutOk: false, annotateShortcutOk: false }, `Alt+Shift+S and Alt+Shift+A are${TAIL}`],
    [{ annotateShortcutOk: false, fullShortcutOk: false, areaShortcutOk: false },
      `Alt+Shift+S, Alt+Shift+F and Alt+Shift+A are${TAIL}`],
    [{ videoShortcutOk: false, areaShortcutOk: false, printScreenOk: false },
      `Alt+Shift+S, Alt+Shift+V and Print Screen are${TAIL}`],
    // a video shortcut only matters while video can be recorded
    [{ videoShortcutOk: false, videoAvailable: false }, null],
    // an unknown Print Screen state is not a taken key
    [{ printScreenOk: null }, null],
    [{ fullShortcut: 'Ctrl+Alt+1', fullShortcutOk: false }, `Ctrl+Alt+1 is${TAIL}`],
  ];
  for (const [changes, expected] of cases) {
    assert.equal(warningSentence(view(changes)), expected, JSON.stringify(changes));
  }
});

test('where the desktop binds keys itself, the warning names the command lines to bind instead', () => {
  const bound = 'This desktop does not let apps take shortcuts. To capture with keys, bind screen-zarn --area, '
    + 'screen-zarn --full, screen-zarn --annotate';
  // every shortcut is refused there, which is not another app's doing
  const refused = { areaShortcutOk: false, fullShortcutOk: false, annotateShortcutOk: false, videoShortcutOk: false,
    printScreenOk: false, shortcutsBoundByDesktop: true };
  assert.equal(warningSentence(view(refused)), `${bound} and screen-zarn --video in its keyboard settings.`);
  assert.equal(warningSentence(view({ ...refused, videoAvailable: false })),
    `${bound.replace(', screen-zarn --annotate', ' and screen-zarn --annotate')} in its keyboard settings.`);
});

test('a sentence is cut around the command lines it names, each kept whole', () => {
  const commands = ['screen-zarn --area', 'screen-zarn --a'];
  const plain = (text) => ({ text, command: false });
  const command = (text) => ({ text, command: true });
  const cases = [
    ['', []],
    ['no commands here', [plain('no commands here')]],
    ['bind screen-zarn --area and screen-zarn --a.',
      [plain('bind '), command('screen-zarn --area'), plain(' and '), command('screen-zarn --a'), plain('.')]],
    ['screen-zarn --areascreen-zarn --area', [command('screen-zarn --area'), command('screen-zarn --area')]],
  ];
  for (const [sentence, expected] of cases) assert.deepEqual(commandSegments(sentence, commands), expected, sentence);
});

test('list joining uses commas and a final "and"', () => {
  const cases = [[[], ''], [['A'], 'A'], [['A', 'B'], 'A and B'], [['A', 'B', 'C', 'D'], 'A, B, C and D']];
  for (const [items, expected] of cases) assert.equal(joinList(items), expected);
});

test('texts that follow the view', () => {
  assert.equal(videoButtonText(view({ videoSeconds: 12 })), 'Record a video (12 seconds)');
  const cases = [
    ['signedIn', 'No captures yet. Take one and its link is copied for you.'],
    ['signingIn', 'Sign in below, then every capture gets a link you can share.'],
    ['signedOut', 'Sign in below, then every capture gets a link you can share.'],
  ];
  for (const [state, expected] of cases) {
    assert.equal(emptyText(view({ account: { state, email: '', problem: null } })), expected);
  }
});

test('size text marks videos and uses the multiplication sign', () => {
  assert.equal(sizeText({ video: true, width: 1920, height: 1080 }), 'Video · 1920 \u00d7 1080');
  assert.equal(sizeText({ video: false, width: 1280, height: 720 }), '1280 \u00d7 720');
});

test('footer block and problem line', () => {
  const cases = [
    [{ state: 'signedIn', email: 'a@b.c', problem: null }, 'signedIn', null],
    [{ state: 'signingIn', email: '', problem: '' }, 'signingIn', null],
    [{ state: 'signedOut', email: '', problem: 'Sign-in took too long. Please try again.' },
      'signedOut', 'Sign-in took too long. Please try again.'],
    [{ state: 'somethingNew', email: '', problem: null }, 'signedOut', null],
  ];
  for (const [account, block, problem] of cases) {
    assert.equal(accountBlock(view({ account })), block);
    assert.equal(accountProblem(view({ account })), problem);
  }
});

test('capture time uses medium date and short time in the given locale', () => {
  const when = Date.UTC(2024, 2, 5, 14, 7);
  assert.match(formatTakenAt(when, 'en-US', 'UTC'), /^Mar 5, 2024, 2:07\sPM$/);
  assert.match(formatTakenAt(when, 'de-DE', 'UTC'), /^05\.03\.2024, 14:07$/);
});

test('a capture line says how long ago within a day, then the day, and the year only when it differs', () => {
  const now = Date.UTC(2026, 11, 14, 12, 0);
  const cases = [
    [now, 'just now'],
    [now - 59_000, 'just now'],
    [now - 60_000, '1 min ago'],
    [now - 59 * 60_000, '59 min ago'],
    [now - 60 * 60_000, '1 h ago'],
    [now - 23 * 3_600_000 - 59 * 60_000, '23 h ago'],
    [now - 24 * 3_600_000, /^Dec 13, 12:00\sPM$/],
    [Date.UTC(2026, 0, 2, 8, 5), /^Jan 2, 8:05\sAM$/],
    [Date.UTC(2025, 11, 31, 23, 0), 'Dec 31, 2025'],
    [now + 3_600_000, /^Dec 14, 1:00\sPM$/],
  ];
  for (const [when, expected] of cases) {
    const shown = shortTakenAt(when, now, 'en-US', 'UTC');
    if (expected instanceof RegExp) assert.match(shown, expected, String(when));
    else assert.equal(shown, expected, String(when));
  }
  assert.equal(shortTakenAt(Date.UTC(2026, 2, 5, 14, 7), now, 'de-DE', 'UTC'), '5. März, 14:07');
});
