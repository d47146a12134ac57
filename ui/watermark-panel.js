// The watermark panel: text and logo in, a live preview, and a save after a
// pause in typing or at once after a logo change.
import { trimWhiteSpace } from './stamp.js';

export const SAVE_DELAY_MS = 350;
const LARGEST_LOGO_BYTES = 2_097_152;

// `io` reaches the page and the browser:
//   invoke(name, args)        the command bridge
//   setTimeout, clearTimeout  the save timer
//   readAsDataUrl(file)       a promise of the file's data URL
//   decodeImage(url)          a promise of a decoded image
//   drawStamp(text, logo)     a canvas or null
//   toBase64Png(canvas)       the PNG's base64 text
//   text()                    the text field's value; setText(value)
//   showPreview(stamp, hasLogo)
//   problem(text or null)
export function createWatermarkPanel(io) {
  let logoUrl = null;
  let logoImage = null;
  let timer = null;
  // The user's own edits win over a stored design that arrives after them.
  let edited = false;
  // Edits not yet stored: typed but not saved, a save under way, or one that failed.
  let unsaved = false;

  const stamp = () => io.drawStamp(trimWhiteSpace(io.text()), logoImage);
  const preview = () => {
    const drawn = stamp();
    io.showPreview(drawn, logoUrl !== null);
    return drawn;
  };

  function cancelTimer() {
    if (timer !== null) io.clearTimeout(timer);
    timer = null;
  }

  async function save() {
    cancelTimer();
    const drawn = preview();
    const args = { text: io.text(), logo: logoUrl, stamp: drawn ? io.toBase64Png(drawn) : null };
    unsaved = true;
    try {
      await io.invoke('set_watermark', args);
      // A later edit keeps its own unsaved mark until its own save ends.
      if (timer === null && io.text() === args.text && logoUrl === args.logo) unsaved = false;
      io.problem(null);
    } catch (failure) {
      io.problem(String(failure));
    }
  }

  function typed() {
    edited = true;
    unsaved = true;
    preview();
    cancelTimer();
    timer = io.setTimeout(() => {
      timer = null;
      save();
    }, SAVE_DELAY_MS);
  }

  async function chose(file) {
    if (!file) return;
    if (file.type !== 'image/png' && file.type !== 'image/jpeg') return io.problem('Please choose a PNG or JPEG picture.');
    if (file.size > LARGEST_LOGO_BYTES) return io.problem('That file is too large. Please use one under 2 MB.');
    let url;
    try {
      url = await io.readAsDataUrl(file);
    } catch {
      return io.problem('That file could not be read.');
    }
    let image;
    try {
      image = await io.decodeImage(url);
    } catch {
      return io.problem('That picture could not be read.');
    }
    edited = true;
    logoUrl = url;
    logoImage = image;
    await save();
  }

  async function removeLogo() {
    edited = true;
    logoUrl = null;
    logoImage = null;
    await save();
  }

  async function load() {
    let design = { text: '', logo: null };
    try {
      design = await io.invoke('get_watermark', {});
    } catch {
      // The panel starts empty and works as usual.
    }
    if (edited) return;
    io.setText(design?.text ?? '');
    if (design?.logo) {
      try {
        const image = await io.decodeImage(design.logo);
        if (edited) return;
        logoImage = image;
        logoUrl = design.logo;
      } catch {
        // Without a readable logo the panel has none.
      }
    }
    if (!edited) preview();
  }

  return { load, typed, chose, removeLogo, pending: () => unsaved };
}

function readAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

async function decodeImage(url) {
  const image = new Image();
  image.src = url;
  await image.decode();
  return image;
}

// Binds the panel to the main window's elements and loads the stored design.
export function mountWatermarkPanel(invoke, { drawStamp, drawPreview }) {
  const $ = (id) => document.getElementById(id);
  const text = $('watermark-text');
  const file = $('logo-file');
  const panel = createWatermarkPanel({
    invoke,
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (id) => window.clearTimeout(id),
    readAsDataUrl,
    decodeImage,
    drawStamp: (value, logo) => drawStamp(value, logo),
    toBase64Png: (canvas) => canvas.toDataURL('image/png').split(',')[1],
    text: () => text.value,
    setText: (value) => { text.value = value; },
    showPreview(stamp, hasLogo) {
      $('watermark-preview').hidden = stamp === null;
      $('watermark-empty').hidden = stamp !== null;
      drawPreview($('watermark-preview'), stamp);
      $('logo-remove').hidden = !hasLogo;
      $('logo-choose').textContent = hasLogo ? 'Change logo…' : 'Choose a logo…';
    },
    problem(message) {
      $('watermark-problem').textContent = message ?? '';
      $('watermark-problem').hidden = message === null;
    },
  });

  $('watermark-toggle').addEventListener('click', () => {
    const open = $('watermark-panel').hidden;
    $('watermark-panel').hidden = !open;
    $('watermark-toggle').setAttribute('aria-expanded', String(open));
    $('watermark-toggle').textContent = open ? 'Hide my watermark' : 'My watermark';
  });
  text.addEventListener('input', () => panel.typed());
  $('logo-choose').addEventListener('click', () => file.click());
  file.addEventListener('change', () => {
    const chosen = file.files[0] ?? null;
    // Cleared at once so that choosing the same file again is a change too.
    file.value = '';
    panel.chose(chosen);
  });
  $('logo-remove').addEventListener('click', () => panel.removeLogo());
  panel.load();
  return panel;
}
