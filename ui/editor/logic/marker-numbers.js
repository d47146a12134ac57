// Step markers are numbered by their order in the list, counted afresh every
// time, so deleting marker 2 turns 3 into 2.
export function markerNumbers(steps) {
  const numbers = new Map();
  for (const step of steps) {
    if (step.type === 'shape' && step.shape.kind === 'number') numbers.set(step.id, numbers.size + 1);
  }
  return numbers;
}
