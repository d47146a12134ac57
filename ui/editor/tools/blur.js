import { normalisedRect } from '../logic/rectangle.js';
import { pixelationRegion, sampleBlocks } from '../logic/pixelation.js';
import { seededRandom } from '../logic/seeded-random.js';
import { beginTwoPoint, extendTwoPoint } from './two-point.js';

function smallCanvas(width, height) {
  if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(width, height);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

// Works on the canvas as drawn so far: shapes before the blur are pixelated with
// the picture, shapes after it stay sharp.
function pixelate(g, rect, scene) {
  const region = pixelationRegion(rect, scene.view, g.canvas.width, g.canvas.height);
  if (region === null) return;
  const random = seededRandom(scene.secret, rect.x, rect.y, rect.width, rect.height);
  const read = (x, y, width, height) => g.getImageData(region.x + x, region.y + y, width, height).data;
  const { columns, rows, colours } = sampleBlocks(region.width, region.height, read, random);
  const blocks = smallCanvas(columns, rows);
  blocks.getContext('2d').putImageData(new ImageData(colours, columns, rows), 0, 0);
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.imageSmoothingEnabled = false;
  g.drawImage(blocks, region.x, region.y, region.width, region.height);
}

export default {
  id: 'blur',
  label: 'Blur',
  tooltip: 'Blur: drag over what should be unreadable',
  key: 'u',
  kind: 'blur',
  begin: beginTwoPoint('blur'),
  extend: extendTwoPoint,
  finish(pending, scene) {
    return normalisedRect(pending.from, pending.to, scene.full) ? { type: 'shape', shape: pending } : null;
  },
  draw(g, shape, scene) {
    const rect = normalisedRect(shape.from, shape.to, scene.full);
    if (rect !== null) pixelate(g, rect, scene);
  },
};
