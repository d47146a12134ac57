// Which shortcut row listens for a new chord, and the commands around it.
// `ui` draws: mark(action or null), problem(text or null), toast(text).
import { filterKey } from './key-filter.js';

export const LISTEN_HINT = 'Press the new shortcut now. Esc cancels.';

function reason(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

export function createShortcutEditor(invoke, ui) {
  let listening = null;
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

  function stop() {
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
    get listening() {
      return listening;
    },
  };
}
