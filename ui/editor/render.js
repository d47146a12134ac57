// Draws the whole edit from the picture and the plain step list.
import { toolForKind, toolForStep } from './tools/registry.js';

function isolated(g, scene, draw) {
  g.save();
  g.setTransform(1, 0, 0, 1, -scene.view.x, -scene.view.y);
  draw();
  g.restore();
}

// The picture, the shapes in list order, then the watermark above them all.
// scene: { picture, pictureOpaque, stamp, steps, pending, view, full, strokeWidth, secret }
export function renderSteps(g, scene) {
  // A see-through picture would show the last frame through it.
  if (!scene.pictureOpaque) g.clearRect(0, 0, g.canvas.width, g.canvas.height);
  isolated(g, scene, () => g.drawImage(scene.picture, 0, 0));
  for (const step of scene.steps) {
    if (step.type !== 'shape') continue;
    const tool = toolForKind(step.shape.kind);
    isolated(g, scene, () => tool.draw(g, step.shape, scene));
  }
  for (const step of scene.steps) {
    const tool = toolForStep(step);
    if (tool?.drawAbove) isolated(g, scene, () => tool.drawAbove(g, step, scene));
  }
}

// The shape or trim being dragged, over whatever is drawn already.
export function renderPending(g, scene) {
  if (!scene.pending) return;
  const tool = toolForKind(scene.pending.kind);
  isolated(g, scene, () => (tool.drawPending ?? tool.draw)(g, scene.pending, scene));
}

export function render(g, scene) {
  renderSteps(g, scene);
  renderPending(g, scene);
}
