// The canvas keeps the picture's own pixels; only its displayed size changes.
// It is never shown larger than one screen pixel per picture pixel.
export const STAGE_MARGIN = 20;

export function stageFit(stageWidth, stageHeight, canvasWidth, canvasHeight, devicePixelRatio) {
  const roomWidth = stageWidth - 2 * STAGE_MARGIN;
  const roomHeight = stageHeight - 2 * STAGE_MARGIN;
  const ratio = devicePixelRatio || 1;
  const scale = Math.min(roomWidth / canvasWidth, roomHeight / canvasHeight, 1 / ratio);
  return {
    width: Math.max(1, canvasWidth * scale),
    height: Math.max(1, canvasHeight * scale),
  };
}
