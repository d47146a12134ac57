// The editor on the page: the state of one edit, the pointer, the keys and the
// buttons. Drawing is render.js's; what each tool does is its module's.
import { createEditSteps } from './logic/edit-steps.js';
import { editorKey } from './logic/editor-keys.js';
import { pictureFromPointer } from './logic/pointer-mapping.js';
import { fullArea } from './logic/rectangle.js';
import { stageFit } from './logic/stage-fit.js';
import { strokeWidth, textSize } from './logic/stroke-width.js';
import { viewArea } from './logic/view-area.js';
import { createProblemBubble, failureMessage } from './problem-bubble.js';
import { createFrames } from './frames.js';
import { createTextBox } from './text-box.js';
import { createToolbar, PALETTE } from './toolbar.js';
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
  let tool = 'arrow';
  let colour = PALETTE[0];
  let pending = null;
  let dragging = null;

  const view = () => viewArea(edit.steps, full);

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
    drawFrame(g, {
      picture, pictureOpaque: config.pictureOpaque, stamp, steps: edit.steps, pending: withPending ? pending : null,
      view: area, full, strokeWidth: width, secret,
    });
  }

  function changed() {
    draw({ withPending: true });
    $('undo').disabled = !edit.canUndo;
    for (const listener of listeners) listener();
  }

  const textBox = createTextBox($('text-input'), {
    commit(at, text) {
      edit.add({ type: 'shape', shape: { kind: 'text', color: colour, size: textSize(width), at, text } });
      changed();
    },
  });

  // What tool modules may use of the editor.
  const editor = {
    stamp,
    edit,
    storage: pageStorage(),
    texts: { missingStamp: config.missingStampHint },
    optionsSlot: $('tool-options'),
    get tool() { return tool; },
    changed,
    onChange: (listener) => listeners.push(listener),
    openTextBox(point, event) {
      const stageBox = stage.getBoundingClientRect();
      const shown = canvas.getBoundingClientRect().width / canvas.width;
      const position = { left: event.clientX - stageBox.left, top: event.clientY - stageBox.top };
      textBox.open(point, position, textSize(width) * shown, colour);
    },
  };

  const toolbar = createToolbar({
    toolGroup: $('tools'),
    colourGroup: $('colours'),
    tools,
    onTool: chooseTool,
    onColour(chosen) {
      colour = chosen;
      textBox.recolour(chosen);
      toolbar.markColour(chosen);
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
    toolbar.markTool(id);
    chosen.chosen?.(editor);
    changed();
  }

  function undo() {
    if (textBox.isOpen) {
      textBox.close();
      return;
    }
    if (edit.undo()) changed();
  }

  function redo() {
    if (!textBox.isOpen && edit.redo()) changed();
  }

  function dropPending() {
    pending = null;
    dragging = null;
    changed();
  }

  const pointAt = (event) => pictureFromPointer(event.clientX, event.clientY, canvas.getBoundingClientRect(), view());

  canvas.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    textBox.commit();
    const point = pointAt(event);
    const current = toolById(tool);
    if (current.press) {
      if (current.press(editor, point, event)) {
        canvas.setPointerCapture(event.pointerId);
        dragging = current;
      }
      return;
    }
    canvas.setPointerCapture(event.pointerId);
    pending = current.begin(point, { color: colour, width });
    changed();
  });

  canvas.addEventListener('pointermove', (event) => {
    if (dragging) {
      dragging.drag(editor, pointAt(event));
    } else if (pending) {
      toolForKind(pending.kind).extend(pending, pointAt(event));
      changed();
    }
  });

  canvas.addEventListener('pointerup', () => {
    dragging = null;
    if (pending === null) return;
    const step = toolForKind(pending.kind).finish(pending, { full, view: view(), strokeWidth: width });
    pending = null;
    if (step) edit.add(step);
    changed();
  });

  canvas.addEventListener('pointercancel', dropPending);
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
      if (pending !== null || dragging !== null) dropPending();
    } else chooseTool(key.tool);
  });

  $('undo').addEventListener('click', undo);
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
  changed();

  return { showProblem: (text) => bubble.show(text) };
}
