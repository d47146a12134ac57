// Opens the editor page with a picture (and maybe a stamp) made here as PNG
// bytes, drives the pointer in picture pixels and reads back the PNG the page
// handed to editor_done.
import { deflateSync } from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An 8-bit RGB PNG; colourAt(x, y) gives [r, g, b]. With alpha, an RGBA one
// and colourAt gives [r, g, b, a].
export function pngOf(width, height, colourAt, { alpha = false } = {}) {
  const channels = alpha ? 4 : 3;
  const rows = Buffer.alloc((width * channels + 1) * height);
  for (let y = 0, at = 0; y < height; y += 1) {
    rows[at++] = 0;
    for (let x = 0; x < width; x += 1) {
      const colour = colourAt(x, y);
      for (let c = 0; c < channels; c += 1) rows[at++] = colour[c];
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = alpha ? 6 : 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export const GREY = [128, 128, 128];
export const solidPng = (width, height, colour = GREY) => pngOf(width, height, () => colour);

// Opens editor.html. `picture` and `stamp` are PNG buffers (no stamp: the
// native side's refusal). A context may be passed in to reopen the editor with
// the storage of an earlier one.
export async function openEditor(browser, server, {
  picture, stamp = null, colorScheme = 'light', viewport = { width: 1100, height: 760 },
  deviceScaleFactor = 1, context = null, replies = {},
} = {}) {
  const ownContext = context ?? await browser.newContext({ colorScheme, viewport, deviceScaleFactor });
  const page = await ownContext.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (msg) => { if (msg.type() === 'error') errors.push(msg.text()); });
  const allReplies = {
    editor_picture: { bytes: picture.toString('base64') },
    watermark_stamp: stamp ? { bytes: stamp.toString('base64') } : { error: 'No watermark has been set up yet.' },
    ...replies,
  };
  await page.addInitScript((r) => { window.__fake = { replies: r }; }, allReplies);
  await page.goto(`${server.origin}/editor.html`);
  await page.waitForSelector('#tools [role="radio"], .startup-failure', { state: 'attached' });
  return { page, errors, context: ownContext, close: () => (context ? page.close() : ownContext.close()) };
}

// Window coordinates of a point given in pixels of the canvas (the view area).
export async function onCanvas(page, x, y) {
  const box = await page.evaluate(() => {
    const canvas = document.getElementById('canvas');
    const rect = canvas.getBoundingClientRect();
    return { left: rect.left, top: rect.top, sx: rect.width / canvas.width, sy: rect.height / canvas.height };
  });
  return { x: box.left + x * box.sx, y: box.top + y * box.sy };
}

// A primary-button drag through the given canvas points.
export async function drag(page, points) {
  const first = await onCanvas(page, ...points[0]);
  await page.mouse.move(first.x, first.y);
  await page.mouse.down();
  for (const point of points.slice(1)) {
    const at = await onCanvas(page, ...point);
    await page.mouse.move(at.x, at.y);
  }
  await page.mouse.up();
}

export async function click(page, x, y) {
  const at = await onCanvas(page, x, y);
  await page.mouse.click(at.x, at.y);
}

export const chooseTool = (page, label) => page.click(`#tools [role="radio"]:text-is("${label}")`);
export const stepsExist = (page) => page.locator('#undo').isEnabled();

// Presses Done and decodes the PNG that reached editor_done, keeping its pixels in the page.
export async function pressDone(page) {
  const before = await page.evaluate(() => window.__fake.calls.filter((c) => c.name === 'editor_done').length);
  await page.click('#done');
  await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.name === 'editor_done').length > n, before);
  return page.evaluate(async () => {
    const body = window.__fake.calls.filter((c) => c.name === 'editor_done').at(-1).args;
    const bitmap = await createImageBitmap(new Blob([body], { type: 'image/png' }), {
      colorSpaceConversion: 'none', premultiplyAlpha: 'none',
    });
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = canvas.getContext('2d');
    g.drawImage(bitmap, 0, 0);
    window.__exported = g.getImageData(0, 0, bitmap.width, bitmap.height);
    const signature = [...new Uint8Array(body, 0, 8)];
    return { width: bitmap.width, height: bitmap.height, isBuffer: body instanceof ArrayBuffer, signature };
  });
}

// [r, g, b] of each exported pixel asked for; [r, g, b, a] with alpha.
export function exportedPixels(page, points, { alpha = false } = {}) {
  return page.evaluate(({ list, channels }) => list.map(([x, y]) => {
    const { data, width } = window.__exported;
    const at = (y * width + x) * 4;
    return [...data.subarray(at, at + channels)];
  }), { list: points, channels: alpha ? 4 : 3 });
}

export async function exportedPixel(page, x, y) {
  return (await exportedPixels(page, [[x, y]]))[0];
}

// Counts exported pixels of exactly one colour inside a rectangle.
export function countExported(page, [r, g, b], rect) {
  return page.evaluate(({ colour, rect }) => {
    const { data, width } = window.__exported;
    let count = 0;
    for (let y = rect.y; y < rect.y + rect.height; y += 1) {
      for (let x = rect.x; x < rect.x + rect.width; x += 1) {
        const at = (y * width + x) * 4;
        if (data[at] === colour[0] && data[at + 1] === colour[1] && data[at + 2] === colour[2]) count += 1;
      }
    }
    return count;
  }, { colour: [r, g, b], rect });
}
