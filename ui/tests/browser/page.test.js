import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, callNames, calls, defaultView, entry, openPage, push, reply, server, useBrowser } from './harness.js';

useBrowser();

const visible = (page, selector) => page.locator(selector).isVisible();
const text = (page, selector) => page.locator(selector).textContent();

test('a first view: buttons with their labels, the hint, no warning, the signed-out footer', async () => {
  const { page, errors, close } = await openPage(browser, server);
  assert.equal(await page.title(), 'Screen ZARN');
  const buttons = [
    ['#capture-area', 'Capture an area', 'Alt+Shift+S'],
    ['#capture-full', 'Whole screen', 'Alt+Shift+F'],
    ['#capture-annotate', 'Capture & annotate', 'Alt+Shift+A'],
    ['#capture-video', 'Record a video (7 seconds)', 'Alt+Shift+V'],
  ];
  for (const [id, name, key] of buttons) {
    assert.equal(await text(page, `${id} .name`), name);
    assert.equal(await text(page, `${id} .key`), key);
    assert.ok(await visible(page, `${id} .key`), id);
  }
  assert.ok(await visible(page, '#print-screen-hint'));
  assert.equal(await text(page, '#print-screen-hint'), 'The Print Screen key captures an area too.');
  assert.equal(await visible(page, '#shortcut-warning'), false);
  assert.ok(await page.locator('#open-after').isChecked());
  assert.equal(await visible(page, '#notice'), false);
  assert.equal(await visible(page, '#uploading'), false);
  assert.equal(await visible(page, '#shortcut-panel'), false);
  assert.equal(await text(page, '#empty-text'), 'Sign in below, then every capture gets a link you can share.');
  assert.ok(await visible(page, '#account-signedOut'));
  assert.equal(await visible(page, '#account-problem'), false);
  assert.deepEqual(await callNames(page), ['get_view']);
  assert.deepEqual(errors, []);
  await close();
});

test('taken shortcuts lose their labels and are named in the warning', async () => {
  const cases = [
    [{ areaShortcutOk: false, annotateShortcutOk: false },
      'Alt+Shift+S and Alt+Shift+A are in use by another app, so use the buttons or the menu instead.',
      ['#area-key', '#annotate-key'], true],
    [{ printScreenOk: false },
      'Print Screen is in use by another app, so use the buttons or the menu instead.', [], false],
  ];
  const { page, close } = await openPage(browser, server);
  for (const [changes, warning, hiddenKeys, hint] of cases) {
    await push(page, defaultView(changes));
    assert.equal(await text(page, '#shortcut-warning'), warning);
    assert.ok(await visible(page, '#shortcut-warning'));
    for (const key of ['#area-key', '#full-key', '#annotate-key', '#video-key']) {
      assert.equal(await visible(page, key), !hiddenKeys.includes(key), key);
    }
    assert.equal(await visible(page, '#print-screen-hint'), hint);
  }
  await push(page, defaultView({ videoAvailable: false }));
  assert.equal(await visible(page, '#capture-video'), false);
  assert.equal(await visible(page, '#shortcut-warning'), false);
  await close();
});

test('the footer shows the block of the account state and its problem as text', async () => {
  const problem = '<b>access_denied</b>';
  const cases = [
    [{ state: 'signedOut', email: '', problem }, '#account-signedOut', problem, 'Sign in below, then every capture gets a link you can share.'],
    [{ state: 'signingIn', email: '', problem: null }, '#account-signingIn', null, 'Sign in below, then every capture gets a link you can share.'],
    [{ state: 'signedIn', email: 'ann<i>@example.com', problem: '' }, '#account-signedIn', null, 'No captures yet. Take one and its link is copied for you.'],
  ];
  const { page, close } = await openPage(browser, server);
  for (const [account, block, shownProblem, empty] of cases) {
    await push(page, defaultView({ account }));
    for (const id of ['#account-signedOut', '#account-signingIn', '#account-signedIn']) {
      assert.equal(await visible(page, id), id === block, `${account.state} ${id}`);
    }
    assert.equal(await visible(page, '#account-problem'), shownProblem !== null);
    if (shownProblem) assert.equal(await text(page, '#account-problem'), shownProblem);
    assert.equal(await text(page, '#empty-text'), empty);
  }
  assert.equal(await text(page, '#account-email'), 'ann<i>@example.com');
  assert.equal(await page.locator('#account-signedIn i').count(), 0);
  assert.equal(await text(page, '#account-signingIn span'), 'Finish signing in in your browser…');
  await close();
});

test('every button sends its command', async () => {
  const { page, close } = await openPage(browser, server, {
    view: defaultView({ notice: { kind: 'info', text: 'Hi' } }),
  });
  const steps = [
    ['#capture-area', 'capture_area'],
    ['#capture-full', 'capture_full'],
    ['#capture-annotate', 'capture_and_annotate'],
    ['#capture-video', 'record_video'],
    ['#copy-text', 'copy_text'],
    ['#notice-dismiss', 'dismiss_notice'],
    ['#sign-in', 'sign_in'],
  ];
  for (const [selector] of steps) await page.click(selector);
  await push(page, defaultView({ account: { state: 'signingIn', email: '', problem: null } }));
  await page.click('#cancel-sign-in');
  await push(page, defaultView({ account: { state: 'signedIn', email: 'a@b.c', problem: null } }));
  await page.click('#dashboard');
  await page.click('#sign-out');
  await page.click('#open-after');
  assert.deepEqual((await calls(page)).slice(1), [
    ...steps.map(([, name]) => [name, {}]),
    ['cancel_sign_in', {}], ['open_dashboard', {}], ['sign_out', {}],
    ['set_open_after', { open: false }],
  ]);
  await close();
});

