import { contrastColour } from '../logic/contrast-colour.js';

export const TEXT_FONT_FAMILY = 'system-ui, -apple-system, "Segoe UI", sans-serif';

// Text is typed into the page's text box; pressing only says where it goes.
export default {
  id: 'text',
  label: 'Text',
  tooltip: 'Text: click where it should go, then type',
  key: 't',
  kind: 'text',
  press(editor, point, event) {
    editor.openTextBox(point, event);
    return false;
  },
  draw(g, shape) {
    g.font = `600 ${shape.size}px ${TEXT_FONT_FAMILY}`;
    g.textBaseline = 'top';
    g.lineJoin = 'round';
    g.lineWidth = Math.max(2, shape.size / 7);
    g.strokeStyle = contrastColour(shape.color);
    g.strokeText(shape.text, shape.at.x, shape.at.y);
    g.fillStyle = shape.color;
    g.fillText(shape.text, shape.at.x, shape.at.y);
  },
};
