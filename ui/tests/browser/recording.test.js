import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { browser, resultsDir, server, useBrowser } from './harness.js';

useBrowser();
before(() => mkdir(resultsDir, { recursive: true }));

const LOAD = new Date('2024-05-01T09:30:00Z').getTime();

// Opens the indicator in a window of its size with the page's clock stopped
// at the moment it loads, so that time moves only by runFor.
async function openIndicator(query = '?seconds=7') {
  const context = await browser.newContext({ viewport: { width: 210, height: 36 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (msg) => { if (msg.type() === 'error') errors.push(msg.text()); });
  await page.clock.install({ time: LOAD - 60_000 });
  await page.clock.pauseAt(LOAD);
  await page.goto(`${server.origin}/recording.html${query}`);
  await page.waitForFunction(() => document.getElementById('countdown').textContent !== 'Recording');
  return { page, errors, close: () => context.close() };
}

const text = (page) => page.locator('#countdown').textContent();

test('with seven seconds it counts down from 7 and reads Finishing… seven seconds after loading', async () => {
  const { page, errors, close } = await openIndicator('?seconds=7');
  const checkpoints = [
    [0, 'Recording · 7 s left'],
    [999, 'Recording · 7 s left'],
    [1000, 'Recording · 6 s left'],
    [3500, 'Recording · 4 s left'],
    [6000, 'Recording · 1 s left'],
    [6999, 'Recording · 1 s left'],
    [7000, 'Finishing…'],
    [30000, 'Finishing…'],
  ];
  let at = 0;
  for (const [since_load, expected] of checkpoints) {
    await page.clock.runFor(since_load - at);
    at = since_load;
    assert.equal(await text(page), expected, `${since_load} ms after loading`);
  }
  assert.deepEqual(errors, []);
  await close();
});

test('the length comes from the query; missing or not a number counts as 0', async () => {
  const cases = [
    ['?seconds=30', 'Recording · 30 s left'],
    ['?seconds=2.5', 'Recording · 3 s left'],
    ['?x=1&seconds=7', 'Recording · 7 s left'],
    ['', 'Finishing…'],
    ['?seconds=soon', 'Finishing…'],
    ['?seconds=-4', 'Finishing…'],
  ];
  for (const [query, expected] of cases) {
    const { page, errors, close } = await openIndicator(query);
    assert.equal(await text(page), expected, query);
    assert.deepEqual(errors, [], query);
    await close();
  }
});

test('a dark bar with the dot and the text centred in one row, without scroll bars', async () => {
  const { page, errors, close } = await openIndicator('?seconds=7');
  const style = (selector, ...properties) => page.locator(selector).evaluate(
    (node, names) => names.map((name) => getComputedStyle(node)[name]), properties);
  assert.deepEqual(await style('body', 'backgroundColor', 'color', 'fontWeight', 'fontSize', 'userSelect', 'cursor'),
    ['rgb(23, 23, 26)', 'rgb(255, 255, 255)', '600', '14px', 'none', 'default']);
  assert.deepEqual(await style('html', 'backgroundColor', 'overflow'), ['rgb(23, 23, 26)', 'hidden']);
  assert.deepEqual(await style('.dot', 'backgroundColor', 'width', 'height', 'borderRadius'),
    ['rgb(230, 51, 110)', '10px', '10px', '50%']);

  const boxes = await page.evaluate(() => {
    const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
    const root = document.scrollingElement;
    return {
      dot: box(document.querySelector('.dot')),
      text: box(document.getElementById('countdown')),
      scroll: [root.scrollWidth, root.scrollHeight],
    };
  });
  assert.deepEqual(boxes.scroll, [210, 36], 'nothing to scroll');
  assert.equal(boxes.text.left - boxes.dot.right, 8, 'an 8-pixel gap');
  const middle = (b) => (b.top + b.bottom) / 2;
  assert.ok(Math.abs(middle(boxes.dot) - 18) <= 1, `dot centred vertically: ${JSON.stringify(boxes.dot)}`);
  assert.ok(Math.abs(middle(boxes.text) - 18) <= 1, `text centred vertically: ${JSON.stringify(boxes.text)}`);
  const leftMargin = boxes.dot.left;
  const rightMargin = 210 - boxes.text.right;
  assert.ok(Math.abs(leftMargin - rightMargin) <= 1, `centred across: ${leftMargin} and ${rightMargin}`);
  assert.ok(leftMargin > 0, 'the row fits');

  await page.screenshot({ path: join(resultsDir, 'recording-indicator.png'), animations: 'disabled' });
  assert.deepEqual(errors, []);
  await close();
});

test('the dot shows for the first half of each second and hides for the second', async () => {
  const { page, close } = await openIndicator('?seconds=7');
  // CSS animations run on the page's own timeline; the test sets it by hand.
  const opacityAt = (ms) => page.evaluate((time) => {
    const dot = document.querySelector('.dot');
    const [blink] = dot.getAnimations();
    blink.pause();
    blink.currentTime = time;
    return getComputedStyle(dot).opacity;
  }, ms);
  const cases = [[0, '1'], [250, '1'], [499, '1'], [500, '0'], [750, '0'], [999, '0'], [1000, '1'], [1499, '1'],
    [1500, '0'], [60250, '1'], [60750, '0']];
  for (const [ms, opacity] of cases) assert.equal(await opacityAt(ms), opacity, `${ms} ms`);
  await close();
});
