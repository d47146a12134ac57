// Draws the whole edit from the picture and the plain step list. Nothing is kept
// from one frame to the next: every change, every pointer move of a drag
// included, draws everything again.
import { toolForKind, toolForStep } from './tools/registry.js';

function isolated(g, scene, draw) {
  g.save();
  g.setTransform(1, 0, 0, 1, -scene.view.x, -scene.view.y);
  draw();
  g.restore();
}

// scene: { picture, stamp, steps, pending, view, full, strokeWidth, secret }
export function render(g, scene) {
  // 'copy' replaces every pixel, so a see-through picture does not show the last frame.
  isolated(g, scene, () => {
    g.globalCompositeOperation = 'copy';
    g.drawImage(scene.picture, 0, 0);
  });
  for (const step of scene.steps) {
    if (step.type !== 'shape') continue;
    const tool = toolForKind(step.shape.kind);
    isolated(g, scene, () => tool.draw(g, step.shape, scene));
  }
  for (const step of scene.steps) {
    const tool = toolForStep(step);
    if (tool?.drawAbove) isolated(g, scene, () => tool.drawAbove(g, step, scene));
  }
  if (scene.pending) {
    const tool = toolForKind(scene.pending.kind);
    isolated(g, scene, () => (tool.drawPending ?? tool.draw)(g, scene.pending, scene));
  }
}
