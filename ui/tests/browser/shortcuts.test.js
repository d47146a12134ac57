import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, callNames, calls, defaultView, openPage, push, reply, server, useBrowser } from './harness.js';

useBrowser();

const row = (action) => `.shortcut-row[data-action="${action}"]`;
const marked = (page) => page.evaluate(() =>
  [...document.querySelectorAll('.shortcut-row.listening')].map((r) => r.dataset.action));
const untilCalled = (page, name, count = 1) => page.waitForFunction(
  ([n, c]) => window.__fake.calls.filter((call) => call.name === n).length >= c, [name, count]);

// Opens the panel and starts listening on a row; keys the page itself sees are recorded.
async function listening(options = {}, action = 'area') {
  const opened = await openPage(browser, server, options);
  const { page } = opened;
  await page.evaluate(() => {
    window.__pageKeys = [];
    document.addEventListener('keydown', (e) => window.__pageKeys.push(e.code));
  });
  await page.click('#shortcuts-toggle');
  await page.click(`${row(action)} .change`);
  await page.waitForSelector(`${row(action)}.listening`);
  return opened;
}

test('the panel: rows with labels, Reset only for chosen shortcuts, toggle state', async () => {
  const { page, close } = await openPage(browser, server, {
    view: defaultView({ fullShortcut: 'Ctrl+Alt+1', fullShortcutChosen: true, videoAvailable: false }),
  });
  const toggle = page.locator('#shortcuts-toggle');
  assert.equal(await toggle.textContent(), 'Change shortcuts');
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  assert.equal(await toggle.getAttribute('aria-controls'), 'shortcut-panel');
  await toggle.click();
  assert.equal(await toggle.textContent(), 'Hide shortcuts');
  assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
  const rows = [
    ['area', 'Capture an area', 'Alt+Shift+S', false],
    ['full', 'Whole screen', 'Ctrl+Alt+1', true],
    ['annotate', 'Capture & annotate', 'Alt+Shift+A', false],
  ];
  const order = await page.locator('.shortcut-row').evaluateAll((rs) => rs.map((r) => r.dataset.action));
  assert.deepEqual(order, ['area', 'full', 'annotate', 'video']);
  for (const [action, name, key, reset] of rows) {
    assert.equal(await page.locator(`${row(action)} .name`).textContent(), name);
    assert.equal(await page.locator(`${row(action)} .key`).textContent(), key);
    assert.equal(await page.locator(`${row(action)} .reset`).isVisible(), reset, action);
  }
  assert.equal(await page.locator(row('video')).isVisible(), false);
  await push(page, defaultView());
  assert.equal(await page.locator(row('video')).isVisible(), true);
  assert.equal(await page.locator(`${row('video')} .name`).textContent(), 'Record a video');
  await close();
});

test('a chord is sent for the listening row; lone modifiers and held keys send nothing', async () => {
  // the core holds its answer, so the row still listens while the key repeats
  const { page, close } = await listening({ replies: { set_shortcut: { hold: true } } }, 'annotate');
  assert.ok(await page.locator('#listen-hint').isVisible());
  assert.equal(await page.locator('#listen-hint').textContent(), 'Press the new shortcut now. Esc cancels.');
  await page.keyboard.press('Shift');
  await page.keyboard.down('Control');
  await page.keyboard.down('Alt');
  await page.keyboard.down('KeyK');
  await page.keyboard.down('KeyK');
  await page.keyboard.up('KeyK');
  await page.keyboard.up('Alt');
  await page.keyboard.up('Control');
  assert.deepEqual(await marked(page), ['annotate']);
  await page.evaluate(() => window.__fake.held.shift().resolve(null));
  await page.waitForSelector('#toast.shown');
  assert.deepEqual((await calls(page)).slice(1), [
    ['begin_shortcut_change', {}],
    ['set_shortcut', { action: 'annotate', pressed: { ctrl: true, alt: true, shift: false, meta: false, code: 'KeyK' } }],
  ]);
  assert.equal(await page.locator('#toast').textContent(), 'Shortcut changed');
  assert.deepEqual(await marked(page), []);
  assert.equal(await page.locator('#listen-hint').isVisible(), false);
  assert.deepEqual(await page.evaluate(() => window.__pageKeys), [], 'keys never reached the page');
  await close();
});

test('a refused chord shows its text and keeps listening; the next chord goes out at once', async () => {
  const refusal = 'Hold Ctrl or Alt while pressing the key, so the shortcut cannot go off while you type.';
  const { page, close } = await listening({ replies: { set_shortcut: { error: refusal } } }, 'full');
  await page.keyboard.press('Shift+KeyA');
  const problem = page.locator('#shortcut-problem');
  await problem.waitFor({ state: 'visible' });
  assert.equal(await problem.textContent(), refusal);
  assert.equal(await problem.getAttribute('role'), 'alert');
  assert.deepEqual(await marked(page), ['full']);
  await reply(page, 'set_shortcut', { value: null });
  await page.keyboard.press('Alt+KeyR');
  await problem.waitFor({ state: 'hidden' });
  assert.deepEqual(await marked(page), []);
  const sent = (await calls(page)).filter(([name]) => name === 'set_shortcut').map(([, a]) => a.pressed.code);
  assert.deepEqual(sent, ['KeyA', 'KeyR']);
  await close();
});

