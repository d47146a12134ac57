// Serves the page on loopback with the fake bridge in place of the native one,
// and drives Debian's Chromium through playwright-core.
import { createServer } from 'node:http';
import { accessSync, constants } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { delimiter, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const uiDir = fileURLToPath(new URL('../../', import.meta.url));
const fakeBridge = fileURLToPath(new URL('./fake-bridge.js', import.meta.url));
// Pictures for people to look at go to the build folder CTest names, never into the checkout.
export const resultsDir = process.env.ZARN_UI_RESULTS || join(tmpdir(), 'zarn-ui-test-results');

// The first Chromium on PATH, or the one CTest found.
function chromiumPath() {
  if (process.env.ZARN_CHROMIUM) return process.env.ZARN_CHROMIUM;
  for (const folder of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(folder, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not in this folder
      }
    }
  }
  throw new Error('no chromium on PATH');
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

const THUMB = `<svg xmlns="http://www.w3.org/2000/svg" width="160" height="90">
<rect width="160" height="90" fill="#5b8def"/><circle cx="120" cy="30" r="18" fill="#ffd43b"/>
<rect x="10" y="55" width="90" height="25" fill="#2b8a3e"/></svg>`;

import { defaultView } from '../view-fixture.js';

export { defaultView };

export function entry(id, server, extra = {}) {
  return {
    id, url: `https://share.example/c/${id}`, imageUrl: `${server.origin}/thumbs/${id}.svg`,
    width: 1280, height: 720, takenAt: Date.UTC(2024, 4, 1, 9, 30) + id * 60000, video: false,
    waiting: false, localCopy: false, localPicture: false, account: '',
    ...extra,
  };
}

export async function startServer() {
  const thumbRequests = [];
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    if (path === '/favicon.ico') {
      res.writeHead(204);
      return res.end();
    }
    if (path.startsWith('/thumbs/')) {
      thumbRequests.push(path);
      res.writeHead(200, { 'Content-Type': 'image/svg+xml' });
      return res.end(THUMB);
    }
    const file = path === '/bridge.js' ? fakeBridge : join(uiDir, normalize(path).replace(/^[/\\]+/, ''));
    if (!file.startsWith(uiDir) || file.includes('node_modules')) {
      res.writeHead(404);
      return res.end();
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, thumbRequests, close: () => new Promise((resolve) => server.close(resolve)) };
}

export function launch() {
  // playwright gives every launch a fresh temporary profile of its own.
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// Opens the page with a view and command replies, and waits for the first render.
// `kept` is what the native side hands a page that replaces a released one.
export async function openPage(browser, server, { view = defaultView(), replies = {}, colorScheme = 'light', clock = false, viewport, kept } = {}) {
  const context = await browser.newContext({ colorScheme, viewport: viewport ?? { width: 560, height: 760 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (msg) => { if (msg.type() === 'error') errors.push(msg.text()); });
  if (clock) await page.clock.install();
  await page.addInitScript(({ view, replies }) => { window.__fake = { view, replies }; }, { view, replies });
  if (kept !== undefined) await page.addInitScript((k) => { window.__zarnKept = k; }, kept);
  await page.goto(`${server.origin}/index.html`);
  await page.waitForFunction(() => document.getElementById('empty-text').textContent !== '');
  return { page, errors, close: () => context.close() };
}

// The own load calls of the watermark panel and the login option are left out
// here; their tests read allCalls.
const ownLoads = ['get_watermark', 'get_login_start'];
export const calls = (page) =>
  page.evaluate(
    (left) => window.__fake.calls.filter((c) => !left.includes(c.name)).map((c) => [c.name, c.args]),
    ownLoads,
  );
export const allCalls = (page) => page.evaluate(() => window.__fake.calls.map((c) => [c.name, c.args]));
export const callNames = async (page) => (await calls(page)).map(([name]) => name);
export const push = (page, view) => page.evaluate((v) => window.__fake.emit('state-changed', v), view);
export const reply = (page, name, answer) => page.evaluate(([n, a]) => { window.__fake.replies[n] = a; }, [name, answer]);

// The page server and the browser of one test file, started before its tests
// and stopped after them; importers see them through these live bindings.
export let server;
export let browser;
export function useBrowser() {
  before(async () => {
    server = await startServer();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
}
