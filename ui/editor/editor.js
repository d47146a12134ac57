// The editor on the page: the state of one edit, the pointer, the keys and the
// buttons. Drawing is render.js's; what each tool does is its module's.
import { createEditSteps } from './logic/edit-steps.js';
import { editorKey } from './logic/editor-keys.js';
import { handleAt, shapeHandles } from './logic/handles.js';
import { pickStep } from './logic/hit-test.js';
import { markerNumbers } from './logic/marker-numbers.js';
import { THICKNESSES, thicknessWidth } from './logic/thickness.js';
import { watermarkPositions, watermarkSize } from './logic/watermark-layout.js';
import { pictureFromPointer } from './logic/pointer-mapping.js';
import { fullArea } from './logic/rectangle.js';
import { stageFit } from './logic/stage-fit.js';
import { strokeWidth, textSize } from './logic/stroke-width.js';
import { viewArea } from './logic/view-area.js';
import { createProblemBubble, failureMessage } from './problem-bubble.js';
import { createFrames } from './frames.js';
import { createSelection } from './selection.js';
import { drawSelection, HANDLE_REACH } from './selection-outline.js';
import { createTextBox } from './text-box.js';
import { createToolbar, PALETTE } from './toolbar.js';
import { TEXT_FONT_FAMILY } from './tools/text.js';
import { toolById, toolForKind, toolKeys, tools } from './tools/registry.js';

const PICTURE_NOT_MADE = 'The picture could not be made.';

const $ = (id) => document.getElementById(id);

function pageStorage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const HANDLE_CURSORS = {
  nw: 'nwse-resize', se: 'nwse-resize', ne: 'nesw-resize', sw: 'nesw-resize',
  n: 'ns-resize', s: 'ns-resize', e: 'ew-resize', w: 'ew-resize', from: 'move', to: 'move',
};

// Text widths as the canvas will draw them, for hit testing and handles.
function textMeasurer() {
  const g = new OffscreenCanvas(1, 1).getContext('2d');
  return (shape) => {
    g.font = `600 ${shape.size}px ${TEXT_FONT_FAMILY}`;
    return g.measureText(shape.text).width;
  };
}

function exportPng(canvas) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (blob === null || blob.size === 0) reject(new Error(PICTURE_NOT_MADE));
      else blob.arrayBuffer().then(resolve, reject);
    }, 'image/png');
  });
}

