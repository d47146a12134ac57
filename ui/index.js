import { invoke, listen } from './bridge.js';
import { showTakenAt } from './history.js';
import { createLoginStart } from './login-start.js';
import { render } from './render.js';
import { createShortcutEditor } from './shortcut-editor.js';
import { createToast } from './toast.js';
import { drawPreview, drawStamp } from './stamp.js';
import { mountWatermarkPanel } from './watermark-panel.js';
import { firstViewSignal, keepAcrossRelease } from './page-keep.js';

const $ = (id) => document.getElementById(id);
const quietly = (name, args = {}) => invoke(name, args).catch(() => {});

const toastNode = $('toast');
const toast = createToast(
  (text) => {
    toastNode.textContent = text;
    toastNode.classList.add('shown');
  },
  () => toastNode.classList.remove('shown'),
);

const editor = createShortcutEditor(invoke, {
  mark(action) {
    for (const row of document.querySelectorAll('.shortcut-row')) {
      row.classList.toggle('listening', row.dataset.action === action);
    }
    $('listen-hint').hidden = action === null;
  },
  problem(text) {
    $('shortcut-problem').textContent = text ?? '';
    $('shortcut-problem').hidden = text === null;
  },
  toast,
});

// Registered first and in the capture phase so a listening row sees the key before anything else.
window.addEventListener(
  'keydown',
  (event) => {
    if (editor.key(event)) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
  },
  { capture: true },
);
window.addEventListener('blur', () => editor.blurred());
window.addEventListener('focus', () => editor.focused());

const act = (name, id) => invoke(name, { id });
const copied = () => toast('Link copied');
const said = (text) => toast(String(text));
const firstViewDrawn = firstViewSignal();
const draw = (view) => {
  render(view, act, { copied, said });
  firstViewDrawn();
};

for (const [button, command] of [
  ['capture-area', 'capture_area'],
  ['capture-full', 'capture_full'],
  ['capture-annotate', 'capture_and_annotate'],
  ['capture-video', 'record_video'],
  ['copy-text', 'copy_text'],
]) {
  // A capture that cannot start says why; the flow itself answers through the notice.
  $(button).addEventListener('click', () => invoke(command, {}).catch((text) => toast(String(text))));
}

$('open-after').addEventListener('change', (event) =>
  quietly('set_open_after', { open: event.target.checked }),
);

$('keep-copy').addEventListener('change', (event) =>
  invoke('set_keep_copy', { keep: event.target.checked }).catch((text) => {
    event.target.checked = !event.target.checked;
    toast(String(text));
  }),
);

const loginStart = createLoginStart({
  invoke,
  checked: () => $('login-start').checked,
  setChecked(on) {
    $('login-start').checked = on;
  },
  setBusy(busy) {
    $('login-start').disabled = busy;
  },
  problem(text) {
    $('login-start-problem').textContent = text ?? '';
    $('login-start-problem').hidden = text === null;
  },
});
$('login-start').addEventListener('change', () => loginStart.changed());
// Closing the main window only hides it; when it shows again the setting may
// have changed elsewhere. A hide and a show close together may never reach
// the page as a change of visibility, but the window shown is focused.
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') loginStart.load();
  // A hidden window ends change mode at once, whatever its focus does.
  else editor.stop();
});
window.addEventListener('focus', () => loginStart.load());

$('shortcuts-toggle').addEventListener('click', () => {
  const panel = $('shortcut-panel');
  const open = panel.hidden;
  panel.hidden = !open;
  $('shortcuts-toggle').setAttribute('aria-expanded', String(open));
  $('shortcuts-toggle').textContent = open ? 'Hide shortcuts' : 'Change shortcuts';
  if (!open) editor.stop();
});

for (const row of document.querySelectorAll('.shortcut-row')) {
  const action = row.dataset.action;
  row.querySelector('.change').addEventListener('click', () => editor.change(action));
  row.querySelector('.reset').addEventListener('click', () => editor.reset(action));
}

$('notice-dismiss').addEventListener('click', () => quietly('dismiss_notice'));
$('sign-in').addEventListener('click', () => quietly('sign_in'));
$('cancel-sign-in').addEventListener('click', () => quietly('cancel_sign_in'));
$('sign-out').addEventListener('click', () => quietly('sign_out'));
$('dashboard').addEventListener('click', () => quietly('open_dashboard'));

const watermark = mountWatermarkPanel(invoke, { drawStamp, drawPreview });

// "2 min ago" becomes "3 min ago" without a new view.
window.setInterval(() => {
  const now = Date.now();
  for (const date of document.querySelectorAll('#history .date')) showTakenAt(date, now);
}, 30_000);

loginStart.load();

// A pushed view is newer than the answer of a get_view still on its way.
let pushed = false;
listen('state-changed', (view) => {
  pushed = true;
  draw(view);
});
invoke('get_view', {}).then((view) => {
  if (!pushed) draw(view);
}, () => {});

// Panels are opened with their own toggles so that every part of the page agrees.
const openPanel = (panel, toggle, open) => {
  if (open && $(panel).hidden) $(toggle).click();
};
keepAcrossRelease({
  gather: () => ({
    shortcutsOpen: !$('shortcut-panel').hidden,
    watermarkOpen: !$('watermark-panel').hidden,
    scrollY: window.scrollY,
  }),
  restore(kept) {
    openPanel('shortcut-panel', 'shortcuts-toggle', kept.shortcutsOpen === true);
    openPanel('watermark-panel', 'watermark-toggle', kept.watermarkOpen === true);
    // The list arrives with the first view; the scroll waits for it.
    if (Number.isFinite(kept.scrollY)) window.__zarnFirstView.then(() => window.scrollTo(0, kept.scrollY));
  },
  pending: () => watermark.pending(),
});
