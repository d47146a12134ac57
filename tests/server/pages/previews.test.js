// A share link as a chat app previews it: the page's metadata read by a real
// Open Graph parser, and the picture and video it names fetched and compared
// byte for byte with what was uploaded.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import ogs from 'open-graph-scraper';
import { fetchBytes, startService } from './fixture.js';

let service;
before(async () => { service = await startService(); });
after(() => service?.stop());

async function preview(page) {
  const answer = await fetch(page);
  assert.equal(answer.status, 200);
  const html = await answer.text();
  const { error, result } = await ogs({ html });
  assert.equal(error, false);
  return { html, result };
}

test('a picture previews as a large image of itself', async () => {
  const picture = service.captures.find((c) => c.kind === 'picture');
  const { result } = await preview(picture.page);
  assert.equal(result.ogType, 'website');
  assert.equal(result.ogUrl, picture.page);
  assert.match(result.ogTitle, /^Screenshot taken \d{4}-\d\d-\d\d \d\d:\d\d UTC$/);
  assert.equal(result.twitterCard, 'summary_large_image');
  const [image, thumbnail] = result.ogImage;
  assert.deepEqual([image.url, image.width, image.height, image.type], [`${picture.page}.png`, '1280', '720', 'image/png']);
  assert.deepEqual([thumbnail.url, thumbnail.width, thumbnail.height], [`${picture.page}/thumbnail.png`, '320', '180']);
  const served = await fetchBytes(image.url);
  assert.equal(served.type, 'image/png');
  assert.ok(served.body.equals(await service.bytes(picture.file)), 'og:image is not the uploaded picture');
  assert.equal((await fetchBytes(thumbnail.url)).status, 200);
});

test('a video previews as a player with its poster', async () => {
  const video = service.captures.find((c) => c.kind === 'video');
  const { result } = await preview(video.page);
  assert.equal(result.ogType, 'video.other');
  assert.equal(result.twitterCard, 'player');
  assert.equal(result.ogVideo[0].url, `${video.page}.mp4`);
  assert.equal(result.ogVideo[0].type, 'video/mp4');
  assert.equal(result.ogVideo[0].width, '640');
  assert.equal(result.ogImage[0].url, `${video.page}.png`);
  assert.ok((await fetchBytes(result.ogImage[0].url)).body.equals(await service.bytes(video.poster)));
  assert.ok((await fetchBytes(result.ogVideo[0].url)).body.equals(await service.bytes(video.file)));
  assert.equal(result.ogVideoSecureURL, undefined, 'secure_url on a plain http service');
});

test('the oEmbed discovery link describes the same capture', async () => {
  const picture = service.captures.find((c) => c.kind === 'picture');
  const { html } = await preview(picture.page);
  const link = html.match(/<link rel="alternate" type="application\/json\+oembed" href="([^"]+)"/);
  assert.ok(link, 'no discovery link');
  const answer = await (await fetch(link[1].replaceAll('&amp;', '&'))).json();
  assert.equal(answer.type, 'photo');
  assert.equal(answer.url, `${picture.page}.png`);
  assert.deepEqual([answer.width, answer.height], [1280, 720]);
});
