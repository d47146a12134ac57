// A small seeded generator. A blur keeps the same samples from frame to frame, so
// its blocks do not flicker during a drag; the seed mixes a secret made at page
// start with the rectangle, so the samples cannot be predicted from the picture.

function mix(hash, value) {
  let h = Math.imul(hash ^ (value | 0), 0x9e3779b1);
  h ^= h >>> 16;
  return Math.imul(h, 0x85ebca6b) ^ (h >>> 13);
}

export function seededRandom(...numbers) {
  let state = numbers.reduce(mix, 0x2545f491) >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
