// Draws each frame of the edit. Every change redraws everything from the picture
// and the step list, with one exception: while a shape is dragged, only the
// shape changes from one pointer move to the next. Then the picture with the
// other steps is drawn once into a layer of the canvas's size, and each move
// copies that layer pixel for pixel and draws the shape over it. For a shape
// being drawn that is the very pixels of a whole redraw (it is the last step
// either way); a shape being moved or resized shows above the others until it
// is let go, when the whole redraw puts it back in its place in the list. It
// spares redrawing long pen strokes and blurs on every move of a drag over a
// large capture. The layer lives for one drag.
import { render, renderPending, renderSteps } from './render.js';

function newLayer(width, height) {
  if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(width, height);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

export function createFrames() {
  let layer = null;
  let layerSteps = null;

  function stepsLayer(width, height, scene) {
    if (layer === null || layer.width !== width || layer.height !== height) {
      layer = newLayer(width, height);
      layerSteps = null;
    }
    // Steps are replaced, never changed in place, so the same list means the same drawing.
    if (layerSteps !== scene.steps) {
      renderSteps(layer.getContext('2d'), scene);
      layerSteps = scene.steps;
    }
    return layer;
  }

  return function drawFrame(g, scene) {
    if (!scene.pending && !scene.lifted) {
      layer = null;
      layerSteps = null;
      render(g, scene);
      return;
    }
    const drawn = stepsLayer(g.canvas.width, g.canvas.height, scene);
    g.save();
    g.setTransform(1, 0, 0, 1, 0, 0);
    if (!scene.pictureOpaque) g.clearRect(0, 0, g.canvas.width, g.canvas.height);
    g.drawImage(drawn, 0, 0);
    g.restore();
    renderPending(g, scene);
  };
}
