// Where and how large the watermark stamp is drawn over a view area.
// Placements are the five names below or a free point { x, y } in picture pixels.

export const PLACEMENT_NAMES = ['top-left', 'top-right', 'bottom-left', 'bottom-right', 'repeated'];

const SMALLEST_SIDE = 8;

export function isPlacementName(value) {
  return PLACEMENT_NAMES.includes(value);
}

export function watermarkOpacity(place) {
  return place === 'repeated' ? 0.2 : 0.85;
}

// The drawn size of a stamp of natural size stampWidth × stampHeight, or null
// when it would be too small to read or would not fit the view.
export function watermarkSize(view, stampWidth, stampHeight) {
  const side = Math.min(view.width, view.height);
  let height = Math.min(Math.min(72, Math.max(18, side / 20)), stampHeight);
  let width = (height * stampWidth) / Math.max(1, stampHeight);
  const widest = 0.38 * view.width;
  if (width > widest) {
    height = (height * widest) / width;
    width = widest;
  }
  const drawn = { width: Math.max(1, Math.round(width)), height: Math.max(1, Math.round(height)) };
  const readable = drawn.width >= SMALLEST_SIDE && drawn.height >= SMALLEST_SIDE;
  const fits = drawn.width < view.width && drawn.height < view.height;
  return readable && fits ? drawn : null;
}

export function watermarkMargin(size) {
  return Math.max(4, Math.round(size.height / 2));
}

function clamp(value, low, high) {
  return Math.min(Math.max(value, low), Math.max(low, high));
}

// Rows of stamps, every second row shifted left by half a step so the pattern
// does not line up in columns.
export function watermarkTiles(view, size) {
  const margin = watermarkMargin(size);
  const across = Math.round(size.width * 1.5) + 2 * margin;
  const down = 3 * size.height;
  const left = view.x + margin;
  const tiles = [];
  for (let row = 0, y = view.y + margin; y < view.y + view.height; row += 1, y += down) {
    const start = row % 2 === 0 ? left : left - Math.round(across / 2);
    for (let x = start; x < view.x + view.width; x += across) tiles.push({ x, y });
  }
  return tiles;
}

// The top-left corners at which the stamp is drawn.
export function watermarkPositions(place, view, size) {
  const margin = watermarkMargin(size);
  const left = view.x + margin;
  const top = view.y + margin;
  const right = view.x + view.width - size.width - margin;
  const bottom = view.y + view.height - size.height - margin;
  switch (place) {
    case 'top-left': return [{ x: left, y: top }];
    case 'top-right': return [{ x: right, y: top }];
    case 'bottom-left': return [{ x: left, y: bottom }];
    case 'bottom-right': return [{ x: right, y: bottom }];
    case 'repeated': return watermarkTiles(view, size);
    default:
      return [{
        x: Math.round(clamp(place.x - size.width / 2, view.x, view.x + view.width - size.width)),
        y: Math.round(clamp(place.y - size.height / 2, view.y, view.y + view.height - size.height)),
      }];
  }
}
