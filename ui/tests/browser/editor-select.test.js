import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, server, useBrowser } from './harness.js';
import {
  chooseTool, click, countExported, drag, exportedPixels, onCanvas, openEditor, pngOf, pressDone, solidPng,
} from './editor-harness.js';

useBrowser();

const PINK = [230, 51, 110];
const TEAL = [1, 164, 166];
const GREY = [128, 128, 128];
// A picture whose every pixel says where it is, so a shape's old place shows the picture again.
const pattern = (x, y) => [x & 255, y & 255, 90];
const patterned = () => pngOf(300, 200, pattern);

// All exported pixels, to compare an export after Undo with the one before the edit.
const exportedDigest = (page) => page.evaluate(async () => {
  const digest = await crypto.subtle.digest('SHA-256', window.__exported.data);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
});

async function exportDigest(page) {
  await pressDone(page);
  return exportedDigest(page);
}

const exportedBlock = (page, rect) => page.evaluate((r) => {
  const { data, width } = window.__exported;
  const rows = [];
  for (let y = r.y; y < r.y + r.height; y += 1) rows.push([...data.subarray((y * width + r.x) * 4, (y * width + r.x + r.width) * 4)]);
  return rows;
}, rect);

async function boxAt(page) {
  await chooseTool(page, 'Box');
  await drag(page, [[50, 50], [120, 110]]);
  await chooseTool(page, 'Select');
}

test('a selected box dragged 50 px right is there in the export, the picture where it was; Undo and Redo are exact', async () => {
  const { page, errors, close } = await openEditor(browser, server, { picture: patterned() });
  await boxAt(page);
  const before = await exportDigest(page);
  // on its left edge, away from the handles
  await click(page, 50, 65);
  assert.equal(await exportDigest(page), before, 'the selection outline is not exported');
  await drag(page, [[50, 65], [70, 65], [100, 65]]);
  await pressDone(page);
  const after = await exportedDigest(page);
  const [left, right, top, bottom] = await exportedPixels(page, [[100, 80], [170, 80], [135, 50], [135, 110]]);
  assert.deepEqual([left, right, top, bottom], [PINK, PINK, PINK, PINK]);
  const oldPlace = [[50, 80], [85, 50], [85, 110], [120, 80]];
  assert.deepEqual(await exportedPixels(page, oldPlace), oldPlace.map(([x, y]) => pattern(x, y)));

  await page.click('#undo');
  assert.equal(await exportDigest(page), before);
  assert.equal(await page.locator('#redo').isEnabled(), true);
  await page.click('#redo');
  assert.equal(await exportDigest(page), after);
  assert.equal(await page.locator('#redo').isDisabled(), true);
  assert.deepEqual(errors, []);
  await close();
});

test('each edit of a selection is one step: Undo gives back the very pixels, Redo the edit', async () => {
  const cases = [
    // name, the edit, a pixel that shows it: [x, y, colour]
    ['resize by a corner', (page) => drag(page, [[120, 110], [140, 130], [160, 150]]), [160, 130, PINK]],
    ['resize with Shift keeps the proportions', async (page) => {
      await page.keyboard.down('Shift');
      await drag(page, [[120, 110], [190, 120]]);
      await page.keyboard.up('Shift');
    }, [190, 164, PINK]], // 70 x 60 grown to 140 wide is 120 high
    ['resize by an edge', (page) => drag(page, [[85, 50], [85, 20]]), [60, 20, PINK]],
    ['delete', (page) => page.keyboard.press('Delete'), [50, 80, pattern(50, 80)]],
    ['backspace', (page) => page.keyboard.press('Backspace'), [120, 80, pattern(120, 80)]],
    ['recolour', (page) => page.click('[title="#01a4a6"]'), [50, 80, TEAL]],
    ['re-stroke', (page) => page.click('[aria-label="Thick"]'), [47, 80, PINK]],
    ['Shift and an arrow key', (page) => page.keyboard.press('Shift+ArrowRight'), [60, 80, PINK]],
    ['an arrow key', (page) => page.keyboard.press('ArrowDown'), [85, 111, PINK]],
  ];
  const { page, errors, close } = await openEditor(browser, server, { picture: patterned() });
  await boxAt(page);
  for (const [name, edit, [x, y, colour]] of cases) {
    await click(page, 50, 80);
    await page.click('[aria-label="Medium"]');
    await page.click('[title="#e6336e"]');
    const before = await exportDigest(page);
    await edit(page);
    await pressDone(page);
    assert.deepEqual((await exportedPixels(page, [[x, y]]))[0], colour, name);
    const after = await exportedDigest(page);
    assert.notEqual(after, before, name);
    await page.click('#undo');
    assert.equal(await exportDigest(page), before, `${name}: undo`);
    await page.click('#redo');
    assert.equal(await exportDigest(page), after, `${name}: redo`);
    await page.click('#undo');
  }
  assert.deepEqual(errors, []);
  await close();
});

