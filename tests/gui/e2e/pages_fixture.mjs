// Serves gui/res, with the documents the build assembles from gui/html, on loopback with the front
// end's content policy and opens its documents in Debian's chromium, recording script errors and
// policy violations of each page. The page scripts run alone here: an empty /bridge.js stands in for
// the bridge, whose own tests run it against the program (bridge-*.test.mjs, pages_bridge.test.mjs).
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = path.resolve(process.env.PVX_SOURCE_DIR || path.join(here, '../../..'));
export const resDir = path.join(sourceDir, 'gui/res');
// The build writes the documents of gui/html, assembled, into generated/gui/res beside bin/.
export const assembledDir = path.resolve(process.env.PVX_BIN_DIR || path.join(sourceDir, 'build/bin'), '../generated/gui/res');
export const pageIds = JSON.parse(fs.readFileSync(path.join(resDir, 'pages.json'), 'utf8'));

// The file served as rel (a path relative to the root): the assembled document of that name, else
// the file of gui/res; null when neither holds it or rel leaves them.
export function servedFile(rel) {
  for (const dir of [assembledDir, resDir]) {
    const file = path.join(dir, rel);
    if (file.startsWith(dir + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile()) return file;
  }
  return null;
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

function startServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const rel = path.normalize(decodeURIComponent(url.pathname)).replace(/^([/\\])+/, '');
    if (rel === 'bridge.js') {
      res.writeHead(200, { 'Content-Type': 'text/javascript' });
      res.end('');
      return;
    }
    const file = servedFile(rel);
    if (!file) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': types[path.extname(file)] || 'application/octet-stream',
      'Content-Security-Policy': "default-src 'self'"
    });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Starts the server and the browser; close() ends both.
export async function startPages() {
  const server = await startServer();
  const base = `http://127.0.0.1:${server.address().port}/`;
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    timeout: 30000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync']
  });
  const context = await browser.newContext({ viewport: { width: 1000, height: 750 } });
  context.setDefaultTimeout(10000);
  return {
    base,
    // Opens a document; problems collects page errors, failed requests and policy violations.
    async open(file) {
      const page = await context.newPage();
      const problems = [];
      page.on('pageerror', (e) => problems.push(`error: ${e.message}`));
      page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
      page.on('requestfailed', (r) => problems.push(`failed: ${r.url()}`));
      page.on('response', (r) => { if (r.status() >= 400) problems.push(`status ${r.status()}: ${r.url()}`); });
      await page.goto(base + file, { waitUntil: 'load' });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      return { page, problems };
    },
    async close() {
      await browser.close();
      await new Promise((r) => server.close(r));
    }
  };
}

// Calls a page function by name with text arguments, as the program does.
export function call(page, name, ...args) {
  return page.evaluate(([n, a]) => {
    if (typeof window[n] !== 'function') throw new Error(`no function ${n}`);
    const r = window[n](...a);
    return r === undefined ? null : String(r);
  }, [name, args]);
}
