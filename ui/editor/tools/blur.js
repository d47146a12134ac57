import { normalisedRect } from '../logic/rectangle.js';
import { cellSpan, pixelationRegion, sampleBlocks } from '../logic/pixelation.js';
import { seededRandom } from '../logic/seeded-random.js';
import { framedShape } from './two-point.js';

// Works on the canvas as drawn so far: shapes before the blur are pixelated with
// the picture, shapes after it stay sharp. Each block is filled on whole pixels,
// exactly where a grid of one pixel per block stretched over the region without
// smoothing would put it, so the blocks are flat and meet without seams.
function pixelate(g, rect, scene) {
  const region = pixelationRegion(rect, scene.view, g.canvas.width, g.canvas.height);
  if (region === null) return;
  const random = seededRandom(...scene.secret, rect.x, rect.y, rect.width, rect.height);
  const read = (x, y, width, height) => g.getImageData(region.x + x, region.y + y, width, height).data;
  const { columns, rows, colours } = sampleBlocks(region.width, region.height, read, random);
  g.setTransform(1, 0, 0, 1, region.x, region.y);
  for (let row = 0; row < rows; row += 1) {
    const down = cellSpan(row, rows, region.height);
    for (let column = 0; column < columns; column += 1) {
      const across = cellSpan(column, columns, region.width);
      const at = (row * columns + column) * 4;
      g.fillStyle = `rgba(${colours[at]}, ${colours[at + 1]}, ${colours[at + 2]}, ${colours[at + 3] / 255})`;
      g.fillRect(across.start, down.start, across.end - across.start, down.end - down.start);
    }
  }
}

export default {
  id: 'blur',
  label: 'Blur',
  tooltip: 'Blur: drag over what should be unreadable',
  key: 'u',
  ...framedShape('blur'),
  draw(g, shape, scene) {
    const rect = normalisedRect(shape.from, shape.to, scene.full);
    if (rect !== null) pixelate(g, rect, scene);
  },
};
