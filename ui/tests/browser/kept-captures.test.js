import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, calls, defaultView, entry, openPage, server, useBrowser } from './harness.js';

useBrowser();

const text = (page, selector) => page.locator(selector).textContent();

// A 1×1 PNG, the picture the program answers local_picture with.
const onePixel =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

const signedIn = { state: 'signedIn', email: 'me@example.com', problem: null };

function waiting(id, extra = {}) {
  return entry(id, server, { url: '', imageUrl: '', waiting: true, localPicture: true, account: 'me@example.com', ...extra });
}

test('a waiting capture shows its own thumbnail, says it waits, and offers Retry instead of the link', async () => {
  const { page, close } = await openPage(browser, server, {
    view: defaultView({
      account: signedIn,
      history: [waiting(3), waiting(2, { account: 'other@example.com' }), entry(1, server, { localCopy: true, localPicture: true })],
    }),
    replies: { local_picture: { bytes: onePixel } },
  });
  const rows = page.locator('#history > li');
  await page.waitForFunction(() => [...document.querySelectorAll('#history img')].every((i) => i.src.startsWith('blob:')));
  const first = rows.nth(0);
  assert.equal(await first.locator('.state').textContent(), 'Waiting to upload');
  assert.equal(await rows.nth(1).locator('.state').textContent(), 'Waiting to upload to other@example.com');
  assert.equal(await first.getByText('Copy link').count(), 0);
  assert.ok(await first.locator('.thumb').isDisabled());
  assert.equal(await first.locator('.remove').getAttribute('title'), 'Remove (it is not uploaded)');
  assert.equal(await rows.nth(2).locator('.size').textContent(), '1280 × 720');

  await first.getByText('Retry').click();
  await first.hover();
  await first.locator('.remove').click();
  const asked = (await calls(page)).filter(([name]) => name !== 'local_picture').slice(1);
  assert.deepEqual(asked, [['retry_upload', { id: 3 }], ['remove_capture', { id: 3 }]]);
  // Each picture is asked for once, however many views arrive.
  const pictures = (await calls(page)).filter(([name]) => name === 'local_picture').map(([, args]) => args.id);
  assert.deepEqual(pictures.sort(), [1, 2, 3]);
  await close();
});

test('a thumbnail the computer cannot give falls back to the service', async () => {
  const item = entry(4, server, { localCopy: true, localPicture: true });
  const { page, close } = await openPage(browser, server, {
    view: defaultView({ history: [item] }),
    replies: { local_picture: { error: 'Could not read the copy.' } },
  });
  await page.waitForFunction((url) => document.querySelector('#history img').src === url, item.imageUrl);
  await close();
});

test('Save as and Copy picture answer with what happened; videos have no Copy picture', async () => {
  const cases = [
    { reply: { value: { path: '/home/me/a.png' } }, toast: 'Saved' },
    { reply: { error: 'Could not save /x/a.png: Permission denied' }, toast: 'Could not save /x/a.png: Permission denied' },
  ];
  for (const c of cases) {
    const { page, close } = await openPage(browser, server, {
      view: defaultView({ history: [entry(2, server, { video: true }), entry(1, server)] }),
      replies: { save_as: c.reply, copy_picture: { value: null } },
    });
    const rows = page.locator('#history > li');
    assert.equal(await rows.nth(0).getByText('Copy picture').count(), 0);
    await rows.nth(1).getByText('Save as…').click();
    await page.waitForSelector('#toast.shown');
    assert.equal(await text(page, '#toast'), c.toast);
    await rows.nth(1).getByText('Copy picture').click();
    await page.waitForFunction(() => document.querySelector('#toast').textContent === 'Picture copied');
    assert.deepEqual((await calls(page)).slice(1), [['save_as', { id: 1 }], ['copy_picture', { id: 1 }]]);
    await close();
  }
  // A cancelled chooser says nothing.
  const { page, close } = await openPage(browser, server, {
    view: defaultView({ history: [entry(1, server)] }),
    replies: { save_as: { value: null } },
  });
  await page.getByText('Save as…').click();
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'save_as'));
  assert.equal(await page.locator('#toast.shown').count(), 0);
  await close();
});

test('the Pictures setting follows the view and is saved when changed', async () => {
  const { page, close } = await openPage(browser, server, { view: defaultView({ keepCopy: true }) });
  assert.equal(await page.isChecked('#keep-copy'), true);
  assert.equal((await page.locator('label:has(#keep-copy)').textContent()).trim(), 'Keep a copy in my Pictures folder');
  await page.uncheck('#keep-copy');
  assert.deepEqual((await calls(page)).filter(([name]) => name === 'set_keep_copy'), [['set_keep_copy', { keep: false }]]);
  await close();
});

test('at 360 and 400 px the waiting row, its actions and the setting are never cut', async () => {
  for (const width of [360, 400]) {
    const { page, close } = await openPage(browser, server, {
      view: defaultView({ account: signedIn, history: [waiting(2, { account: 'someone.else@example.com' }), entry(1, server)] }),
      viewport: { width, height: 900 },
      replies: { local_picture: { bytes: onePixel } },
    });
    await page.locator('#history .item').first().waitFor();
    const cut = await page.$$eval('#history .item .date, #history .item .state, #history .item .links button, label:has(#keep-copy)', (nodes) =>
      nodes.filter((n) => n.scrollWidth > n.clientWidth + 1 || n.getBoundingClientRect().right > window.innerWidth).map((n) => n.textContent),
    );
    assert.deepEqual(cut, [], `${width} px`);
    await close();
  }
});
