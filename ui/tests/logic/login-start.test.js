import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createLoginStart } from '../../login-start.js';

// An option whose command answers wait until the test lets them go.
function optionWith() {
  const waiting = [];
  const seen = { calls: [], problems: [], busy: [] };
  let checked = false;
  const option = createLoginStart({
    invoke(name, args) {
      seen.calls.push([name, args]);
      return new Promise((resolve, reject) => waiting.push({ name, resolve, reject }));
    },
    checked: () => checked,
    setChecked(on) { checked = on; },
    setBusy(busy) { seen.busy.push(busy); },
    problem(text) { seen.problems.push(text); },
  });
  const settle = async (name, outcome) => {
    const index = waiting.findIndex((w) => w.name === name);
    const [call] = waiting.splice(index, 1);
    if ('error' in outcome) call.reject(outcome.error);
    else call.resolve(outcome.value);
    await new Promise((resolve) => setImmediate(resolve));
  };
  const click = () => { checked = !checked; return option.changed(); };
  return { option, seen, settle, click, checked: () => checked };
}

test('an answer read before a click does not undo the click', async () => {
  const { option, seen, settle, click, checked } = optionWith();
  option.load();
  click();
  await settle('set_login_start', { value: { on: true } });
  assert.equal(checked(), true);
  await settle('get_login_start', { value: { on: false } });
  assert.equal(checked(), true);
  assert.deepEqual(seen.calls, [['get_login_start', {}], ['set_login_start', { on: true }]]);
  assert.deepEqual(seen.busy, [true, false]);
});

test('a failed click puts the box back and says why; a later read clears the message', async () => {
  const { option, seen, settle, click, checked } = optionWith();
  click();
  await settle('set_login_start', { error: 'Could not turn on starting at login: Not a directory.' });
  assert.equal(checked(), false);
  assert.deepEqual(seen.problems, ['Could not turn on starting at login: Not a directory.']);
  assert.deepEqual(seen.busy, [true, false]);
  option.load();
  await settle('get_login_start', { value: { on: true } });
  assert.equal(checked(), true);
  assert.deepEqual(seen.problems, ['Could not turn on starting at login: Not a directory.', null]);
});
