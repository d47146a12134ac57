// An S3 emulator for a whole test run: scripts/test-env starts it on a free
// loopback port with one bucket, and reads the address from the first line.
// Usage: node emulator.js FOLDER BUCKET
import S3rver from '@20minutes/s3rver';

const [folder, bucket] = process.argv.slice(2);
if (!folder || !bucket) {
  console.error('usage: node emulator.js FOLDER BUCKET');
  process.exit(2);
}
const emulator = new S3rver({
  address: '127.0.0.1',
  port: 0,
  silent: true,
  directory: folder,
  configureBuckets: [{ name: bucket, configs: [] }],
});
const { port } = await emulator.run();
console.log(`http://127.0.0.1:${port}`);
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, async () => {
    await emulator.close();
    process.exit(0);
  });
}
