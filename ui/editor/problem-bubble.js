export function createProblemBubble(node) {
  return {
    show(text) {
      node.textContent = text;
      node.hidden = false;
    },
    hide() {
      node.hidden = true;
      node.textContent = '';
    },
  };
}

// Commands fail with a plain string; the page's own failures are errors.
export function failureMessage(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string' && failure.message !== '') return failure.message;
  return String(failure);
}
