// Runs in the browser on the page server's origin, so it draws with the
// editor's own render function over a plain step list.
import { createFrames } from '/editor/frames.js';
import { render } from '/editor/render.js';
import { createSelection } from '/editor/selection.js';
import { createEditSteps } from '/editor/logic/edit-steps.js';
import { strokeWidth } from '/editor/logic/stroke-width.js';
import { pngIsOpaque } from '/editor/logic/png-opacity.js';

const PALETTE = ['#e6336e', '#ff8000', '#ffd60a', '#01a4a6', '#5b4bff', '#17171a', '#ffffff'];

function wave(i, count, x0, y0) {
  return Array.from({ length: count }, (_, k) => ({ x: x0 + k * 6, y: y0 + Math.sin((k + i) / 9) * 60 }));
}

// 40 shapes spread over the picture: 10 arrows, 10 boxes, 10 pen strokes of
// 200 points, 5 blurs and 5 texts.
function fortyShapes(width) {
  const shapes = [];
  const color = (i) => PALETTE[i % PALETTE.length];
  for (let i = 0; i < 10; i += 1) {
    shapes.push({ kind: 'arrow', color: color(i), width, from: { x: 200 + i * 300, y: 200 }, to: { x: 400 + i * 300, y: 500 + i * 20 } });
    shapes.push({ kind: 'box', color: color(i + 1), width, from: { x: 150 + i * 320, y: 700 }, to: { x: 400 + i * 320, y: 900 + i * 10 } });
    shapes.push({ kind: 'pen', color: color(i + 2), width, points: wave(i, 200, 100 + (i % 5) * 700, 1100 + Math.floor(i / 5) * 250) });
  }
  for (let i = 0; i < 5; i += 1) {
    shapes.push({ kind: 'blur', color: color(i), width, from: { x: 300 + i * 700, y: 1650 }, to: { x: 700 + i * 700, y: 1950 } });
    shapes.push({ kind: 'text', color: color(i + 3), size: 7 * width, at: { x: 250 + i * 700, y: 1500 }, text: `Look here ${i + 1}` });
  }
  return shapes.map((shape) => ({ type: 'shape', shape }));
}

// The edit holding the shapes, with the first box picked on its left edge and
// grabbed as the Select tool does: each move of the drag goes through the
// editor's selection and its frame drawing.
function grabbedBox(steps, full) {
  const edit = createEditSteps();
  for (const step of steps) edit.add(step);
  const selection = createSelection({
    edit, full, measure: () => 0, watermarkRects: () => [], textSizeFor: (w) => 7 * w, handleReach: () => 4,
  });
  const firstBox = steps.find((step) => step.shape.kind === 'box').shape;
  const grip = { x: firstBox.from.x, y: (firstBox.from.y + firstBox.to.y) / 2 };
  if (!selection.press(grip) || !selection.dragging) throw new Error('the box was not picked');
  return { selection, grip };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

export async function measure({ frames, exports }) {
  const bytes = await (await fetch('/__bench__/picture.png')).arrayBuffer();
  const picture = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
  const canvas = document.createElement('canvas');
  canvas.width = picture.width;
  canvas.height = picture.height;
  canvas.style.width = '1060px';
  document.body.append(canvas);
  const g = canvas.getContext('2d');
  const width = strokeWidth(picture.width, picture.height);
  const full = { x: 0, y: 0, width: picture.width, height: picture.height };
  const pending = { kind: 'arrow', color: '#e6336e', width, from: { x: 1900, y: 1000 }, to: { x: 1900, y: 1000 } };
  const scene = { picture, pictureOpaque: pngIsOpaque(bytes), stamp: null, steps: fortyShapes(width), pending, view: full, full, strokeWidth: width, secret: [1, 2, 3, 4] };
  // Reading one pixel makes the canvas finish drawing, so the time includes the rasterising.
  const settle = () => g.getImageData(0, 0, 1, 1);

  // The editor's own drag frames, the whole redraw that every other change does,
  // and the floor, interleaved so that a busy machine weighs on all three alike.
  const drawFrame = createFrames();
  const times = { drag: [], whole: [], floor: [], moved: [] };
  const grabbed = grabbedBox(scene.steps, full);
  // A frame drawer of its own, as the editor has one drag at a time.
  const drawMovedFrame = createFrames();
  const movedFrame = (frame) => {
    grabbed.selection.move({ x: grabbed.grip.x + frame * 7, y: grabbed.grip.y + frame * 3 }, false);
    const { steps, lifted, numbers } = grabbed.selection.shown;
    drawMovedFrame(g, { ...scene, steps, lifted, numbers, pending: null });
  };
  const timed = (name, frame, draw) => {
    const start = performance.now();
    draw();
    settle();
    if (frame >= 0) times[name].push(performance.now() - start);
  };
  for (let frame = -10; frame < frames; frame += 1) {
    pending.to = { x: 1900 + frame * 7, y: 1000 + frame * 3 };
    timed('drag', frame, () => drawFrame(g, scene));
    timed('whole', frame, () => render(g, scene));
    timed('floor', frame, () => g.drawImage(picture, 0, 0));
    timed('moved', frame, () => movedFrame(frame));
    await new Promise(requestAnimationFrame);
  }

  scene.pending = null;
  const exportTimes = [];
  for (let i = 0; i < exports; i += 1) {
    render(g, scene);
    settle();
    const start = performance.now();
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    const png = await blob.arrayBuffer();
    exportTimes.push(performance.now() - start);
    if (png.byteLength < 1000) throw new Error('the export made no picture');
  }
  return {
    drag: median(times.drag), whole: median(times.whole), floor: median(times.floor), moved: median(times.moved),
    exportMs: median(exportTimes), size: [picture.width, picture.height],
  };
}
