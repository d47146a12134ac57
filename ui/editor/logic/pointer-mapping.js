// Maps a pointer position in window coordinates onto the picture. The canvas may
// be shown smaller than it is, so the mapping goes through its on-screen box.
export function pictureFromPointer(clientX, clientY, canvasBox, view) {
  return {
    x: view.x + ((clientX - canvasBox.left) / canvasBox.width) * view.width,
    y: view.y + ((clientY - canvasBox.top) / canvasBox.height) * view.height,
  };
}
