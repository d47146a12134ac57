// Runs zarn-s3-probe (the service's object-store code) on one request.
import { spawnSync } from 'node:child_process';

export const probePath = process.env.ZARN_S3_PROBE;

// `credentials` go through the environment, as the service takes them;
// a request with "credentials_file" uses that file instead.
export function probe(request, credentials = {}) {
  if (!probePath) throw new Error('ZARN_S3_PROBE must name the zarn-s3-probe binary');
  const env = { ...process.env };
  for (const name of ['AWS_ACCESS_KEY_ID', 'AWS_SECRET_ACCESS_KEY', 'AWS_SESSION_TOKEN']) delete env[name];
  if (credentials.accessKeyId) env.AWS_ACCESS_KEY_ID = credentials.accessKeyId;
  if (credentials.secretAccessKey) env.AWS_SECRET_ACCESS_KEY = credentials.secretAccessKey;
  if (credentials.sessionToken) env.AWS_SESSION_TOKEN = credentials.sessionToken;
  const run = spawnSync(probePath, [], { input: JSON.stringify(request), env, encoding: 'utf8', timeout: 60_000 });
  if (run.status !== 0) throw new Error(`zarn-s3-probe exited with ${run.status}: ${run.stderr}`);
  return JSON.parse(run.stdout);
}
