import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createShortcutEditor } from '../../shortcut-editor.js';

// A core that answers from a table and records every call; a reply can be held back.
function harness(replies = {}) {
  const calls = [];
  const held = [];
  const ui = { marked: null, problem: null, toasts: [] };
  const invoke = (name, args) => {
    calls.push([name, args]);
    const reply = replies[name];
    if (reply === 'hold') return new Promise((resolve) => held.push(resolve));
    if (typeof reply === 'function') return reply(args);
    return Promise.resolve(null);
  };
  const editor = createShortcutEditor(invoke, {
    mark: (action) => { ui.marked = action; },
    problem: (text) => { ui.problem = text; },
    toast: (text) => ui.toasts.push(text),
  });
  const names = () => calls.map(([name]) => name);
  return { editor, calls, names, ui, held };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));
const press = (code, extra = {}) => ({ code, repeat: false, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...extra });

test('Change starts listening after change mode began; Change again ends it', async () => {
  const { editor, names, ui, held } = harness({ begin_shortcut_change: 'hold' });
  const started = editor.change('full');
  assert.equal(ui.marked, null, 'no row is marked before the core answered');
  held[0](null);
  await started;
  assert.equal(ui.marked, 'full');
  assert.equal(editor.key(press('KeyA')), true);
  await editor.change('full');
  assert.equal(ui.marked, null);
  assert.deepEqual(names(), ['begin_shortcut_change', 'set_shortcut', 'end_shortcut_change']);
});

test('keys are sent with the listening action; lone modifiers and repeats send nothing', async () => {
  const { editor, calls, ui } = harness();
  await editor.change('area');
  editor.key(press('ShiftLeft', { shiftKey: true }));
  editor.key(press('KeyS', { altKey: true, repeat: true }));
  editor.key(press('KeyK', { ctrlKey: true, altKey: true }));
  await settle();
  assert.deepEqual(calls.slice(1), [['set_shortcut', {
    action: 'area',
    pressed: { ctrl: true, alt: true, shift: false, meta: false, code: 'KeyK' },
  }]]);
  assert.equal(ui.marked, null);
  assert.deepEqual(ui.toasts, ['Shortcut changed']);
  assert.equal(editor.key(press('KeyK', { ctrlKey: true })), false, 'keys belong to the page again');
});

test('a refused chord shows its text, keeps the row and the next chord goes out at once', async () => {
  const refusal = 'That shortcut is already used for another capture.';
  let answers = [Promise.reject(refusal), Promise.resolve(null)];
  const { editor, names, ui } = harness({ set_shortcut: () => answers.shift() });
  await editor.change('video');
  editor.key(press('KeyS', { altKey: true, shiftKey: true }));
  await settle();
  assert.equal(ui.problem, refusal);
  assert.equal(ui.marked, 'video');
  editor.key(press('KeyR', { altKey: true }));
  await settle();
  assert.equal(ui.problem, null);
  assert.equal(ui.marked, null);
  assert.deepEqual(names(), ['begin_shortcut_change', 'set_shortcut', 'set_shortcut']);
});

test('Escape and stop end change mode only while listening', async () => {
  const { editor, names, ui } = harness();
  editor.stop();
  assert.equal(editor.key(press('Escape')), false);
  await editor.change('annotate');
  editor.key(press('Escape'));
  editor.stop();
  assert.equal(ui.marked, null);
  assert.deepEqual(names(), ['begin_shortcut_change', 'end_shortcut_change']);
});

test('stopping while change mode is still beginning never leaves a row listening', async () => {
  const { editor, names, ui, held } = harness({ begin_shortcut_change: 'hold' });
  const started = editor.change('area');
  editor.stop();
  held[0](null);
  await started;
  assert.equal(ui.marked, null);
  assert.deepEqual(names(), ['begin_shortcut_change', 'end_shortcut_change']);
});

test('Reset stops listening without ending change mode and shows a refusal', async () => {
  const refusal = 'That shortcut is already used for another capture.';
  const { editor, calls, names, ui } = harness({ reset_shortcut: () => Promise.reject(refusal) });
  await editor.change('full');
  await editor.reset('full');
  assert.equal(ui.marked, null);
  assert.equal(ui.problem, refusal);
  assert.deepEqual(names(), ['begin_shortcut_change', 'reset_shortcut']);
  assert.deepEqual(calls[1][1], { action: 'full' });
});

test('a failing begin still listens, so set_shortcut can explain itself', async () => {
  const missing = 'command begin_shortcut_change not found';
  const { editor, ui } = harness({
    begin_shortcut_change: () => Promise.reject(missing),
    set_shortcut: () => Promise.reject('command set_shortcut not found'),
  });
  await editor.change('area');
  assert.equal(ui.marked, 'area');
  editor.key(press('KeyQ', { ctrlKey: true }));
  await settle();
  assert.equal(ui.problem, 'command set_shortcut not found');
});

// A chord the window manager holds (Alt+Print, say) takes the keyboard while
// it is pressed: the focus leaves and comes back at once. Change mode then
// goes on with the refusal shown; focus that stays away ends it.
test('focus lost and back at once is a taken chord; focus that stays away ends change mode', async () => {
  const pending = new Map();
  let next = 0;
  const timers = {
    setTimeout: (run, ms) => { pending.set(++next, { run, ms }); return next; },
    clearTimeout: (id) => pending.delete(id),
  };
  const calls = [];
  const ui = { marked: null, problem: null };
  const editor = createShortcutEditor((name) => { calls.push(name); return Promise.resolve(null); }, {
    mark: (action) => { ui.marked = action; },
    problem: (text) => { ui.problem = text; },
    toast: () => {},
  }, timers);

  await editor.change('area');
  editor.blurred();
  assert.equal(ui.marked, 'area', 'the row stays marked while the focus may come back');
  editor.focused();
  assert.equal(pending.size, 0);
  assert.equal(ui.marked, 'area');
  assert.equal(ui.problem, 'Another app is already using that shortcut. Try a different one.');
  assert.deepEqual(calls, ['begin_shortcut_change']);

  editor.blurred();
  const [[id, leaving]] = [...pending];
  assert.equal(leaving.ms, 600);
  pending.delete(id);
  leaving.run();
  assert.equal(ui.marked, null);
  assert.equal(ui.problem, null);
  assert.deepEqual(calls, ['begin_shortcut_change', 'end_shortcut_change']);
  editor.focused();
  assert.equal(ui.problem, null, 'focus back after change mode ended says nothing');

  // Without listening, focus changes do nothing at all.
  editor.blurred();
  assert.equal(pending.size, 0);
});