test('deleting step marker 2 turns 3 into 2', async () => {
  const { page, close } = await openEditor(browser, server, { picture: solidPng(300, 200) });
  await chooseTool(page, 'Number');
  for (const x of [50, 100, 150]) await click(page, x, 60);
  // w = 3: a circle of diameter 18
  const around = (x) => ({ x: x - 12, y: 48, width: 24, height: 24 });
  await pressDone(page);
  const two = await exportedBlock(page, around(100));
  const three = await exportedBlock(page, around(150));
  assert.notDeepEqual(three, two);
  assert.ok(await countExported(page, PINK, around(50)) > 150);

  await chooseTool(page, 'Select');
  await click(page, 100, 60);
  await page.keyboard.press('Delete');
  await pressDone(page);
  assert.deepEqual(await exportedBlock(page, around(150)), two);
  assert.equal(await countExported(page, PINK, around(100)), 0);
  await close();
});

test('a moved pixelation shows blocks made from the picture at its new place', async () => {
  // Red on the left; on the right green rises with x, so each block tells which columns it came from.
  const picture = pngOf(300, 200, (x) => (x < 150 ? [200, 40, 40] : [40, x - 100, 200]));
  const { page, close } = await openEditor(browser, server, { picture });
  await chooseTool(page, 'Blur');
  await drag(page, [[20, 20], [100, 100]]);
  await chooseTool(page, 'Select');
  await drag(page, [[60, 60], [140, 60], [210, 60]]);
  await pressDone(page);
  // 80 x 80: blocks of 20, now over x 170 to 250
  for (let column = 0; column < 4; column += 1) {
    const cell = await exportedBlock(page, { x: 170 + column * 20, y: 20, width: 20, height: 20 });
    const first = cell[0].slice(0, 4);
    for (const row of cell) for (let i = 0; i < row.length; i += 4) assert.deepEqual(row.slice(i, i + 4), first, `block ${column} is flat`);
    const [r, g, b] = first;
    assert.equal(r, 40);
    assert.equal(b, 200);
    assert.ok(g >= 70 + column * 20 && g < 90 + column * 20, `block ${column}: green ${g} from its own columns`);
  }
  assert.deepEqual(await exportedPixels(page, [[20, 20], [60, 60], [99, 99]]), [[200, 40, 40], [200, 40, 40], [200, 40, 40]]);
  await close();
});

test('an arrow\'s end follows its handle, in 15° steps with Shift', async () => {
  const { page, close } = await openEditor(browser, server, { picture: solidPng(300, 200) });
  await drag(page, [[50, 150], [150, 150]]);
  await chooseTool(page, 'Select');
  await click(page, 100, 150);
  await page.keyboard.down('Shift');
  // 100 px at 40° snaps to 45°
  await drag(page, [[150, 150], [127, 86], [127, 86]]);
  await page.keyboard.up('Shift');
  await pressDone(page);
  const length = Math.hypot(77, 64);
  const tip = [Math.round(50 + length * Math.SQRT1_2), Math.round(150 - length * Math.SQRT1_2)];
  const [beforeTip, oldTip] = await exportedPixels(page, [[tip[0] - 6, tip[1] + 6], [145, 150]]);
  assert.deepEqual(beforeTip, PINK);
  assert.deepEqual(oldTip, GREY);
  await close();
});

test('Ctrl picks with a drawing tool; without it the tool draws over the shape', async () => {
  const { page, close } = await openEditor(browser, server, { picture: patterned() });
  await chooseTool(page, 'Box');
  await drag(page, [[50, 50], [120, 110]]);
  await page.keyboard.down('Control');
  await drag(page, [[50, 80], [60, 80]]);
  await page.keyboard.up('Control');
  await drag(page, [[50, 80], [90, 150]]);
  await pressDone(page);
  const [moved, left, drawn] = await exportedPixels(page, [[60, 60], [50, 60], [90, 130]]);
  assert.deepEqual([moved, drawn], [PINK, PINK]);
  assert.deepEqual(left, pattern(50, 60));
  await close();
});

