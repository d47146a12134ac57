// The service's POST policies and presigned GET addresses are held against the
// AWS SDK for JavaScript: for the same inputs at the same instant, the policy
// document, every form field, the signature and the address must be the very
// same bytes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { S3Client, GetObjectCommand } from '@aws-sdk/client-s3';
import { createPresignedPost } from '@aws-sdk/s3-presigned-post';
import { getSignedUrl } from '@aws-sdk/s3-request-presigner';
import { probe } from './probe.js';

const longTerm = { accessKeyId: 'AKIDEXAMPLE', secretAccessKey: 'wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY' };
const temporary = {
  accessKeyId: 'ASIAEXAMPLE0TOKEN',
  secretAccessKey: 'je7MtGbClwBF/2Zp9Utk/h3yCo8nvbEXAMPLEKEY',
  sessionToken: 'IQoJb3JpZ2luX2VjEJr//////////wEaCXVzLWVhc3QtMSJHMEUCIQ+example/token==',
};

// Each row changes something the signature or the encoding depends on.
const cases = [
  {
    name: 'picture, long-term keys, loopback emulator',
    credentials: longTerm,
    endpoint: 'http://127.0.0.1:4569',
    region: 'us-east-1',
    bucket: 'zarn-captures',
    key: 'captures/0123456789abcdef0123456789abcdef/file',
    contentType: 'image/png',
    bytes: 1234,
    now: Date.UTC(2025, 0, 2, 3, 4, 5),
    lifetime: 900,
  },
  {
    name: 'video, session token, https endpoint with its default port',
    credentials: temporary,
    endpoint: 'https://s3.eu-west-3.amazonaws.com:443',
    region: 'eu-west-3',
    bucket: 'zarn.example-bucket',
    key: 'captures/fedcba9876543210fedcba9876543210/poster',
    contentType: 'video/webm; codecs="vp9,opus"',
    bytes: 5_368_709_120,
    now: Date.UTC(2024, 1, 29, 23, 59, 59),
    lifetime: 604800,
  },
  {
    name: 'key and type that need escaping, an endpoint with a path, a day boundary inside the lifetime',
    credentials: longTerm,
    endpoint: 'http://LocalHost:9000/base/',
    region: 'auto',
    bucket: 'bucket',
    key: 'captures/a b+c=d&e%f~g/ü\\"x',
    contentType: 'text/plain; charset="utf-8"\t\u0001',
    bytes: 0,
    now: Date.UTC(2030, 11, 31, 23, 30, 0),
    lifetime: 3600,
  },
];

function sdkClient(c) {
  return new S3Client({
    endpoint: c.endpoint,
    region: c.region,
    forcePathStyle: true,
    credentials: c.credentials,
    // Otherwise the SDK adds checksum parameters to a GET, which S3 does not need.
    requestChecksumCalculation: 'WHEN_REQUIRED',
    responseChecksumValidation: 'WHEN_REQUIRED',
  });
}

// The SDK reads the time from Date.now(); it is pinned for the call.
async function at(instant, work) {
  const realNow = Date.now;
  Date.now = () => instant;
  try {
    return await work();
  } finally {
    Date.now = realNow;
  }
}

function ours(c) {
  return probe(
    {
      op: 'sign',
      endpoint: c.endpoint,
      region: c.region,
      bucket: c.bucket,
      key: c.key,
      content_type: c.contentType,
      bytes: c.bytes,
      now: c.now / 1000,
      lifetime: c.lifetime,
    },
    c.credentials,
  );
}

for (const c of cases) {
  test(`POST policy: ${c.name}`, async () => {
    const sdk = await at(c.now, () =>
      createPresignedPost(sdkClient(c), {
        Bucket: c.bucket,
        Key: c.key,
        Fields: { 'Content-Type': c.contentType },
        Conditions: [['content-length-range', c.bytes, c.bytes]],
        Expires: c.lifetime,
      }),
    );
    const { post } = await ours(c);
    const policy = (fields) => Buffer.from(new Map(fields).get('Policy'), 'base64').toString('utf8');
    // The document first, so that a difference shows as readable JSON.
    assert.equal(policy(post.fields), policy(Object.entries(sdk.fields)));
    assert.deepEqual(post.fields, Object.entries(sdk.fields));
    assert.equal(post.url, sdk.url);

    // What the policy pins, read back from the document itself.
    const document = JSON.parse(policy(post.fields));
    assert.equal(document.expiration, new Date(c.now + c.lifetime * 1000).toISOString().replace(/\.\d{3}Z$/, 'Z'));
    const conditions = document.conditions.map((condition) => JSON.stringify(condition));
    for (const pinned of [
      ['content-length-range', c.bytes, c.bytes],
      { bucket: c.bucket },
      { key: c.key },
      { 'Content-Type': c.contentType },
    ]) {
      assert.ok(conditions.includes(JSON.stringify(pinned)), `${JSON.stringify(pinned)} in ${conditions}`);
    }
    assert.equal(conditions.some((condition) => condition.includes('starts-with')), false);
  });

  test(`presigned GET: ${c.name}`, async () => {
    // The address pins the answer's type (response-content-type).
    const command = new GetObjectCommand({ Bucket: c.bucket, Key: c.key, ResponseContentType: c.contentType });
    const sdk = await at(c.now, () =>
      getSignedUrl(sdkClient(c), command, { expiresIn: c.lifetime, signingDate: new Date(c.now) }),
    );
    assert.equal((await ours(c)).get, sdk);
  });
}

test('a different secret, instant or lifetime changes the signatures', async () => {
  const base = cases[0];
  const signature = (result) => new Map(result.post.fields).get('X-Amz-Signature');
  const reference = await ours(base);
  for (const changed of [
    { ...base, credentials: { ...base.credentials, secretAccessKey: base.credentials.secretAccessKey + 'x' } },
    { ...base, now: base.now + 1000 },
    { ...base, lifetime: base.lifetime + 1 },
  ]) {
    const result = await ours(changed);
    assert.notEqual(signature(result), signature(reference));
    assert.notEqual(new URL(result.get).searchParams.get('X-Amz-Signature'),
      new URL(reference.get).searchParams.get('X-Amz-Signature'));
  }
});
