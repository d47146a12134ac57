// The part of the picture the edit keeps: the last trim, or all of it.
export function viewArea(steps, full) {
  for (let i = steps.length - 1; i >= 0; i -= 1) {
    if (steps[i].type === 'crop') return steps[i].area;
  }
  return full;
}
