// Pixelation ("Blur") of a rectangle: a coarse grid of flat blocks drawn over it.
//
// Each block's colour is the average of a few pixels picked at random inside the
// block, never the mean of all its pixels. An exact mean is a fixed function of
// what was under the block, so someone who renders candidate texts, pixelates
// them the same way and compares can read the hidden text back. A handful of
// randomly placed samples keeps the look but carries too little of the block to
// match against.

export const MIN_BLOCK = 12;
export const SAMPLES_PER_BLOCK = 3;

// The part of rectangle `rect` (picture pixels) that lies on a canvas showing
// `view`, in canvas pixels; null when none of it does.
export function pixelationRegion(rect, view, canvasWidth, canvasHeight) {
  const x = Math.max(0, rect.x - view.x);
  const y = Math.max(0, rect.y - view.y);
  const width = Math.min(canvasWidth - x, rect.x - view.x + rect.width - x);
  const height = Math.min(canvasHeight - y, rect.y - view.y + rect.height - y);
  if (width < 1 || height < 1) return null;
  return { x, y, width, height };
}

export function blockSize(width, height) {
  return Math.max(MIN_BLOCK, Math.round(Math.min(width, height) / 4));
}

// The size of the small picture that is stretched over the region, one pixel per block.
export function gridSize(width, height) {
  const size = blockSize(width, height);
  return { columns: Math.max(1, Math.round(width / size)), rows: Math.max(1, Math.round(height / size)) };
}

// The region pixels along one axis that show grid cell `index` when `count` cells
// are stretched over `length` pixels without smoothing: pixel p shows the cell
// under its centre, floor((p + 0.5) × count ÷ length).
export function cellSpan(index, count, length) {
  const start = Math.min(length - 1, Math.max(0, Math.ceil((index * length) / count - 0.5)));
  const end = Math.min(length, Math.ceil(((index + 1) * length) / count - 0.5));
  return { start, end: Math.max(end, start + 1) };
}

const pick = (span, random) => span.start + Math.floor(random() * (span.end - span.start));

// The block colours, row by row, as RGBA bytes. `read(x, y, width, height)` gives
// the region's RGBA pixels of that rectangle (region coordinates). Samples are
// read a whole line at a time: per pass, every row of blocks shares one random
// line and each block picks its own random pixel on it. Lines run along the
// longer side, so there are only a few of them.
export function sampleBlocks(width, height, read, random) {
  const { columns, rows } = gridSize(width, height);
  const sums = new Float64Array(columns * rows * 4);
  const alongRows = columns >= rows;
  for (let pass = 0; pass < SAMPLES_PER_BLOCK; pass += 1) {
    const lines = alongRows ? rows : columns;
    const cells = alongRows ? columns : rows;
    for (let line = 0; line < lines; line += 1) {
      const at = pick(cellSpan(line, lines, alongRows ? height : width), random);
      const pixels = alongRows ? read(0, at, width, 1) : read(at, 0, 1, height);
      for (let cell = 0; cell < cells; cell += 1) {
        const offset = pick(cellSpan(cell, cells, alongRows ? width : height), random) * 4;
        const block = (alongRows ? line * columns + cell : cell * columns + line) * 4;
        const alpha = pixels[offset + 3];
        sums[block] += pixels[offset] * alpha;
        sums[block + 1] += pixels[offset + 1] * alpha;
        sums[block + 2] += pixels[offset + 2] * alpha;
        sums[block + 3] += alpha;
      }
    }
  }
  const colours = new Uint8ClampedArray(columns * rows * 4);
  for (let block = 0; block < colours.length; block += 4) {
    const alpha = sums[block + 3];
    if (alpha === 0) continue;
    colours[block] = sums[block] / alpha;
    colours[block + 1] = sums[block + 1] / alpha;
    colours[block + 2] = sums[block + 2] / alpha;
    colours[block + 3] = alpha / SAMPLES_PER_BLOCK;
  }
  return { columns, rows, colours };
}
