import { test } from 'node:test';
import assert from 'node:assert/strict';
import { firstViewSignal, keepAcrossRelease } from '../../page-keep.js';

test('the page hands over what it keeps, waits while something is unsaved, and gets it back', () => {
  let unsaved = true;
  const restored = [];
  const page = {
    gather: () => ({ watermarkOpen: true }),
    restore: (kept) => restored.push(kept),
    pending: () => unsaved,
  };
  const first = {};
  keepAcrossRelease(page, first);
  assert.deepEqual(restored, [], 'a first page has nothing to restore');
  assert.deepEqual(first.__zarnRelease(), { wait: true });
  unsaved = false;
  const answer = first.__zarnRelease();
  assert.deepEqual(answer, { keep: { watermarkOpen: true } });

  // The native side puts the kept JSON in place before the next page's scripts run.
  keepAcrossRelease(page, { __zarnKept: JSON.parse(JSON.stringify(answer.keep)) });
  assert.deepEqual(restored, [{ watermarkOpen: true }]);
});

test('the first view signal settles once, when the first view is drawn', async () => {
  const host = {};
  const drawn = firstViewSignal(host);
  let settled = false;
  host.__zarnFirstView.then(() => { settled = true; });
  await Promise.resolve();
  assert.equal(settled, false);
  drawn();
  drawn();
  await Promise.resolve();
  assert.equal(settled, true);
});
