// Start of the editor page: fetch the picture and the stamp, then hand over to the editor.
import { invoke } from '../bridge.js';
import { createEditor } from './editor.js';
import { pngIsOpaque } from './logic/png-opacity.js';
import { failureMessage } from './problem-bubble.js';

function decodePng(bytes) {
  return createImageBitmap(new Blob([bytes], { type: 'image/png' }));
}

// Without a stamp the editor still works; only the watermark tool is refused.
async function loadStamp() {
  try {
    return await decodePng(await invoke('watermark_stamp'));
  } catch {
    return null;
  }
}

function showStartupFailure(failure) {
  const text = document.createElement('p');
  text.className = 'startup-failure';
  text.textContent = failureMessage(failure);
  document.body.replaceChildren(text);
}

async function start() {
  const bytes = await invoke('editor_picture');
  const picture = await decodePng(bytes);
  const stamp = await loadStamp();
  createEditor({
    picture,
    pictureOpaque: pngIsOpaque(bytes),
    stamp,
    doneText: 'Done \u2013 copy link',
    missingStampHint: 'Set up your watermark first: in the Screen ZARN window, click My watermark.',
    done: (png) => invoke('editor_done', png),
    cancel: () => invoke('editor_cancelled'),
  });
}

start().catch(showStartupFailure);
