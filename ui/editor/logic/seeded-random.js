// A small seeded generator (sfc32, 128 bits of state). A blur keeps the same
// samples from frame to frame, so its blocks do not flicker during a drag; the
// seed mixes a secret made at page start with the rectangle, so the samples can
// be neither predicted from the picture nor found by trying every seed.

function mix(hash, value) {
  let h = Math.imul(hash ^ (value | 0), 0x9e3779b1);
  h ^= h >>> 16;
  return Math.imul(h, 0x85ebca6b) ^ (h >>> 13);
}

export function seededRandom(...numbers) {
  let [a, b, c, d] = [0x2545f491, 0x9e3779b9, 0x243f6a88, 0xb7e15162].map(
    (start) => numbers.reduce(mix, start) >>> 0,
  );
  const next = () => {
    const t = (((a + b) | 0) + d) | 0;
    d = (d + 1) | 0;
    a = b ^ (b >>> 9);
    b = (c + (c << 3)) | 0;
    c = (c << 21) | (c >>> 11);
    c = (c + t) | 0;
    return (t >>> 0) / 4294967296;
  };
  for (let i = 0; i < 12; i += 1) next();
  return next;
}
