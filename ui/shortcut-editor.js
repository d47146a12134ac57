// Which shortcut row listens for a new chord, and the commands around it.
// `ui` draws: mark(action or null), problem(text or null), toast(text).
import { filterKey } from './key-filter.js';

export const LISTEN_HINT = 'Press the new shortcut now. Esc cancels.';
export const CHORD_TAKEN = 'Another app is already using that shortcut. Try a different one.';
// A chord the window manager or another program holds takes the keyboard for
// as long as it is pressed: the window loses the focus and gets it back when
// the keys are let go. Focus lost for longer than this is the user leaving.
export const TAKEN_CHORD_GRACE_MS = 600;

function reason(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

export function createShortcutEditor(invoke, ui, timers = globalThis) {
  let listening = null;
  // Set while the window is without focus during listening, until it ends change mode.
  let leaving = null;
  // A start waits for begin_shortcut_change; a stop or another start in that
  // time must win over the start that is still waiting.
  let starting = null;
  let generation = 0;

  function setListening(action) {
    listening = action;
    ui.mark(action);
  }

  async function start(action) {
    const mine = ++generation;
    starting = action;
    ui.problem(null);
    try {
      await invoke('begin_shortcut_change', {});
    } catch {
      // Change mode only releases our own hotkeys; listening still lets
      // set_shortcut give the user its answer.
    }
    if (mine !== generation) return;
    starting = null;
    setListening(action);
  }

  function stopLeaving() {
    if (leaving === null) return;
    timers.clearTimeout(leaving);
    leaving = null;
  }

  function stop() {
    stopLeaving();
    if (listening === null && starting === null) return;
    generation++;
    starting = null;
    setListening(null);
    ui.problem(null);
    invoke('end_shortcut_change', {}).catch(() => {});
  }

  function change(action) {
    if (listening === action) return stop();
    return start(action);
  }

  async function reset(action) {
    generation++;
    starting = null;
    setListening(null);
    try {
      await invoke('reset_shortcut', { action });
      ui.problem(null);
    } catch (error) {
      ui.problem(reason(error));
    }
  }

  async function send(action, pressed) {
    try {
      await invoke('set_shortcut', { action, pressed });
    } catch (error) {
      if (listening === action) ui.problem(reason(error));
      return;
    }
    if (listening === action) setListening(null);
    ui.problem(null);
    ui.toast('Shortcut changed');
  }

  // The window lost the focus: change mode ends, unless the focus comes back
  // at once, which is a chord taken by another program.
  function blurred() {
    if (listening === null && starting === null) return;
    stopLeaving();
    leaving = timers.setTimeout(() => {
      leaving = null;
      stop();
    }, TAKEN_CHORD_GRACE_MS);
  }

  function focused() {
    if (leaving === null) return;
    stopLeaving();
    if (listening !== null) ui.problem(CHORD_TAKEN);
  }

  // Returns true when the key belonged to the editor and must not reach the page.
  function key(event) {
    if (listening === null) return false;
    const decision = filterKey(event);
    if (decision.kind === 'cancel') stop();
    else if (decision.kind === 'send') send(listening, decision.pressed);
    return true;
  }

  return {
    change,
    reset,
    stop,
    key,
    blurred,
    focused,
    get listening() {
      return listening;
    },
  };
}
