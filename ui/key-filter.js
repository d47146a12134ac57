// Turns a key-down seen while a shortcut row listens into what the editor should do.
// The page never judges chords itself: everything that is not a lone modifier,
// a repeat or Escape goes to the core, which gives the refusal text.

const MODIFIER_CODES = new Set(
  ['Shift', 'Control', 'Alt', 'Meta', 'OS'].flatMap((m) => [m, `${m}Left`, `${m}Right`]),
);

export function isModifierCode(code) {
  return MODIFIER_CODES.has(code);
}

// Returns { kind: 'ignore' } | { kind: 'cancel' } | { kind: 'send', pressed }.
export function filterKey(event) {
  if (event.repeat || isModifierCode(event.code)) return { kind: 'ignore' };
  if (event.code === 'Escape') return { kind: 'cancel' };
  return {
    kind: 'send',
    pressed: {
      ctrl: Boolean(event.ctrlKey),
      alt: Boolean(event.altKey),
      shift: Boolean(event.shiftKey),
      meta: Boolean(event.metaKey),
      code: String(event.code ?? ''),
    },
  };
}
