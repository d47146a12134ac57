// A zarn-cloud with captures shared on it, from the C++ fixture program
// (ZARN_SHARE_FIXTURE): where it listens, the account and the captures.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { readFile } from 'node:fs/promises';

export async function startService() {
  const program = process.env.ZARN_SHARE_FIXTURE;
  if (!program) throw new Error('ZARN_SHARE_FIXTURE names no fixture program; run the tests through CTest');
  const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const first = await lines.next();
  if (first.done) throw new Error('the fixture program ended before the service was ready');
  const service = JSON.parse(first.value);
  return {
    ...service,
    // Whether any file of the capture is still stored (folder or bucket).
    async filesLeft(id) {
      child.stdin.write(`left ${id}\n`);
      return (await lines.next()).value === 'yes';
    },
    bytes: (path) => readFile(path),
    stop: () => new Promise((resolve) => {
      child.once('exit', resolve);
      child.stdin.end();
    }),
  };
}

// The bytes at an address, after any redirect (to a bucket).
export async function fetchBytes(url) {
  const answer = await fetch(url);
  return { status: answer.status, type: answer.headers.get('content-type'), body: Buffer.from(await answer.arrayBuffer()) };
}
