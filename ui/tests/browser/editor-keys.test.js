import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, server, useBrowser } from './harness.js';
import { chooseTool, click, countExported, drag, onCanvas, openEditor, pressDone, solidPng, stepsExist } from './editor-harness.js';

useBrowser();

const PINK = [230, 51, 110];
const checkedTool = (page) => page.$eval('[aria-label="Tool"] [aria-checked="true"]', (b) => b.textContent);
const textBoxOpen = (page) => page.locator('#text-input').isVisible();
const pinkIn = (page, rect) => countExported(page, PINK, rect);

async function openText(page, x, y) {
  await chooseTool(page, 'Text');
  await click(page, x, y);
  assert.equal(await textBoxOpen(page), true);
}

test('Escape during a drag drops the shape; without one it does nothing', async () => {
  const { page, close } = await openEditor(browser, server, { picture: solidPng(300, 200) });
  await chooseTool(page, 'Box');
  const from = await onCanvas(page, 50, 50);
  const to = await onCanvas(page, 150, 150);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y);
  await page.keyboard.press('Escape');
  await page.mouse.up();
  assert.equal(await stepsExist(page), false);

  await drag(page, [[50, 50], [150, 150]]);
  await page.keyboard.press('Escape');
  assert.equal(await stepsExist(page), true);
  await pressDone(page);
  assert.ok(await pinkIn(page, { x: 45, y: 45, width: 110, height: 110 }) > 100);
  const names = await page.evaluate(() => window.__fake.calls.map((c) => c.name));
  assert.equal(names.includes('editor_cancelled'), false);
  await close();
});

test('the text box: Enter commits, Escape and Undo close it without a step, Done includes it', async () => {
  const cases = [
    // what ends the box, whether a text step is made
    ['Enter', true],
    ['Escape', false],
    ['the Undo button', false],
    ['a press elsewhere on the picture', true],
    ['Done', true],
  ];
  for (const [ending, made] of cases) {
    const { page, close } = await openEditor(browser, server, { picture: solidPng(600, 400) });
    await openText(page, 50, 50);
    await page.keyboard.type('Wörds');
    if (ending === 'Enter' || ending === 'Escape') await page.keyboard.press(ending);
    if (ending === 'the Undo button') {
      // Undo is enabled only while there are steps; a box first gives it one
      await page.keyboard.press('Escape');
      await chooseTool(page, 'Box');
      await drag(page, [[300, 300], [350, 350]]);
      await openText(page, 50, 50);
      await page.keyboard.type('Wörds');
      await page.click('#undo');
    }
    if (ending === 'a press elsewhere on the picture') await click(page, 400, 300);
    await pressDone(page);
    assert.equal(await textBoxOpen(page), false, ending);
    const text = await pinkIn(page, { x: 40, y: 40, width: 200, height: 60 });
    assert.equal(text > 50, made, `${ending}: ${text} pink pixels where the text goes`);
    if (ending === 'the Undo button') assert.ok(await pinkIn(page, { x: 295, y: 295, width: 60, height: 60 }) > 50, 'the box stays');
    await close();
  }
});

test('Ctrl+Z in the text box is the input\'s own; the editor keeps its steps', async () => {
  const { page, close } = await openEditor(browser, server, { picture: solidPng(600, 400) });
  await chooseTool(page, 'Box');
  await drag(page, [[300, 300], [350, 350]]);
  await openText(page, 50, 50);
  await page.keyboard.type('abc');
  await page.keyboard.press('Control+z');
  assert.equal(await textBoxOpen(page), true);
  assert.equal(await page.locator('#text-input').evaluate((input) => document.activeElement === input), true);
  await page.keyboard.press('Escape');
  await pressDone(page);
  assert.ok(await pinkIn(page, { x: 295, y: 295, width: 60, height: 60 }) > 50, 'the box is still there');
  await close();
});

test('a colour chosen while typing recolours the text box and the text', async () => {
  const { page, close } = await openEditor(browser, server, { picture: solidPng(600, 400) });
  await openText(page, 50, 50);
  await page.keyboard.type('Teal');
  await page.click('[title="#01a4a6"]');
  assert.equal(await textBoxOpen(page), true);
  assert.equal(await page.$eval('#text-input', (input) => getComputedStyle(input).color), 'rgb(1, 164, 166)');
  await page.keyboard.press('Enter');
  await pressDone(page);
  assert.ok(await countExported(page, [1, 164, 166], { x: 40, y: 40, width: 200, height: 60 }) > 50);
  assert.equal(await pinkIn(page, { x: 40, y: 40, width: 200, height: 60 }), 0);
  await close();
});

