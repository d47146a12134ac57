// The tool and colour radio groups, built from the tool registry and the palette.

export const PALETTE = ['#e6336e', '#ff8000', '#ffd60a', '#01a4a6', '#5b4bff', '#17171a', '#ffffff'];

function radio(className) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.setAttribute('role', 'radio');
  button.setAttribute('aria-checked', 'false');
  return button;
}

function mark(group, attribute, value) {
  for (const button of group.children) button.setAttribute('aria-checked', String(button.dataset[attribute] === value));
}

export function createToolbar({ toolGroup, colourGroup, thicknessGroup, tools, thicknesses, onTool, onColour, onThickness }) {
  for (const tool of tools) {
    const button = radio('tool');
    button.dataset.tool = tool.id;
    button.textContent = tool.label;
    button.title = `${tool.tooltip} (${tool.key.toUpperCase()})`;
    button.addEventListener('click', () => onTool(tool.id));
    toolGroup.append(button);
  }
  for (const colour of PALETTE) {
    const button = radio('swatch');
    button.dataset.colour = colour;
    button.title = colour;
    button.setAttribute('aria-label', colour);
    button.style.setProperty('--swatch', colour);
    button.addEventListener('click', () => onColour(colour));
    colourGroup.append(button);
  }
  for (const thickness of thicknesses) {
    const button = radio('thickness');
    button.dataset.thickness = thickness.id;
    button.title = `${thickness.label} lines`;
    button.setAttribute('aria-label', thickness.label);
    button.style.setProperty('--stroke', `${Math.round(4 * thickness.factor)}px`);
    button.addEventListener('click', () => onThickness(thickness.id));
    thicknessGroup.append(button);
  }
  return {
    markThickness: (id) => mark(thicknessGroup, 'thickness', id),
    markTool: (id) => mark(toolGroup, 'tool', id),
    markColour: (colour) => mark(colourGroup, 'colour', colour),
  };
}