test('a double-click on a text retypes it; emptied, the text goes; Escape keeps it', async () => {
  const { page, close } = await openEditor(browser, server, { picture: solidPng(600, 400) });
  await chooseTool(page, 'Text');
  await click(page, 50, 50);
  await page.keyboard.type('Wide words here');
  await page.keyboard.press('Enter');
  await chooseTool(page, 'Select');
  const pinkBeside = () => countExported(page, PINK, { x: 150, y: 40, width: 300, height: 50 });
  await pressDone(page);
  assert.ok(await pinkBeside() > 50);

  const cases = [
    // what is typed, how the box ends, whether the long text is still there, whether any text is
    ['Hi', 'Enter', false, true],
    ['', 'Escape', true, true],
    ['', 'Enter', false, false],
  ];
  for (const [typed, ending, long, any] of cases) {
    const at = await onCanvas(page, 60, 60);
    await page.mouse.dblclick(at.x, at.y);
    assert.equal(await page.inputValue('#text-input'), 'Wide words here');
    await page.fill('#text-input', typed);
    await page.keyboard.press(ending);
    await pressDone(page);
    assert.equal(await pinkBeside() > 50, long, `${typed} ${ending}`);
    assert.equal(await countExported(page, PINK, { x: 40, y: 40, width: 100, height: 50 }) > 20, any, `${typed} ${ending}`);
    if (ending === 'Enter') await page.click('#undo');
  }
  // A colour chosen while retyping is the text's colour, as the box shows it.
  const at = await onCanvas(page, 60, 60);
  await page.mouse.dblclick(at.x, at.y);
  await page.click('[title="#01a4a6"]');
  await page.keyboard.press('Enter');
  await pressDone(page);
  assert.equal(await pinkBeside(), 0);
  assert.ok(await countExported(page, TEAL, { x: 150, y: 40, width: 300, height: 50 }) > 50);
  await close();
});

test('ellipses lie inside the dragged rectangle; the thickness sets the line width', async () => {
  const { page, close } = await openEditor(browser, server, { picture: solidPng(300, 200) });
  await chooseTool(page, 'Ellipse');
  await drag(page, [[50, 50], [150, 110]]);
  await pressDone(page);
  const [leftEdge, topEdge, corner, middle] = await exportedPixels(page, [[50, 80], [100, 50], [52, 52], [100, 80]]);
  assert.deepEqual([leftEdge, topEdge, corner, middle], [PINK, PINK, GREY, GREY]);
  await page.click('#undo');

  // w = 3: thin 1.5, medium 3, thick 6, measured across a box's left edge
  for (const [label, expected] of [['Thin', 1.5], ['Medium', 3], ['Thick', 6]]) {
    await page.click(`[aria-label="${label}"]`);
    await chooseTool(page, 'Box');
    await drag(page, [[50, 50], [150, 150]]);
    await pressDone(page);
    const row = await exportedPixels(page, Array.from({ length: 20 }, (_, i) => [40 + i, 100]));
    const measured = row.reduce((sum, [, g]) => sum + (128 - g) / (128 - 51), 0);
    assert.ok(Math.abs(measured - expected) < 0.1, `${label}: ${measured}`);
    await page.click('#undo');
  }
  await close();
});

test('the trim is re-dragged by its edge while selected', async () => {
  const { page, close } = await openEditor(browser, server, { picture: solidPng(300, 200) });
  await chooseTool(page, 'Trim');
  await drag(page, [[50, 40], [250, 160]]);
  assert.deepEqual(await page.$eval('#canvas', (c) => [c.width, c.height]), [200, 120]);
  await chooseTool(page, 'Select');
  // The right edge of the trimmed canvas; while dragged the whole picture shows again.
  await drag(page, [[199, 60], [230, 60], [200, 60]]);
  assert.deepEqual(await page.$eval('#canvas', (c) => [c.width, c.height]), [150, 120]);
  const { width, height } = await pressDone(page);
  assert.deepEqual([width, height], [150, 120]);
  await page.click('#undo');
  assert.deepEqual(await page.$eval('#canvas', (c) => [c.width, c.height]), [200, 120]);
  await close();
});
