// Draws the whole edit from the picture and the plain step list.
import { markerNumbers } from './logic/marker-numbers.js';
import { toolForKind, toolForStep } from './tools/registry.js';

function isolated(g, scene, draw) {
  g.save();
  g.setTransform(1, 0, 0, 1, -scene.view.x, -scene.view.y);
  draw();
  g.restore();
}

function drawShapeStep(g, step, scene) {
  const tool = toolForKind(step.shape.kind);
  isolated(g, scene, () => tool.draw(g, step.shape, scene, step));
}

function drawAboveStep(g, step, scene) {
  const tool = toolForStep(step);
  if (tool?.drawAbove) isolated(g, scene, () => tool.drawAbove(g, step, scene));
}

// The picture, the shapes in list order, then the watermark above them all.
// scene: { picture, pictureOpaque, stamp, steps, pending, lifted, numbers, view, full, strokeWidth, secret }
// numbers (optional) are the step markers' numbers when steps is not the whole list.
export function renderSteps(g, scene) {
  const numbered = scene.numbers ? scene : { ...scene, numbers: markerNumbers(scene.steps) };
  // A see-through picture would show the last frame through it.
  if (!scene.pictureOpaque) g.clearRect(0, 0, g.canvas.width, g.canvas.height);
  isolated(g, scene, () => g.drawImage(scene.picture, 0, 0));
  for (const step of scene.steps) {
    if (step.type === 'shape') drawShapeStep(g, step, numbered);
  }
  for (const step of scene.steps) drawAboveStep(g, step, numbered);
}

// What a drag changes from move to move, over whatever is drawn already: the
// shape or trim being drawn, or the step being moved or resized (which shows
// above the rest until it is let go).
export function renderPending(g, scene) {
  if (scene.pending) {
    const tool = toolForKind(scene.pending.kind);
    isolated(g, scene, () => (tool.drawPending ?? tool.draw)(g, scene.pending, scene));
  }
  if (scene.lifted) {
    if (scene.lifted.type === 'shape') drawShapeStep(g, scene.lifted, scene);
    else drawAboveStep(g, scene.lifted, scene);
  }
}

export function render(g, scene) {
  renderSteps(g, scene);
  renderPending(g, scene);
}
