// The last named watermark placement, kept between edits in the page's storage.
// Free points are not kept: they belong to one picture.
import { isPlacementName } from './watermark-layout.js';

export const PLACEMENT_KEY = 'zarn.watermark.place';
const FALLBACK = 'bottom-right';

export function rememberedPlacement(storage) {
  let value = null;
  try {
    value = storage?.getItem(PLACEMENT_KEY);
  } catch {
    // Storage switched off or full: the default placement is the answer then.
  }
  return isPlacementName(value) ? value : FALLBACK;
}

export function rememberPlacement(storage, place) {
  if (!isPlacementName(place)) return;
  try {
    storage?.setItem(PLACEMENT_KEY, place);
  } catch {
    // Remembering is a convenience; the placement itself has already been made.
  }
}
