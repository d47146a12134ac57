import {
  PLACEMENT_NAMES,
  watermarkOpacity,
  watermarkPositions,
  watermarkSize,
} from '../logic/watermark-layout.js';
import { rememberedPlacement, rememberPlacement } from '../logic/placement-memory.js';

const BUTTON_TEXTS = {
  'top-left': 'Top left',
  'top-right': 'Top right',
  'bottom-left': 'Bottom left',
  'bottom-right': 'Bottom right',
  repeated: 'Repeated',
};

// Placing always replaces the one watermark step, so Undo takes the watermark
// away rather than stepping back through earlier placements.
export function placeWatermark(editor, place) {
  editor.edit.placeWatermark(place);
  rememberPlacement(editor.storage, place);
  editor.changed();
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text) node.textContent = text;
  return node;
}

function optionsBar(editor) {
  const bar = element('div', 'options');
  bar.setAttribute('role', 'toolbar');
  bar.setAttribute('aria-label', 'Watermark');
  bar.hidden = true;
  bar.append(element('span', 'options-label', 'Put it'));
  const buttons = new Map();
  for (const name of PLACEMENT_NAMES) {
    const button = element('button', 'option', BUTTON_TEXTS[name]);
    button.type = 'button';
    button.dataset.place = name;
    button.setAttribute('aria-pressed', 'false');
    button.addEventListener('click', () => placeWatermark(editor, name));
    buttons.set(name, button);
    bar.append(button);
  }
  bar.append(element('span', 'options-label', 'or click on the picture.'));
  const remove = element('button', 'option remove-watermark', 'Remove watermark');
  remove.type = 'button';
  remove.addEventListener('click', () => placeWatermark(editor, null));
  bar.append(remove);
  return { bar, buttons, remove };
}

export default {
  id: 'watermark',
  label: 'Watermark',
  tooltip: 'Watermark: put your own text or logo on the picture',
  key: 'w',
  stepType: 'watermark',
  refusal: (editor) => (editor.stamp ? null : editor.texts.missingStamp),
  chosen(editor) {
    if (editor.edit.watermarkPlace() === null) placeWatermark(editor, rememberedPlacement(editor.storage));
  },
  press(editor, point) {
    placeWatermark(editor, point);
    return true;
  },
  drag(editor, point) {
    placeWatermark(editor, point);
  },
  mount(editor) {
    const { bar, buttons, remove } = optionsBar(editor);
    editor.optionsSlot.append(bar);
    editor.onChange(() => {
      bar.hidden = editor.tool !== 'watermark';
      const place = editor.edit.watermarkPlace();
      for (const [name, button] of buttons) button.setAttribute('aria-pressed', String(place === name));
      remove.disabled = place === null;
    });
  },
  // Above every shape whenever it was placed, and never pixelated.
  drawAbove(g, step, scene) {
    if (!scene.stamp) return;
    const size = watermarkSize(scene.view, scene.stamp.width, scene.stamp.height);
    if (size === null) return;
    g.globalAlpha = watermarkOpacity(step.place);
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = 'high';
    for (const at of watermarkPositions(step.place, scene.view, size)) {
      g.drawImage(scene.stamp, at.x, at.y, size.width, size.height);
    }
  },
};
