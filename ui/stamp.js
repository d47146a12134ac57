// The stamp: the watermark text and logo drawn as one picture, which the
// editor lays over captures.

export const STAMP_HEIGHT = 124;
export const STAMP_FONT = '600 64px system-ui, -apple-system, "Segoe UI", sans-serif';
const MARGIN = 14;
const LOGO_BAND = 96;
const WIDEST_LOGO = 480;
const LOGO_GAP = 26;
const TEXT_MIDDLE = 62;

export const PREVIEW_WIDTH = 640;
export const PREVIEW_HEIGHT = 150;

// Halves go up, towards +∞, also for negative values.
const round = (value) => Math.floor(value + 0.5);

const WHITE_SPACE = '[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
const EDGES = new RegExp(`^${WHITE_SPACE}+|${WHITE_SPACE}+$`, 'gu');

// The text without Unicode White_Space at either end, as the core trims it.
export function trimWhiteSpace(text) {
  return text.replace(EDGES, '');
}

// Where logo and text go in a stamp, from the measured text width (0 without
// text) and the logo's natural size; null when there is nothing to stamp.
export function stampLayout(textWidth, logoWidth = 0, logoHeight = 0) {
  const hasLogo = logoWidth > 0 && logoHeight > 0;
  const hasText = textWidth > 0;
  if (!hasText && !hasLogo) return null;
  let logo = null;
  if (hasLogo) {
    const width = Math.min(round((logoWidth / logoHeight) * LOGO_BAND), WIDEST_LOGO);
    const height = round((width * logoHeight) / logoWidth);
    logo = { x: MARGIN, y: MARGIN + round((LOGO_BAND - height) / 2), width, height };
  }
  const text = hasText ? { x: hasLogo ? MARGIN + logo.width + LOGO_GAP : MARGIN, y: TEXT_MIDDLE } : null;
  const width = hasText ? Math.ceil(text.x + textWidth + MARGIN) : logo.width + 2 * MARGIN;
  return { width, height: STAMP_HEIGHT, logo, text };
}

// Where the preview shows a stamp: at most half size, centred across the light and dark halves.
export function previewPlacement(stampWidth, stampHeight) {
  const scale = Math.min((PREVIEW_WIDTH - 24) / stampWidth, (PREVIEW_HEIGHT - 16) / stampHeight, 0.5);
  const width = stampWidth * scale;
  const height = stampHeight * scale;
  return { scale, width, height, x: (PREVIEW_WIDTH - width) / 2, y: (PREVIEW_HEIGHT - height) / 2 };
}

const logoSize = (logo) => (logo ? [logo.naturalWidth ?? logo.width, logo.naturalHeight ?? logo.height] : [0, 0]);

// A canvas with the stamp of the (already trimmed) text and the logo image, or null.
export function drawStamp(text, logo, doc = document) {
  const canvas = doc.createElement('canvas');
  const ctx = canvas.getContext('2d');
  ctx.font = STAMP_FONT;
  const textWidth = text ? Math.ceil(ctx.measureText(text).width) : 0;
  const layout = stampLayout(textWidth, ...logoSize(logo));
  if (!layout) return null;
  canvas.width = layout.width;
  canvas.height = layout.height;
  if (layout.logo) ctx.drawImage(logo, layout.logo.x, layout.logo.y, layout.logo.width, layout.logo.height);
  if (layout.text) {
    // Resizing the canvas reset its state.
    ctx.font = STAMP_FONT;
    ctx.textBaseline = 'middle';
    ctx.lineJoin = 'round';
    ctx.shadowColor = 'rgba(0, 0, 0, 0.6)';
    ctx.shadowBlur = 8;
    ctx.shadowOffsetY = 2;
    ctx.strokeStyle = 'rgba(0, 0, 0, 0.55)';
    ctx.lineWidth = 5;
    ctx.strokeText(text, layout.text.x, layout.text.y);
    ctx.shadowColor = 'transparent';
    ctx.fillStyle = '#ffffff';
    ctx.fillText(text, layout.text.x, layout.text.y);
  }
  return canvas;
}

// The preview canvas: the stamp over a light and a dark half.
export function drawPreview(canvas, stamp) {
  const ctx = canvas.getContext('2d');
  ctx.clearRect(0, 0, PREVIEW_WIDTH, PREVIEW_HEIGHT);
  if (!stamp) return;
  ctx.fillStyle = '#f2f2f4';
  ctx.fillRect(0, 0, PREVIEW_WIDTH / 2, PREVIEW_HEIGHT);
  ctx.fillStyle = '#2a2a30';
  ctx.fillRect(PREVIEW_WIDTH / 2, 0, PREVIEW_WIDTH / 2, PREVIEW_HEIGHT);
  const place = previewPlacement(stamp.width, stamp.height);
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(stamp, place.x, place.y, place.width, place.height);
}