test('Escape, losing focus and hiding the panel each end change mode without setting anything', async () => {
  const endings = [
    ['Escape', (page) => page.keyboard.press('Escape')],
    ['blur', (page) => page.evaluate(() => window.dispatchEvent(new Event('blur')))],
    ['toggle', (page) => page.click('#shortcuts-toggle')],
  ];
  for (const [how, end] of endings) {
    const { page, close } = await listening();
    await end(page);
    await untilCalled(page, 'end_shortcut_change');
    assert.deepEqual(await callNames(page), ['get_view', 'begin_shortcut_change', 'end_shortcut_change'], how);
    assert.deepEqual(await marked(page), [], how);
    assert.equal(await page.locator('#listen-hint').isVisible(), false, how);
    await page.keyboard.press('Alt+KeyQ');
    assert.equal((await callNames(page)).includes('set_shortcut'), false, how);
    await close();
  }
});

test('the focus leaving and coming back at once (a chord another program holds) keeps listening and says why', async () => {
  const { page, close } = await listening();
  await page.evaluate(() => {
    window.dispatchEvent(new Event('blur'));
    window.dispatchEvent(new Event('focus'));
  });
  await page.waitForTimeout(800);
  assert.deepEqual(await callNames(page), ['get_view', 'begin_shortcut_change']);
  assert.ok(await page.locator('#listen-hint').isVisible());
  assert.equal(await page.locator('#shortcut-problem').textContent(),
    'Another app is already using that shortcut. Try a different one.');
  await close();
});

test('Change on another row moves the mark; Change on the listening row stops', async () => {
  const { page, close } = await listening();
  await page.click(`${row('full')} .change`);
  await page.waitForSelector(`${row('full')}.listening`);
  assert.deepEqual(await marked(page), ['full']);
  await page.click(`${row('full')} .change`);
  await untilCalled(page, 'end_shortcut_change');
  assert.deepEqual(await callNames(page), ['get_view', 'begin_shortcut_change', 'begin_shortcut_change', 'end_shortcut_change']);
  assert.deepEqual(await marked(page), []);
  await close();
});

test('Reset stops listening at once and shows a refusal in the problem line', async () => {
  const refusal = 'That shortcut is already used for another capture.';
  const { page, close } = await listening({
    view: defaultView({ areaShortcut: 'Ctrl+Alt+1', areaShortcutChosen: true }),
    replies: { reset_shortcut: { error: refusal } },
  });
  await page.click(`${row('area')} .reset`);
  await page.locator('#shortcut-problem').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#shortcut-problem').textContent(), refusal);
  assert.deepEqual(await marked(page), []);
  assert.deepEqual((await calls(page)).slice(1), [['begin_shortcut_change', {}], ['reset_shortcut', { action: 'area' }]]);
  await close();
});

test('while the shortcut commands are missing, their error shows in the problem line', async () => {
  const missing = 'unknown command: set_shortcut';
  const { page, close } = await listening({
    replies: { begin_shortcut_change: { error: 'unknown command: begin_shortcut_change' }, set_shortcut: { error: missing } },
  });
  await page.keyboard.press('Control+KeyM');
  await page.locator('#shortcut-problem').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#shortcut-problem').textContent(), missing);
  await close();
});

test('where the desktop binds keys itself the panel closes and hides, and no command line breaks', async () => {
  const { page, close } = await openPage(browser, server, { viewport: { width: 260, height: 700 } });
  await page.click('#shortcuts-toggle');
  await page.click(`${row('area')} .change`);
  await page.waitForSelector(`${row('area')}.listening`);
  await push(page, defaultView({
    areaShortcutOk: false, fullShortcutOk: false, annotateShortcutOk: false, videoShortcutOk: false,
    printScreenOk: false, shortcutsBoundByDesktop: true,
  }));
  assert.equal(await page.locator('#shortcuts-toggle').isVisible(), false);
  assert.equal(await page.locator('#shortcut-panel').isVisible(), false);
  assert.deepEqual(await marked(page), []);
  const commands = await page.locator('#shortcut-warning .command').evaluateAll((nodes) =>
    nodes.map((node) => [node.textContent, node.getClientRects().length]));
  assert.deepEqual(commands, ['--area', '--full', '--annotate', '--video'].map((o) => [`screen-zarn ${o}`, 1]));
  await push(page, defaultView());
  assert.equal(await page.locator('#shortcuts-toggle').isVisible(), true);
  await close();
});
