// Whether a PNG covers every pixel it is drawn on: no alpha channel and no
// transparency chunk. Such a picture can be drawn straight over the last frame;
// anything else needs the canvas cleared first.
const COLOUR_TYPE_OFFSET = 25;
const GREY_ALPHA = 4;
const RGB_ALPHA = 6;

export function pngIsOpaque(bytes) {
  const data = new Uint8Array(bytes);
  if (data.length < 33) return false;
  const type = data[COLOUR_TYPE_OFFSET];
  if (type === GREY_ALPHA || type === RGB_ALPHA) return false;
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  // The transparency chunk, when there is one, comes before the first image data.
  for (let at = 8; at + 8 <= data.length; at += 12 + view.getUint32(at)) {
    const name = String.fromCharCode(...data.subarray(at + 4, at + 8));
    if (name === 'tRNS') return false;
    if (name === 'IDAT') return true;
  }
  return false;
}
