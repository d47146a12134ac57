// The outline behind text: dark behind light colours, white behind dark ones,
// so text stays readable whatever is under it.
export const DARK_OUTLINE = '#17171a';
export const LIGHT_OUTLINE = '#ffffff';

export function contrastColour(hex) {
  const value = Number.parseInt(hex.slice(1), 16);
  const r = (value >> 16) & 0xff;
  const g = (value >> 8) & 0xff;
  const b = value & 0xff;
  return 0.299 * r + 0.587 * g + 0.114 * b > 160 ? DARK_OUTLINE : LIGHT_OUTLINE;
}
