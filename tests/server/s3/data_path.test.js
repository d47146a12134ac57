// The service's object-store code against an S3 emulator of the test's own
// (@20minutes/s3rver on a free loopback port, in a temporary folder): a
// browser-style upload through the signed POST form, the size and deletion
// requests the service makes itself, and the presigned download.
//
// The emulator checks SigV4 signatures of header-signed and presigned
// requests, and the expiry of presigned ones. It does not check POST
// policies at all: an upload with one byte more, another Content-Type,
// another key or an expired policy would be stored all the same, so those
// refusals are not tested here; signing.test.js holds the policy document
// itself against the AWS SDK, conditions included.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { mkdtempSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import S3rver from '@20minutes/s3rver';
import { probe } from './probe.js';

// The emulator's one account.
const credentials = { accessKeyId: 'S3RVER', secretAccessKey: 'S3RVER' };
const bucket = 'zarn-captures';
const region = 'us-east-1';

let folder;
let emulator;
let endpoint;

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'zarn-s3-'));
  emulator = new S3rver({
    address: '127.0.0.1',
    port: 0,
    silent: true,
    directory: join(folder, 'store'),
    configureBuckets: [{ name: bucket, configs: [] }],
  });
  const { port } = await emulator.run();
  endpoint = `http://127.0.0.1:${port}`;
});

after(async () => {
  await emulator?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const location = () => ({ endpoint, region, bucket });
const nowSeconds = () => Math.floor(Date.now() / 1000);
const newKey = () => `captures/${randomBytes(16).toString('hex')}/file`;

async function sign(key, contentType, bytes, { now = nowSeconds(), lifetime = 600, as = credentials } = {}) {
  const result = await probe({ op: 'sign', ...location(), key, content_type: contentType, bytes, now, lifetime }, as);
  assert.equal(result.error, undefined, result.error);
  return result;
}

const size = (key, as = credentials, where = location()) => probe({ op: 'size', ...where, key }, as);
const start = (key, count) => probe({ op: 'start', ...location(), key, count }, credentials);
const remove = (key, as = credentials) => probe({ op: 'remove', ...location(), key }, as);

// What a browser sends: the fields in the given order, then the file.
async function upload(post, body, contentType) {
  const form = new FormData();
  for (const [name, value] of post.fields) form.append(name, value);
  form.append('file', new Blob([body], { type: contentType }), 'capture');
  return fetch(post.url, { method: 'POST', body: form });
}

async function uploaded(contentType, bytes) {
  const key = newKey();
  const body = randomBytes(bytes);
  const answer = await upload((await sign(key, contentType, bytes)).post, body, contentType);
  assert.equal(answer.status, 204, await answer.text());
  return { key, body };
}

test('an upload through the signed form is stored whole and answers its exact size', async () => {
  for (const [contentType, bytes] of [
    ['image/png', 1],
    ['video/webm', 300_000],
  ]) {
    const { key, body } = await uploaded(contentType, bytes);
    assert.deepEqual(await size(key), { size: body.length });
  }
});

test('the presigned address gives the stored bytes and its type; a forged or expired one is refused', async () => {
  const { key, body } = await uploaded('image/png', 4096);
  const { get } = await sign(key, 'image/png', body.length);
  const answer = await fetch(get);
  assert.equal(answer.status, 200);
  assert.equal(answer.headers.get('content-type'), 'image/png');
  assert.deepEqual(Buffer.from(await answer.arrayBuffer()), body);

  const forged = new URL(get);
  const signature = forged.searchParams.get('X-Amz-Signature');
  forged.searchParams.set('X-Amz-Signature', (signature[0] === '0' ? '1' : '0') + signature.slice(1));
  const expired = (await sign(key, 'image/png', body.length, { now: nowSeconds() - 7200, lifetime: 3600 })).get;
  const wrongSecret = (await sign(key, 'image/png', body.length, { as: { ...credentials, secretAccessKey: 'WRONG' } })).get;
  for (const [what, url] of [
    ['forged', forged.href],
    ['expired', expired],
    ['wrong secret', wrongSecret],
  ]) {
    const refused = await fetch(url);
    assert.equal(refused.status, 403, `${what}: ${await refused.text()}`);
  }
});

// The POST policy pins the type an object is stored with; a store that let
// another through (or an object written some other way) still answers the
// presigned address with the type it was signed for.
test('the presigned address names the type it was signed for, whatever the object was stored as', async () => {
  const { key, body } = await uploaded('text/html', 64);
  for (const type of ['image/png', 'video/mp4']) {
    const answer = await fetch((await sign(key, type, body.length)).get);
    assert.equal(answer.status, 200, await answer.text());
    assert.equal(answer.headers.get('content-type'), type);
  }
});

test('the first bytes of an object come with its whole size, from one ranged request', async () => {
  for (const bytes of [1, 7, 8, 9, 300_000]) {
    const { key, body } = await uploaded('image/png', bytes);
    assert.deepEqual(await start(key, 8), { start: { size: bytes, hex: body.subarray(0, 8).toString('hex') } });
  }
  assert.deepEqual(await start(newKey(), 8), { start: null });
});

test('remove deletes the object, and a missing one counts as removed', async () => {
  const { key } = await uploaded('image/png', 10);
  assert.deepEqual(await remove(key), { removed: true });
  assert.deepEqual(await size(key), { size: null });
  assert.deepEqual(await remove(key), { removed: true });
  assert.deepEqual(await size(newKey()), { size: null });
});

test('wrong credentials are errors, and change nothing', async () => {
  const { key, body } = await uploaded('image/png', 10);
  for (const wrong of [
    { ...credentials, secretAccessKey: 'WRONG' },
    { ...credentials, accessKeyId: 'UNKNOWN' },
  ]) {
    const sized = await size(key, wrong);
    assert.match(sized.error ?? '', /status code 403/, JSON.stringify(sized));
    const removed = await remove(key, wrong);
    assert.match(removed.error ?? '', /status code 403/, JSON.stringify(removed));
    assert.equal(JSON.stringify(removed).includes('WRONG'), false);
  }
  assert.deepEqual(await size(key), { size: body.length });
});

test('credentials from an owner-only file work like those from the environment', async () => {
  const { key, body } = await uploaded('image/png', 10);
  const file = join(folder, 'credentials');
  writeFileSync(file, `[default]\naws_access_key_id = ${credentials.accessKeyId}\n` +
    `aws_secret_access_key = ${credentials.secretAccessKey}\n`);
  chmodSync(file, 0o600);
  assert.deepEqual(await probe({ op: 'size', ...location(), key, credentials_file: file }), { size: body.length });
});

test('a store that cannot be reached is an error, not a missing object', async () => {
  // A port that was free a moment ago and has no listener now.
  const port = await new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port: free } = server.address();
      server.close(() => resolve(free));
    });
  });
  const where = { ...location(), endpoint: `http://127.0.0.1:${port}` };
  const sized = await size(newKey(), credentials, where);
  assert.match(sized.error ?? '', /127\.0\.0\.1/, JSON.stringify(sized));
  assert.equal('size' in sized, false);
});
