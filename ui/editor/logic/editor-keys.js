// What a key press outside the text box asks of the editor:
// { action: 'undo' | 'redo' | 'escape' | 'delete' }, { action: 'nudge', dx, dy },
// or { action: 'tool', tool }, or null.

const latinLetter = /^[a-z]$/;

// The letter printed on the key; on layouts without Latin letters, the letter
// the key has on a US keyboard, so the one-key tools still work there.
function letterOf(event) {
  const key = String(event.key ?? '').toLowerCase();
  if (latinLetter.test(key)) return key;
  const code = /^Key([A-Z])$/.exec(event.code ?? '');
  return code && key.length === 1 ? code[1].toLowerCase() : null;
}

const NUDGES = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

export function editorKey(event, toolKeys) {
  if (event.key === 'Escape') return { action: 'escape' };
  const plain = !event.ctrlKey && !event.metaKey && !event.altKey;
  if (plain && (event.key === 'Delete' || event.key === 'Backspace')) return { action: 'delete' };
  const nudge = NUDGES[event.key];
  if (plain && nudge) {
    const step = event.shiftKey ? 10 : 1;
    return { action: 'nudge', dx: nudge[0] * step, dy: nudge[1] * step };
  }
  const letter = letterOf(event);
  if (letter === null || event.altKey) return null;
  if (event.ctrlKey || event.metaKey) {
    if (letter === 'z') return { action: event.shiftKey ? 'redo' : 'undo' };
    if (letter === 'y' && !event.shiftKey) return { action: 'redo' };
    return null;
  }
  const tool = toolKeys.get(letter);
  return tool ? { action: 'tool', tool } : null;
}

// Enter that confirms an input-method composition (Chinese, Japanese, ...) belongs
// to the composition, not to the text box. 229 is what browsers report for keys
// the input method takes.
export function isCompositionKey(event) {
  return event.isComposing === true || event.keyCode === 229;
}
