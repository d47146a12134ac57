import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pngIsOpaque } from '../../editor/logic/png-opacity.js';

// Chunks with the right lengths and names; the checker reads no checksums.
function chunk(name, length) {
  const bytes = new Uint8Array(12 + length);
  new DataView(bytes.buffer).setUint32(0, length);
  bytes.set([...name].map((c) => c.charCodeAt(0)), 4);
  return bytes;
}

function png(colourType, names) {
  const header = chunk('IHDR', 13);
  header[8 + 9] = colourType;
  const parts = [Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a), header, ...names.map((n) => chunk(n, n === 'PLTE' ? 9 : 4))];
  const all = new Uint8Array(parts.reduce((sum, p) => sum + p.length, 0));
  parts.reduce((at, p) => (all.set(p, at), at + p.length), 0);
  return all.buffer;
}

test('a PNG is opaque without an alpha channel and without a transparency chunk', () => {
  const cases = [
    [2, ['IDAT', 'IEND'], true], // RGB, what captures are
    [0, ['IDAT', 'IEND'], true], // grey
    [3, ['PLTE', 'IDAT', 'IEND'], true], // palette
    [6, ['IDAT', 'IEND'], false], // RGBA
    [4, ['IDAT', 'IEND'], false], // grey and alpha
    [2, ['tRNS', 'IDAT', 'IEND'], false],
    [3, ['PLTE', 'tRNS', 'IDAT', 'IEND'], false],
    [2, ['gAMA', 'pHYs', 'IDAT'], true],
    [2, [], false], // no image data at all
  ];
  for (const [type, names, opaque] of cases) assert.equal(pngIsOpaque(png(type, names)), opaque, `${type} ${names}`);
  assert.equal(pngIsOpaque(new ArrayBuffer(10)), false);
  assert.equal(pngIsOpaque(new TextEncoder().encode('not a picture at all, only some text').buffer), false);
});
