// The editor's tools, in toolbar order. A tool is a plain object:
//   id, label, tooltip, key            its button, tooltip (the key is added to
//                                      it) and one-key choice
//   selects                            it picks and edits shapes (Select)
//   kind                               the shape kind it makes and draws
//   begin(point, style) → pending      start a dragged shape ...
//   extend(pending, point)             ... follow the pointer ...
//   finish(pending, scene) → step|null ... and turn it into a step if it qualifies
//   draw(g, shape, scene, step)        draw a shape step (and, unless drawPending
//   drawPending(g, pending, scene)     says otherwise, the shape being dragged)
//   press(editor, point, event) → bool a tool that handles the pointer itself;
//   drag(editor, point)                true asks for the moves that follow
//   stepType, drawAbove(g, step, scene) a step of its own drawn above all shapes
//   refusal(editor) → text|null        why it cannot be chosen now
//   chosen(editor), mount(editor)      hooks for choosing it and for page start
// Adding a tool means adding its module and listing it here.
import select from './select.js';
import arrow from './arrow.js';
import box from './box.js';
import ellipse from './ellipse.js';
import number from './number.js';
import text from './text.js';
import pen from './pen.js';
import marker from './marker.js';
import blur from './blur.js';
import crop from './crop.js';
import watermark from './watermark.js';

export const tools = [select, arrow, box, ellipse, number, text, pen, marker, blur, crop, watermark];

const byId = new Map(tools.map((tool) => [tool.id, tool]));
const byKind = new Map(tools.filter((tool) => tool.kind).map((tool) => [tool.kind, tool]));
const byStepType = new Map(tools.filter((tool) => tool.stepType).map((tool) => [tool.stepType, tool]));

export const toolKeys = new Map(tools.map((tool) => [tool.key, tool.id]));

export const toolById = (id) => byId.get(id);
export const toolForKind = (kind) => byKind.get(kind);
export const toolForStep = (step) => byStepType.get(step.type);
