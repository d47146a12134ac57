// The edit as a plain list of steps, with its history. Every change, a new shape
// or an edit of one, replaces the list with a new one (unchanged steps are
// shared), and the history keeps the lists: Undo brings back the one before,
// exactly, whatever the change was.
// Steps: { id, type: 'shape', shape }, { id, type: 'crop', area },
//        { id: 'watermark', type: 'watermark', place }.
// A drag is one change however many moves it has: begin() marks its start,
// the moves replace the list without history, and end() makes them one step.

export const WATERMARK_ID = 'watermark';

const withoutWatermark = (steps) => steps.filter((step) => step.type !== 'watermark');
const sameSteps = (a, b) => a !== undefined && a.length === b.length && a.every((step, i) => step === b[i]);

export function createEditSteps() {
  let steps = [];
  let past = [];
  let future = [];
  let gestureStart = null;
  let nextId = 1;

  function record(next) {
    if (gestureStart === null) {
      past.push(steps);
      future = [];
    }
    steps = next;
  }

  return {
    get steps() { return steps; },
    get canUndo() { return gestureStart === null && past.length > 0; },
    get canRedo() { return gestureStart === null && future.length > 0; },
    find: (id) => steps.find((step) => step.id === id) ?? null,
    add(step) {
      const made = { ...step, id: nextId++ };
      record([...steps, made]);
      return made.id;
    },
    // The step with `id` becomes `step` (same place in the list), or goes when step is null.
    replace(id, step) {
      const next = step === null
        ? steps.filter((each) => each.id !== id)
        : steps.map((each) => (each.id === id ? { ...step, id } : each));
      record(next);
    },
    // There is at most one watermark: placing it again moves its step to the
    // end, and Undo after a placement takes the watermark away rather than
    // going back to the placement before. Removing it is a step like any other.
    placeWatermark(place) {
      const bare = withoutWatermark(steps);
      if (place === null) {
        if (bare.length !== steps.length) record(bare);
        return;
      }
      if (gestureStart === null) {
        // Placing again right after a placement: Undo still goes back to no watermark, once.
        if (!sameSteps(past.at(-1), bare)) past.push(bare);
        future = [];
      } else {
        gestureStart = withoutWatermark(gestureStart);
      }
      steps = [...bare, { id: WATERMARK_ID, type: 'watermark', place }];
    },
    watermarkPlace() {
      return steps.find((step) => step.type === 'watermark')?.place ?? null;
    },
    begin() {
      gestureStart = steps;
    },
    end() {
      if (gestureStart !== null && gestureStart !== steps) {
        past.push(gestureStart);
        future = [];
      }
      gestureStart = null;
    },
    // A drag the system took away, or Escape: back to where it started.
    abandon() {
      if (gestureStart !== null) steps = gestureStart;
      gestureStart = null;
    },
    undo() {
      if (!this.canUndo) return false;
      future.push(steps);
      steps = past.pop();
      return true;
    },
    redo() {
      if (!this.canRedo) return false;
      past.push(steps);
      steps = future.pop();
      return true;
    },
  };
}
