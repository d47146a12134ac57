// Picks a shape to move, resize, recolour, re-stroke or delete it. Its
// gestures are the editor's selection (selection.js); this is its button.
export default {
  id: 'select',
  label: 'Select',
  tooltip: 'Select: pick a shape to move, resize or delete it',
  key: 'v',
  selects: true,
};
