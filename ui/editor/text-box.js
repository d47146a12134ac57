// The one-line input where text is typed before it becomes a step. It sits over
// the stage where the user clicked and matches the size and colour the text
// will have on the picture.
import { isCompositionKey } from './logic/editor-keys.js';

// A box opened on an existing text edits it: committing hands its id back,
// and an emptied box then removes the text.
export function createTextBox(input, { commit: commitText, closed = () => {} }) {
  let anchor = null;
  let editing = null;
  let colour = null;

  function fitWidth() {
    input.style.width = `${Math.max(3, input.value.length + 2)}ch`;
  }

  function close() {
    const wasOpen = anchor !== null;
    anchor = null;
    editing = null;
    input.hidden = true;
    input.value = '';
    if (wasOpen) closed();
  }

  function commit() {
    if (anchor === null) return;
    const at = anchor;
    const edited = editing;
    const text = input.value.trim();
    anchor = null;
    editing = null;
    input.hidden = true;
    input.value = '';
    if (text !== '' || edited !== null) commitText(at, text, edited, colour);
    closed();
  }

  input.addEventListener('keydown', (event) => {
    if (isCompositionKey(event)) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      commit();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      close();
    }
  });
  input.addEventListener('blur', commit);
  input.addEventListener('input', fitWidth);

  return {
    get isOpen() { return anchor !== null; },
    get editing() { return editing; },
    // position: CSS pixels within the stage; fontSize: CSS pixels; edit: { id, text } of a text to change.
    open(point, position, fontSize, startColour, edit = null) {
      anchor = point;
      editing = edit?.id ?? null;
      colour = startColour;
      input.value = edit?.text ?? '';
      input.style.left = `${position.left}px`;
      input.style.top = `${position.top}px`;
      input.style.fontSize = `${fontSize}px`;
      input.style.color = startColour;
      fitWidth();
      input.hidden = false;
      input.focus();
    },
    recolour(chosen) {
      colour = chosen;
      input.style.color = chosen;
    },
    commit,
    close,
  };
}
