// One line width for the whole edit, taken from the full picture so that a trim
// does not make later shapes thinner than earlier ones.
export function strokeWidth(pictureWidth, pictureHeight) {
  return Math.min(10, Math.max(3, Math.round(Math.min(pictureWidth, pictureHeight) / 150)));
}

export function textSize(strokeWidthPx) {
  return 7 * strokeWidthPx;
}
