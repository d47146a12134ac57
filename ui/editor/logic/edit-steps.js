// The edit as a plain list of steps, with the steps taken back by Undo kept for Redo.
// Steps: { type: 'shape', shape }, { type: 'crop', area }, { type: 'watermark', place }.

export function createEditSteps() {
  let steps = [];
  let undone = [];
  return {
    get steps() { return steps; },
    get canUndo() { return steps.length > 0; },
    get canRedo() { return undone.length > 0; },
    add(step) {
      steps = [...steps, step];
      undone = [];
    },
    // There is at most one watermark: placing it again moves its step to the end.
    placeWatermark(place) {
      steps = steps.filter((step) => step.type !== 'watermark');
      if (place !== null) steps.push({ type: 'watermark', place });
      undone = [];
    },
    watermarkPlace() {
      return steps.find((step) => step.type === 'watermark')?.place ?? null;
    },
    undo() {
      if (steps.length === 0) return false;
      undone.push(steps[steps.length - 1]);
      steps = steps.slice(0, -1);
      return true;
    },
    redo() {
      if (undone.length === 0) return false;
      steps = [...steps, undone.pop()];
      return true;
    },
  };
}
