import { contrastColour } from '../logic/contrast-colour.js';
import { numberRadius } from '../logic/shape-bounds.js';
import { TEXT_FONT_FAMILY } from './text.js';

// A filled circle with the marker's place among the markers present; a press
// puts one down.
export default {
  id: 'number',
  label: 'Number',
  tooltip: 'Number: click to mark the next step',
  key: 'n',
  kind: 'number',
  press(editor, point) {
    editor.addShape({ kind: 'number', color: editor.style.color, width: editor.style.width, at: point });
    return false;
  },
  draw(g, shape, scene, step) {
    const radius = numberRadius(shape);
    g.fillStyle = shape.color;
    g.beginPath();
    g.arc(shape.at.x, shape.at.y, radius, 0, 2 * Math.PI);
    g.fill();
    g.fillStyle = contrastColour(shape.color);
    g.font = `600 ${Math.round(radius * 1.2)}px ${TEXT_FONT_FAMILY}`;
    g.textAlign = 'center';
    g.textBaseline = 'middle';
    g.fillText(String(scene.numbers.get(step.id) ?? ''), shape.at.x, shape.at.y);
  },
};