test('Enter that finishes an input-method composition does not commit the text box', async () => {
  const { page, close } = await openEditor(browser, server, { picture: solidPng(600, 400) });
  await openText(page, 50, 50);
  // the input method's own road: a composition, Enter while it is open, then the text it settles on
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Input.imeSetComposition', { text: 'にほん', selectionStart: 3, selectionEnd: 3 });
  await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 229 });
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 229 });
  assert.equal(await textBoxOpen(page), true);
  await cdp.send('Input.insertText', { text: '日本' });
  assert.equal(await page.inputValue('#text-input'), '日本');

  // engines that flag only one of the two signs
  for (const init of [{ isComposing: true, keyCode: 13 }, { isComposing: false, keyCode: 229 }]) {
    await page.$eval('#text-input', (input, i) => input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...i })), init);
    assert.equal(await textBoxOpen(page), true, JSON.stringify(init));
  }
  await page.keyboard.press('Enter');
  assert.equal(await textBoxOpen(page), false);
  assert.equal(await stepsExist(page), true);
  await close();
});

test('redo brings back undone steps until a new step is made', async () => {
  const { page, close } = await openEditor(browser, server, { picture: solidPng(600, 400) });
  const boxes = { first: { x: 45, y: 45, width: 60, height: 60 }, second: { x: 195, y: 45, width: 60, height: 60 }, third: { x: 345, y: 45, width: 60, height: 60 } };
  const pinkBoxes = async () => {
    await pressDone(page);
    const seen = [];
    for (const [name, rect] of Object.entries(boxes)) if (await pinkIn(page, rect) > 50) seen.push(name);
    return seen;
  };
  await chooseTool(page, 'Box');
  await drag(page, [[50, 50], [100, 100]]);
  await drag(page, [[200, 50], [250, 100]]);
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+z');
  assert.deepEqual(await pinkBoxes(), []);
  assert.equal(await stepsExist(page), false);
  await page.keyboard.press('Control+Shift+Z');
  assert.deepEqual(await pinkBoxes(), ['first']);
  await page.keyboard.press('Control+y');
  assert.deepEqual(await pinkBoxes(), ['first', 'second']);
  await page.keyboard.press('Control+y');
  assert.deepEqual(await pinkBoxes(), ['first', 'second']);

  await page.click('#undo');
  await drag(page, [[350, 50], [400, 100]]);
  await page.keyboard.press('Control+y');
  assert.deepEqual(await pinkBoxes(), ['first', 'third']);
  await close();
});

test('one key chooses a tool, but not with Ctrl, Alt or Meta held, nor while typing', async () => {
  const stamp = solidPng(40, 20, [20, 200, 60]);
  const { page, close } = await openEditor(browser, server, { picture: solidPng(600, 400), stamp });
  const cases = [
    ['b', 'Box'], ['t', 'Text'], ['p', 'Pen'], ['h', 'Highlight'], ['u', 'Blur'], ['c', 'Trim'], ['w', 'Watermark'],
    ['a', 'Arrow'], ['Shift+B', 'Box'], ['Control+t', 'Box'], ['Alt+p', 'Box'], ['Meta+h', 'Box'], ['x', 'Box'],
  ];
  for (const [key, tool] of cases) {
    await page.keyboard.press(key);
    assert.equal(await checkedTool(page), tool, key);
  }
  await page.keyboard.press('t');
  await click(page, 50, 50);
  await page.keyboard.type('bupch');
  assert.equal(await checkedTool(page), 'Text');
  assert.equal(await page.inputValue('#text-input'), 'bupch');
  await close();
});

test('without a stamp the watermark key is refused like the button', async () => {
  const { page, close } = await openEditor(browser, server, { picture: solidPng(600, 400) });
  await page.keyboard.press('b');
  await page.keyboard.press('w');
  assert.equal(await checkedTool(page), 'Box');
  assert.equal(await page.textContent('#problem'), 'Set up your watermark first: in the Screen ZARN window, click My watermark.');
  await close();
});
