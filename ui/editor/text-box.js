// The one-line input where text is typed before it becomes a step. It sits over
// the stage where the user clicked and matches the size and colour the text
// will have on the picture.
import { isCompositionKey } from './logic/editor-keys.js';

export function createTextBox(input, { commit: commitText }) {
  let anchor = null;

  function fitWidth() {
    input.style.width = `${Math.max(3, input.value.length + 2)}ch`;
  }

  function close() {
    anchor = null;
    input.hidden = true;
    input.value = '';
  }

  function commit() {
    if (anchor === null) return;
    const at = anchor;
    const text = input.value.trim();
    close();
    if (text !== '') commitText(at, text);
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
    // position: CSS pixels within the stage; fontSize: CSS pixels.
    open(point, position, fontSize, colour) {
      anchor = point;
      input.value = '';
      input.style.left = `${position.left}px`;
      input.style.top = `${position.top}px`;
      input.style.fontSize = `${fontSize}px`;
      input.style.color = colour;
      fitWidth();
      input.hidden = false;
      input.focus();
    },
    recolour(colour) {
      input.style.color = colour;
    },
    commit,
    close,
  };
}
