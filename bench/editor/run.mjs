// The editor's whole-canvas redraw during a drag on a 3840 x 2160 capture with
// 40 shapes, against drawing the bare picture onto the same canvas in the same
// run, and the Done export. Debian's Chromium, driven by playwright-core.
//   node bench/editor/run.mjs           the measurement
//   node bench/editor/run.mjs --quick   1280 x 720, 10 frames and one export: that the path still works
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { launch, startServer } from '../../ui/tests/browser/harness.js';
import { pngOf } from '../../ui/tests/browser/editor-harness.js';

const quick = process.argv.includes('--quick');
const FRAMES = quick ? 10 : 60;
const EXPORTS = quick ? 1 : 5;
const [WIDTH, HEIGHT] = quick ? [1280, 720] : [3840, 2160];
const pageScript = await readFile(fileURLToPath(new URL('./page.js', import.meta.url)));

// Bands of colour with fine detail, so the picture is not one flat fill.
const picture = pngOf(WIDTH, HEIGHT, (x, y) => [(x * 7) & 255, (y * 5) & 255, ((x ^ y) * 3) & 255]);

const server = await startServer();
const browser = await launch();
try {
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
  const page = await context.newPage();
  await page.route('**/__bench__/**', (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path.endsWith('/page.js')) return route.fulfill({ contentType: 'text/javascript', body: pageScript });
    if (path.endsWith('/picture.png')) return route.fulfill({ contentType: 'image/png', body: picture });
    return route.fulfill({ contentType: 'text/html', body: '<!doctype html><body style="margin:0">' });
  });
  await page.goto(`${server.origin}/__bench__/index.html`);
  const result = await page.evaluate(async ({ frames, exports }) => {
    const { measure } = await import('/__bench__/page.js');
    return measure({ frames, exports });
  }, { frames: FRAMES, exports: EXPORTS });
  const ratio = result.drag / result.floor;
  console.log(`picture ${result.size[0]}x${result.size[1]}, 40 shapes, ${FRAMES} frames of an arrow drag`);
  console.log(`median redraw during a drag: ${result.drag.toFixed(2)} ms`);
  console.log(`median whole redraw from the step list (every other change): ${result.whole.toFixed(2)} ms`);
  console.log(`median redraw while a selected box is dragged among the others: ${result.moved.toFixed(2)} ms`);
  console.log(`floor (bare picture onto the same canvas): ${result.floor.toFixed(2)} ms`);
  console.log(`Done export (canvas to PNG bytes): ${result.exportMs.toFixed(1)} ms`);
  console.log(`selected-shape drag ${result.size[0]}x${result.size[1]} ratio to floor: ${(result.moved / result.floor).toFixed(2)}`);
  console.log(`editor redraw ${result.size[0]}x${result.size[1]} ratio to floor: ${ratio.toFixed(2)}`);
} finally {
  await browser.close();
  await server.close();
}