// config: { picture, pictureOpaque, stamp (or null), doneText, missingStampHint,
//           done(pngBytes, width, height) → Promise, cancel() → Promise }
export function createEditor(config) {
  const { picture, stamp } = config;
  const canvas = $('canvas');
  const stage = $('stage');
  const g = canvas.getContext('2d');
  const bubble = createProblemBubble($('problem'));
  const full = fullArea(picture.width, picture.height);
  const width = strokeWidth(picture.width, picture.height);
  const edit = createEditSteps();
  const drawFrame = createFrames();
  // Seeds the blur's sampling; it never leaves the page, so the samples cannot be guessed.
  const secret = [...crypto.getRandomValues(new Uint32Array(4))];
  const listeners = [];
  const measure = textMeasurer();
  let tool = 'arrow';
  let colour = PALETTE[0];
  let thickness = 'medium';
  let pending = null;
  let dragging = null;

  const style = () => ({ color: colour, width: thicknessWidth(thickness, width) });

  function watermarkRects(step) {
    const size = stamp && watermarkSize(view(), stamp.width, stamp.height);
    if (!size) return [];
    return watermarkPositions(step.place, view(), size).map((at) => ({ ...at, ...size }));
  }

  // Picture pixels per screen pixel of the canvas as shown.
  const pixel = () => canvas.width / (canvas.getBoundingClientRect().width || canvas.width);

  const selection = createSelection({
    edit, full, measure, watermarkRects, textSizeFor: textSize, handleReach: () => HANDLE_REACH * pixel(),
  });

  // The steps the frame shows: during a gesture on the selection, the list
  // without the step in hand; a text being retyped is left out.
  function shownSteps() {
    const steps = selection.shown?.steps ?? edit.steps;
    const retyped = textBox.editing;
    return retyped === null ? steps : steps.filter((step) => step.id !== retyped);
  }

  const view = () => viewArea(shownSteps(), full);

  function fit() {
    const size = stageFit(stage.clientWidth, stage.clientHeight, canvas.width, canvas.height, window.devicePixelRatio);
    canvas.style.width = `${size.width}px`;
    canvas.style.height = `${size.height}px`;
  }

  function draw({ withPending }) {
    const area = view();
    if (canvas.width !== area.width || canvas.height !== area.height) {
      canvas.width = area.width;
      canvas.height = area.height;
      fit();
    }
    const shown = withPending ? selection.shown : null;
    drawFrame(g, {
      picture, pictureOpaque: config.pictureOpaque, stamp, steps: shownSteps(),
      pending: withPending ? (shown?.pending ?? pending) : null,
      lifted: shown?.lifted ?? null, numbers: shown?.numbers ?? markerNumbers(edit.steps),
      view: area, full, strokeWidth: width, secret,
    });
    const chosen = selection.step;
    const trimInHand = shown?.pending != null;
    if (withPending && chosen !== null && textBox.editing === null && !trimInHand) {
      drawSelection(g, chosen, { view: area, accent: getComputedStyle(canvas).getPropertyValue('--accent').trim() || '#5b4bff', measure, watermarkRects, pixel: pixel() });
    }
  }

  function changed() {
    draw({ withPending: true });
    $('undo').disabled = !edit.canUndo;
    $('redo').disabled = !edit.canRedo;
    for (const listener of listeners) listener();
  }

  const textBox = createTextBox($('text-input'), {
    // The text takes the colour the box shows when it is committed.
    commit(at, text, editedId, color) {
      const edited = editedId === null ? null : edit.find(editedId);
      if (edited) {
        edit.replace(edited.id, text === '' ? null : { ...edited, shape: { ...edited.shape, text, color } });
      } else if (text !== '') {
        edit.add({ type: 'shape', shape: { kind: 'text', color, size: textSize(style().width), at, text } });
      }
    },
    closed: () => changed(),
  });

  // What tool modules may use of the editor.
  const editor = {
    stamp,
    edit,
    storage: pageStorage(),
    texts: { missingStamp: config.missingStampHint },
    optionsSlot: $('tool-options'),
    get tool() { return tool; },
    get style() { return style(); },
    addShape(shape) {
      edit.add({ type: 'shape', shape });
      changed();
    },
    changed,
    onChange: (listener) => listeners.push(listener),
    openTextBox(point, event) {
      const stageBox = stage.getBoundingClientRect();
      const shown = canvas.getBoundingClientRect().width / canvas.width;
      const position = { left: event.clientX - stageBox.left, top: event.clientY - stageBox.top };
      textBox.open(point, position, textSize(style().width) * shown, colour);
    },
  };

  // Re-opens the box over a text shape to change its words.
  function retype(step) {
    const stageBox = stage.getBoundingClientRect();
    const canvasBox = canvas.getBoundingClientRect();
    const shown = canvasBox.width / canvas.width;
    const area = view();
    const position = {
      left: canvasBox.left - stageBox.left + (step.shape.at.x - area.x) * shown,
      top: canvasBox.top - stageBox.top + (step.shape.at.y - area.y) * shown,
    };
    textBox.open(step.shape.at, position, step.shape.size * shown, step.shape.color, { id: step.id, text: step.shape.text });
    selection.select(step.id);
    changed();
  }

  const toolbar = createToolbar({
    toolGroup: $('tools'),
    colourGroup: $('colours'),
    thicknessGroup: $('thicknesses'),
    tools,
    thicknesses: THICKNESSES,
    onTool: chooseTool,
    onColour(chosen) {
      colour = chosen;
      textBox.recolour(chosen);
      toolbar.markColour(chosen);
      if (textBox.editing === null && selection.recolour(chosen)) changed();
    },
    onThickness(chosen) {
      thickness = chosen;
      toolbar.markThickness(chosen);
      if (selection.restroke(style().width)) changed();
    },
  });

  function chooseTool(id) {
    textBox.commit();
    const chosen = toolById(id);
    const refusal = chosen.refusal?.(editor) ?? null;
    if (refusal !== null) {
      bubble.show(refusal);
      return;
    }
    bubble.hide();
    tool = id;
    if (!chosen.selects) selection.clear();
    canvas.style.cursor = chosen.selects ? 'default' : '';
    toolbar.markTool(id);
    chosen.chosen?.(editor);
    changed();
  }

  function undo() {
    if (textBox.isOpen) {
      textBox.close();
      return;
    }
    if (!selection.dragging && edit.undo()) changed();
  }

  function redo() {
    if (!textBox.isOpen && !selection.dragging && edit.redo()) changed();
  }

  function dropPending() {
    pending = null;
    if (dragging !== null) edit.end();
    dragging = null;
    selection.abandon();
    changed();
  }

  const pointAt = (event) => pictureFromPointer(event.clientX, event.clientY, canvas.getBoundingClientRect(), view());
  // Ctrl (or Cmd) held turns any tool into Select for one press.
  const selecting = (event) => toolById(tool).selects || event.ctrlKey || event.metaKey;

  canvas.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    textBox.commit();
    const point = pointAt(event);
    if (selecting(event)) {
      if (selection.press(point)) canvas.setPointerCapture(event.pointerId);
      changed();
      return;
    }
    if (selection.id !== null) selection.clear();
    const current = toolById(tool);
    if (current.press) {
      // A press and the drag that may follow make one step.
      edit.begin();
      if (current.press(editor, point, event)) {
        canvas.setPointerCapture(event.pointerId);
        dragging = current;
      } else {
        edit.end();
        changed();
      }
      return;
    }
    canvas.setPointerCapture(event.pointerId);
    pending = current.begin(point, style());
    changed();
  });

  // Over the selection's handles and the shapes the pointer says what a press would do.
  function hoverCursor(point) {
    const chosen = selection.step;
    const reach = HANDLE_REACH * pixel();
    const handle = chosen?.type === 'shape' ? handleAt(shapeHandles(chosen.shape, measure), point, reach) : null;
    if (handle !== null) return HANDLE_CURSORS[handle];
    return pickStep(edit.steps, point, { measure, watermarkRects }) === null ? 'default' : 'move';
  }

  canvas.addEventListener('pointermove', (event) => {
    if (selection.dragging) {
      selection.move(pointAt(event), event.shiftKey);
      changed();
    } else if (dragging) {
      dragging.drag(editor, pointAt(event));
    } else if (pending) {
      toolForKind(pending.kind).extend(pending, pointAt(event));
      changed();
    }
  });

  canvas.addEventListener('pointermove', (event) => {
    if (!selection.dragging && !dragging && !pending && toolById(tool).selects) canvas.style.cursor = hoverCursor(pointAt(event));
  });

  canvas.addEventListener('pointerup', () => {
    if (selection.dragging) {
      selection.release();
      changed();
      return;
    }
    if (dragging !== null) {
      dragging = null;
      edit.end();
      changed();
    }
    if (pending === null) return;
    const step = toolForKind(pending.kind).finish(pending, { full, view: view(), strokeWidth: width });
    pending = null;
    if (step) edit.add(step);
    changed();
  });

  canvas.addEventListener('pointercancel', dropPending);
  canvas.addEventListener('dblclick', (event) => {
    if (!selecting(event)) return;
    const picked = edit.find(pickStep(edit.steps, pointAt(event), { measure, watermarkRects }));
    if (picked?.type === 'shape' && picked.shape.kind === 'text') retype(picked);
  });
  // Keeps the text box focused through a press on the canvas; focus moves only when the editor says so.
  canvas.addEventListener('mousedown', (event) => event.preventDefault());
  // Buttons of the toolbar act without taking the focus, so an open text box
  // keeps it: a colour recolours it, Undo closes it.
  $('toolbar').addEventListener('mousedown', (event) => {
    if (event.target.closest('button')) event.preventDefault();
  });

  window.addEventListener('keydown', (event) => {
    if (event.target === $('text-input')) return;
    const key = editorKey(event, toolKeys);
    if (key === null) return;
    event.preventDefault();
    if (key.action === 'undo') undo();
    else if (key.action === 'redo') redo();
    else if (key.action === 'escape') {
      if (pending !== null || dragging !== null || selection.dragging) dropPending();
      else if (selection.id !== null) {
        selection.clear();
        changed();
      }
    } else if (key.action === 'delete') {
      if (!selection.dragging && selection.remove()) changed();
    } else if (key.action === 'nudge') {
      if (!selection.dragging && selection.nudge(key.dx, key.dy)) changed();
    } else chooseTool(key.tool);
  });

  $('undo').addEventListener('click', undo);
  $('redo').addEventListener('click', redo);
  $('cancel').addEventListener('click', () => {
    config.cancel().catch((failure) => bubble.show(failureMessage(failure)));
  });

  const doneButton = $('done');
  doneButton.textContent = config.doneText;
  doneButton.addEventListener('click', async () => {
    doneButton.disabled = true;
    bubble.hide();
    try {
      textBox.commit();
      draw({ withPending: false });
      const bytes = await exportPng(canvas);
      await config.done(bytes, canvas.width, canvas.height);
    } catch (failure) {
      bubble.show(failureMessage(failure));
    } finally {
      draw({ withPending: true });
      doneButton.disabled = false;
    }
  });

  new ResizeObserver(fit).observe(stage);
  (function followPixelRatio() {
    matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener('change', () => {
      fit();
      followPixelRatio();
    }, { once: true });
  })();

  for (const each of tools) each.mount?.(editor);
  toolbar.markTool(tool);
  toolbar.markColour(colour);
  toolbar.markThickness(thickness);
  changed();

  return { showProblem: (text) => bubble.show(text) };
}
