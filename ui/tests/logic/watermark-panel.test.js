import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createWatermarkPanel } from '../../watermark-panel.js';

// A panel with a hand-driven clock and recorded calls.
function panelWith({ replies = {}, unreadable = [], undecodable = [] } = {}) {
  let now = 0;
  let next = 1;
  const timers = new Map();
  const seen = { calls: [], reads: [], problems: [], previews: [] };
  let text = '';
  const panel = createWatermarkPanel({
    invoke(name, args) {
      seen.calls.push([name, args]);
      const reply = replies[name];
      if (reply && 'error' in reply) return Promise.reject(reply.error);
      return Promise.resolve(reply?.value ?? null);
    },
    setTimeout(fn, ms) { timers.set(next, { fn, at: now + ms }); return next++; },
    clearTimeout(id) { timers.delete(id); },
    readAsDataUrl(file) {
      seen.reads.push(file.name);
      return unreadable.includes(file.name) ? Promise.reject(new Error('gone')) : Promise.resolve(`data:${file.type};base64,${file.name}`);
    },
    decodeImage(url) {
      return undecodable.some((name) => url.endsWith(name)) ? Promise.reject(new Error('bad')) : Promise.resolve({ width: 200, height: 100, url });
    },
    drawStamp: (value, logo) => (value || logo ? { value, logo: logo?.url ?? null } : null),
    toBase64Png: (stamp) => `png(${stamp.value}|${stamp.logo})`,
    text: () => text,
    setText(value) { text = value; },
    showPreview(stamp, hasLogo) { seen.previews.push([stamp, hasLogo]); },
    problem(message) { seen.problems.push(message); },
  });
  const type = (value) => { text = value; panel.typed(); };
  const advance = (ms) => {
    now += ms;
    for (const [id, timer] of [...timers]) if (timer.at <= now) { timers.delete(id); timer.fn(); }
  };
  return { panel, seen, type, advance };
}

const saves = (seen) => seen.calls.filter(([name]) => name === 'set_watermark').map(([, args]) => args);
const png = (name, size = 1000) => ({ name, type: 'image/png', size });

test('five quick keystrokes send one save, 350 ms after the last', async () => {
  const { seen, type, advance } = panelWith();
  for (const value of ['Z', 'Za', 'Zar', 'Zarn', 'Zarn ']) {
    type(value);
    advance(100);
  }
  assert.equal(seen.previews.length, 5, 'each keystroke redraws the preview');
  advance(249);
  assert.deepEqual(saves(seen), []);
  advance(1);
  await Promise.resolve();
  assert.deepEqual(saves(seen), [{ text: 'Zarn ', logo: null, stamp: 'png(Zarn|null)' }]);
});

test('only spaces and no logo: no stamp, and the save sends the text with a null stamp', async () => {
  const { seen, type, advance } = panelWith();
  type('   ');
  advance(350);
  await Promise.resolve();
  assert.deepEqual(seen.previews.at(-1), [null, false]);
  assert.deepEqual(saves(seen), [{ text: '   ', logo: null, stamp: null }]);
});

test('logo checks in order, each leaving the previous logo in place', async () => {
  const { panel, seen } = panelWith({ unreadable: ['gone.png'], undecodable: ['broken.png'] });
  await panel.chose(png('first.png'));
  const cases = [
    [{ name: 'anim.gif', type: 'image/gif', size: 10 }, 'Please choose a PNG or JPEG picture.'],
    [{ name: 'huge.gif', type: 'image/gif', size: 3_000_000 }, 'Please choose a PNG or JPEG picture.'],
    [png('big.png', 2_097_153), 'That file is too large. Please use one under 2 MB.'],
    [png('gone.png'), 'That file could not be read.'],
    [png('broken.png'), 'That picture could not be read.'],
  ];
  for (const [file, message] of cases) {
    await panel.chose(file);
    assert.equal(seen.problems.at(-1), message, file.name);
  }
  assert.deepEqual(saves(seen).map((s) => s.logo), ['data:image/png;base64,first.png'], 'only the good file saved');
  await panel.chose(png('largest.png', 2_097_152));
  assert.equal(saves(seen).at(-1).logo, 'data:image/png;base64,largest.png');
  assert.equal(seen.problems.at(-1), null, 'a successful save hides the problem line');
});

test('the same file chosen twice is read and saved twice; removal saves at once', async () => {
  const { panel, seen } = panelWith();
  await panel.chose(png('logo.png'));
  await panel.chose(png('logo.png'));
  assert.deepEqual(seen.reads, ['logo.png', 'logo.png']);
  assert.equal(saves(seen).length, 2);
  assert.deepEqual(seen.previews.at(-1), [{ value: '', logo: 'data:image/png;base64,logo.png' }, true]);
  await panel.removeLogo();
  assert.deepEqual(saves(seen).at(-1), { text: '', logo: null, stamp: null });
  assert.deepEqual(seen.previews.at(-1), [null, false]);
});

test('a refused save shows the core\'s text', async () => {
  const refusal = 'Saved on this computer, but not with your account: please sign in again.';
  const { panel, seen } = panelWith({ replies: { set_watermark: { error: refusal } } });
  await panel.chose(png('logo.png'));
  assert.equal(seen.problems.at(-1), refusal);
});

test('loading shows the stored design without saving; a failed load starts empty', async () => {
  const stored = panelWith({ replies: { get_watermark: { value: { text: 'Zarn', logo: 'data:image/png;base64,x' } } } });
  await stored.panel.load();
  assert.deepEqual(stored.seen.previews.at(-1), [{ value: 'Zarn', logo: 'data:image/png;base64,x' }, true]);
  assert.deepEqual(stored.seen.calls.map(([name]) => name), ['get_watermark']);

  const broken = panelWith({ replies: { get_watermark: { value: { text: '', logo: 'data:image/png;base64,broken.png' } } }, undecodable: ['broken.png'] });
  await broken.panel.load();
  assert.deepEqual(broken.seen.previews.at(-1), [null, false], 'an undecodable logo is silently none');

  const failed = panelWith({ replies: { get_watermark: { error: 'Could not find the folder for application data.' } } });
  await failed.panel.load();
  assert.deepEqual(failed.seen.previews.at(-1), [null, false]);
  assert.deepEqual(failed.seen.problems, []);
});

test('a stored design that arrives after the user typed does not replace the typing', async () => {
  const { panel, seen, type, advance } = panelWith({ replies: { get_watermark: { value: { text: 'Stored', logo: null } } } });
  const loading = panel.load();
  type('Typed first');
  await loading;
  advance(350);
  await Promise.resolve();
  assert.deepEqual(saves(seen).map((s) => s.text), ['Typed first']);
});

test('an edit is pending from the keystroke until its save is stored, and stays pending when the save fails', async () => {
  const flush = async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); };
  const { panel, type, advance } = panelWith();
  assert.equal(panel.pending(), false);
  type('Zarn');
  assert.equal(panel.pending(), true, 'typed, not yet saved');
  advance(350);
  await flush();
  assert.equal(panel.pending(), false, 'stored');

  const refused = panelWith({ replies: { set_watermark: { error: 'The watermark text can be at most 80 characters.' } } });
  refused.type('x'.repeat(81));
  refused.advance(350);
  await flush();
  assert.equal(refused.panel.pending(), true, 'a refused text is still only in the page');
});
