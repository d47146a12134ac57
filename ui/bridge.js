// The page side of the command bridge. Commands travel as POST requests to the
// program's own scheme; the native side answers with JSON, raw bytes, or an
// HTTP error status whose body is the command's error text.
//
// Bodies always go out as ArrayBuffer: the native side cannot read Blob or
// File bodies.

const commandBase = 'zarn://app/__command/';
const encoder = new TextEncoder();
const decoder = new TextDecoder();

function toArrayBuffer(args) {
  if (args instanceof ArrayBuffer) return { body: args, raw: true };
  if (ArrayBuffer.isView(args)) {
    const copy = new Uint8Array(args.byteLength);
    copy.set(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    return { body: copy.buffer, raw: true };
  }
  return { body: encoder.encode(JSON.stringify(args ?? {})).buffer, raw: false };
}

// Resolves with the command's JSON value, or an ArrayBuffer for raw answers.
// Rejects with the command's error string.
export async function invoke(name, args = {}) {
  if (args instanceof Blob) args = await args.arrayBuffer();
  const { body, raw } = toArrayBuffer(args);
  let response;
  try {
    response = await fetch(commandBase + encodeURIComponent(name), {
      method: 'POST',
      headers: { 'Content-Type': raw ? 'application/octet-stream' : 'application/json' },
      body,
    });
  } catch (failure) {
    throw String(failure && failure.message ? failure.message : failure);
  }
  const bytes = await response.arrayBuffer();
  if (!response.ok) throw decoder.decode(bytes);
  const type = response.headers.get('Content-Type') || '';
  if (type.startsWith('application/json')) return JSON.parse(decoder.decode(bytes));
  return bytes;
}

const listeners = new Map();

// Calls handler(payload) for every event of that name. Returns a function that
// stops listening.
export function listen(name, handler) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(handler);
  return () => listeners.get(name)?.delete(handler);
}

// The native side calls this with the event name and the payload as JSON text.
Object.defineProperty(window, '__zarnEvent', {
  value(name, payloadJson) {
    const handlers = listeners.get(name);
    if (!handlers) return;
    const payload = JSON.parse(payloadJson);
    for (const handler of [...handlers]) {
      try {
        handler(payload);
      } catch (failure) {
        console.error(failure);
      }
    }
  },
  writable: false,
  configurable: false,
});
