// Runs zarn-s3-probe (the service's object-store code) on one request.
// Asynchronous: the S3 emulator of the data-path test answers from this same
// process while the probe waits for it.
import { spawn } from 'node:child_process';

// `credentials` go through the environment, as the service takes them;
// a request with "credentials_file" uses that file instead.
export function probe(request, credentials = {}) {
  const probePath = process.env.ZARN_S3_PROBE;
  if (!probePath) throw new Error('ZARN_S3_PROBE must name the zarn-s3-probe binary');
  const env = { ...process.env };
  for (const name of ['AWS_ACCESS_KEY_ID', 'AWS_SECRET_ACCESS_KEY', 'AWS_SESSION_TOKEN']) delete env[name];
  if (credentials.accessKeyId) env.AWS_ACCESS_KEY_ID = credentials.accessKeyId;
  if (credentials.secretAccessKey) env.AWS_SECRET_ACCESS_KEY = credentials.secretAccessKey;
  if (credentials.sessionToken) env.AWS_SESSION_TOKEN = credentials.sessionToken;
  return new Promise((resolve, reject) => {
    const child = spawn(probePath, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('error', reject);
    child.on('close', (status) => {
      if (status !== 0) reject(new Error(`zarn-s3-probe exited with ${status}: ${stderr}`));
      else resolve(JSON.parse(stdout));
    });
    child.stdin.end(JSON.stringify(request));
  });
}
