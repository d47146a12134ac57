import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, defaultView, entry, openPage, push, server, useBrowser } from './harness.js';
import { viewKeys } from '../view-fixture.js';

useBrowser();

// Every text a user reads on the main window, in each state that shows it,
// exactly as the product words it: a changed text fails here by name.
const signedIn = { account: { state: 'signedIn', email: 'ada@example.com', problem: null } };
const signingIn = { account: { state: 'signingIn', email: '', problem: null } };
const cases = [
  // [what, view changes, selector, text]
  ['area button', {}, '#capture-area .name', 'Capture an area'],
  ['full button', {}, '#capture-full .name', 'Whole screen'],
  ['annotate button', {}, '#capture-annotate .name', 'Capture & annotate'],
  ['video button', {}, '#video-text', 'Record a video (7 seconds)'],
  ['text button', {}, '#copy-text .name', 'Copy text from an area'],
  ['Print Screen hint', {}, '#print-screen-hint', 'The Print Screen key captures an area too.'],
  ['open-after option', {}, 'label:has(#open-after)', 'Open the link in my browser after each capture'],
  ['shortcuts toggle', {}, '#shortcuts-toggle', 'Change shortcuts'],
  ['watermark toggle', {}, '#watermark-toggle', 'My watermark'],
  ['upload line', { uploading: true }, '#uploading', 'Uploading…'],
  ['list heading', {}, '#list-heading', 'Recent captures'],
  ['empty list, signed out', {}, '#empty-text', 'Sign in below, then every capture gets a link you can share.'],
  ['empty list, signing in', signingIn, '#empty-text', 'Sign in below, then every capture gets a link you can share.'],
  ['empty list, signed in', signedIn, '#empty-text', 'No captures yet. Take one and its link is copied for you.'],
  ['footer, signed out', {}, '#account-signedOut span', 'Sign in to share captures with a link.'],
  ['footer, signed out: its button', {}, '#sign-in', 'Sign in'],
  ['footer, signing in', signingIn, '#account-signingIn span', 'Finish signing in in your browser…'],
  ['footer, signing in: its link', signingIn, '#cancel-sign-in', 'Cancel'],
  ['footer, signed in: the e-mail', signedIn, '#account-email', 'ada@example.com'],
  ['footer, signed in: dashboard', signedIn, '#dashboard', 'Dashboard'],
  ['footer, signed in: sign out', signedIn, '#sign-out', 'Sign out'],
  ['footer problem', { account: { state: 'signedOut', email: '', problem: 'Your session ended. Please sign in again.' } },
    '#account-problem', 'Your session ended. Please sign in again.'],
];

test('the main window says what the product says, in every state', async () => {
  const { page, errors, close } = await openPage(browser, server);
  for (const [what, changes, selector, expected] of cases) {
    await push(page, defaultView(changes));
    const shown = page.locator(selector);
    assert.ok(await shown.isVisible(), `${what}: ${selector} is hidden`);
    assert.equal((await shown.textContent()).trim(), expected, what);
  }
  assert.deepEqual(errors, []);
  await close();
});

test('the panels and the list items say what the product says', async () => {
  const { page, close } = await openPage(browser, server);
  await push(page, defaultView({
    ...signedIn,
    notice: { kind: 'info', text: 'Link copied. Paste it anywhere to share the screenshot.' },
    history: [entry(1, server, { video: true, width: 1920, height: 1080 })],
  }));
  assert.deepEqual(Object.keys(entry(1, server)), viewKeys.historyItem);
  const item = page.locator('#history li').first();
  assert.match(await item.textContent(), /Video · 1920 × 1080/);
  assert.deepEqual((await item.locator('.links button').allTextContents()).map((t) => t.trim()), ['Copy link', 'Open', 'Save as…']);
  const remove = item.getByRole('button', { name: 'Remove this capture; its link stops working', exact: true });
  assert.equal(await remove.getAttribute('title'), 'Remove (the link stops working)');
  assert.equal(await page.getByRole('button', { name: 'Dismiss' }).count(), 1);

  await page.click('#shortcuts-toggle');
  assert.equal((await page.locator('#shortcuts-toggle').textContent()).trim(), 'Hide shortcuts');
  await page.click('#watermark-toggle');
  assert.equal((await page.locator('#watermark-toggle').textContent()).trim(), 'Hide my watermark');
  await close();
});