test('notice and upload line follow the view; outside text stays text', async () => {
  const hostile = '<img src=x onerror="window.__owned=1">Could not upload the screenshot.';
  const { page, close } = await openPage(browser, server);
  await push(page, defaultView({ notice: { kind: 'problem', text: hostile }, uploading: true }));
  assert.equal(await text(page, '#notice-text'), hostile);
  assert.equal(await page.getAttribute('#notice', 'data-kind'), 'problem');
  assert.equal(await page.locator('#notice img').count(), 0);
  assert.equal(await page.getAttribute('#notice-dismiss', 'aria-label'), 'Dismiss');
  assert.equal(await text(page, '#uploading'), 'Uploading…');
  assert.ok(await visible(page, '#uploading'));
  await push(page, defaultView());
  assert.equal(await visible(page, '#notice'), false);
  assert.equal(await visible(page, '#uploading'), false);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  await close();
});

test('the history list: one item per entry in order, with date, size, badge and actions', async () => {
  const items = [entry(3, server, { video: true, width: 1920, height: 1080 }), entry(2, server), entry(1, server)];
  const { page, close } = await openPage(browser, server, {
    view: defaultView({ history: items }),
    replies: { copy_link: { value: null } },
  });
  const rows = page.locator('#history > li');
  assert.equal(await rows.count(), 3);
  assert.equal(await visible(page, '#empty-text'), false);
  assert.deepEqual(await rows.evaluateAll((lis) => lis.map((li) => li.dataset.id)), ['3', '2', '1']);
  const first = rows.nth(0);
  assert.equal(await first.locator('.size').textContent(), 'Video · 1920 × 1080');
  assert.equal(await first.locator('.play').count(), 1);
  assert.equal(await rows.nth(1).locator('.size').textContent(), '1280 × 720');
  assert.equal(await rows.nth(1).locator('.play').count(), 0);
  // A capture of May 2024: the line gives the day, the tooltip the whole date and time.
  assert.equal(await first.locator('.date').textContent(), 'May 1, 2024');
  assert.match(await first.locator('.date').getAttribute('title'), /^May 1, 2024, \d{1,2}:\d{2}\s[AP]M$/);
  const img = first.locator('img');
  assert.equal(await img.getAttribute('alt'), '');
  assert.equal(await img.getAttribute('loading'), 'lazy');
  assert.equal(await img.getAttribute('src'), items[0].imageUrl);
  const remove = first.locator('.remove');
  assert.equal(await remove.getAttribute('title'), 'Remove (the link stops working)');
  assert.equal(await remove.getAttribute('aria-label'), 'Remove this capture; its link stops working');

  await first.locator('.thumb').click();
  await rows.nth(1).getByRole('button', { name: 'Open', exact: true }).last().click();
  await rows.nth(2).getByText('Copy link').click();
  await page.waitForSelector('#toast.shown');
  assert.equal(await text(page, '#toast'), 'Link copied');
  await first.hover();
  await remove.click();
  assert.deepEqual((await calls(page)).slice(1), [
    ['open_link', { id: 3 }], ['open_link', { id: 2 }], ['copy_link', { id: 1 }], ['remove_capture', { id: 3 }],
  ]);

  await push(page, defaultView({ history: [entry(7, server)] }));
  assert.deepEqual(await rows.evaluateAll((lis) => lis.map((li) => li.dataset.id)), ['7']);
  await close();
});

test('a failed copy shows no toast', async () => {
  const { page, close } = await openPage(browser, server, {
    view: defaultView({ history: [entry(1, server)] }),
    replies: { copy_link: { error: 'That capture is no longer in the list.' } },
  });
  await page.getByText('Copy link').click();
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'copy_link'));
  // the fake rejects at once, so the page has handled the refusal before this task ran
  assert.equal(await page.locator('#toast.shown').count(), 0);
  assert.equal(await text(page, '#toast'), '');
  await close();
});

test('thumbnails far down the list load only when scrolled to', async () => {
  // Chromium fetches lazy images up to several thousand pixels ahead of the
  // viewport, so the list must reach well past that.
  const count = 300;
  const history = Array.from({ length: count }, (_, i) => entry(count - i, server));
  server.thumbRequests.length = 0;
  const { page, close } = await openPage(browser, server, { view: defaultView({ history }) });
  await page.waitForFunction(() => document.querySelector('#history img').complete);
  const last = `/thumbs/${history[count - 1].id}.svg`;
  assert.ok(server.thumbRequests.includes(`/thumbs/${history[0].id}.svg`));
  assert.equal(server.thumbRequests.includes(last), false);
  assert.ok(server.thumbRequests.length < history.length);
  await page.locator('#history > li').last().scrollIntoViewIfNeeded();
  await page.waitForFunction(() => [...document.querySelectorAll('#history img')].pop().complete);
  assert.ok(server.thumbRequests.includes(last));
  await close();
});

test('the page allows scripts only from the app itself', async () => {
  const { page, close } = await openPage(browser, server);
  const csp = await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content');
  assert.match(csp, /script-src 'self'(;|$)/);
  const ran = await page.evaluate(() => new Promise((resolve) => {
    document.addEventListener('securitypolicyviolation', () => resolve(window.__inline === true), { once: true });
    const script = document.createElement('script');
    script.textContent = 'window.__inline = true';
    document.body.append(script);
  }));
  assert.equal(ran, false);
  await close();
});

test('a capture button whose command fails says why instead of doing nothing', async () => {
  const { page, close } = await openPage(browser, server, {
    replies: { record_video: { error: 'The program is still starting.' } },
  });
  await page.click('#capture-video');
  await page.waitForFunction(() => document.getElementById('toast').classList.contains('shown'));
  assert.equal(await text(page, '#toast'), 'The program is still starting.');
  await close();
});
