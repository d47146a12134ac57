// Stands in for the native bridge in browser tests. The test sets window.__fake
// (view, replies) before the page loads, reads the recorded calls and pushes events.
// A reply is { value }, { error }, { hold: true }, or { bytes } with base64 text
// that arrives as an ArrayBuffer, the way the native side answers raw PNG bytes.
const fake = (window.__fake ??= {});
fake.calls = [];
fake.replies ??= {};
fake.listeners = {};
fake.held = [];

function fromBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes.buffer;
}

export function invoke(name, args = {}) {
  fake.calls.push({ name, args });
  const reply = fake.replies[name];
  if (reply?.hold) return new Promise((resolve) => fake.held.push({ name, resolve }));
  if (reply && 'error' in reply) return Promise.reject(reply.error);
  if (reply && 'value' in reply) return Promise.resolve(reply.value);
  if (reply && 'bytes' in reply) return Promise.resolve(fromBase64(reply.bytes));
  return Promise.resolve(name === 'get_view' ? structuredClone(fake.view) : null);
}

export function listen(name, handler) {
  (fake.listeners[name] ??= []).push(handler);
  return () => {};
}

fake.emit = (name, payload) => {
  for (const handler of fake.listeners[name] ?? []) handler(structuredClone(payload));
};
