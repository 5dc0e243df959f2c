// Helpers of the browser tests: Debian's chromium started headless by playwright-core, and the
// bridge fixture program driven one JSON line at a time.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

// Bound on every wait (a busy machine or a sanitizer build is slow); PVX_TEST_WAIT_MS overrides it.
export const WAIT_MS = Number(process.env.PVX_TEST_WAIT_MS || 30000);

// The inside of the window that pvx opens (--window-size=1000,750 less the title bar), and the
// smallest laptop window the pages must still serve.
export const WINDOW = { width: 1000, height: 694 };
export const SMALL_WINDOW = { width: 900, height: 560 };

// Starts chromium headless with a fresh profile folder, its pages at `viewport` (default the real
// window's inside); close() removes the folder.
export async function launchChromium(viewport = WINDOW) {
  const profile = mkdtempSync(path.join(tmpdir(), 'pvx-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.PVX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    timeout: WAIT_MS,
    viewport,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    async newPage() { return context.newPage(); },
    async close() {
      await context.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The bridge fixture: a C++ program serving the embedded files plus tests/gui/pages under /t/.
// Another fixture program of the same line protocol may be named, with its own arguments.
export async function startFixture(program = 'pvx_bridge_fixture', args = null) {
  const bin = path.join(process.env.PVX_BIN_DIR || 'build/bin', program);
  const pages = path.join(process.env.PVX_SOURCE_DIR || '.', 'tests/gui/pages');
  const child = spawn(bin, args || ['--pages', pages], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let waiters = [];
  readline.createInterface({ input: child.stdout }).on('line', (text) => {
    lines.push(JSON.parse(text));
    const ready = waiters;
    waiters = [];
    ready.forEach((w) => w());
  });
  let exited = false;
  child.on('exit', () => { exited = true; waiters.forEach((w) => w()); });
  // The program prints two kinds of lines: the pages' events, and the results of the commands
  // sent to it (replies, modal answers). Each kind has its own cursor, so waiting for a result
  // never passes over an event that came first (a framed page may be ready before the reply to
  // the call that added it), and waiting for an event never passes over a result.
  const cursors = { event: 0, result: 0 };
  const kindOf = (line) => ('event' in line ? 'event' : 'result');

  // Waits for the next printed line that matches `pred`: the first one after the last line of its
  // kind that a wait took (lines are kept for events()).
  async function next(pred, what) {
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
      for (let i = Math.min(cursors.event, cursors.result); i < lines.length; i++) {
        const kind = kindOf(lines[i]);
        if (i >= cursors[kind] && pred(lines[i])) { cursors[kind] = i + 1; return lines[i]; }
      }
      if (exited) throw new Error(`fixture ended while waiting for ${what}`);
      const left = deadline - Date.now();
      if (left <= 0) {
        const unread = lines.filter((l, i) => i >= cursors[kindOf(l)]);
        throw new Error(`no ${what} within ${WAIT_MS} ms; lines: ${JSON.stringify(unread)}`);
      }
      await new Promise((resolve) => {
        const t = setTimeout(resolve, left);
        waiters.push(() => { clearTimeout(t); resolve(); });
      });
    }
  }
  const hello = await next((l) => l.launch, 'launch line');
  const all = () => lines;
  return {
    launch: hello.launch,
    origin: hello.origin,
    lines: all,
    send(cmd) { child.stdin.write(JSON.stringify(cmd) + '\n'); },
    async run(page, ops, timeoutMs) {
      this.send({ cmd: 'run', page, ops, timeoutMs });
      return (await next((l) => l.reply, 'reply')).reply;
    },
    // Returns once every event the page sent before now has been printed. One batch is not enough:
    // the page answers it after the events it raised first, but those run on the UI loop only
    // after the handler that waited for the answer (and printed it) has returned. They are queued
    // by then, so the next command, queued after the answer came, runs after them.
    async settle(page) {
      await this.run(page, [{ op: 'url' }]);
      await this.run(page, [{ op: 'url' }]);
    },
    next,
    // Waits for an event of `page` matching `pred`.
    async event(page, pred, what) {
      return (await next((l) => l.event && l.page === page && pred(l.event), what)).event;
    },
    // Every event printed so far for a page.
    events(page) { return lines.filter((l) => l.event && l.page === page).map((l) => l.event); },
    async stop() {
      if (exited) return;
      child.stdin.end();
      await new Promise((resolve) => { if (exited) resolve(); else child.on('exit', resolve); });
    },
  };
}

// Opens the launch URL (token for cookie) in a page, then goes to `url` when given.
export async function openThroughLaunch(page, fixture, url) {
  await page.goto(fixture.launch);
  if (url) await page.goto(fixture.origin + url);
}

// Compares one result with its expectation from the contract table: '<h>' is any handle,
// '<h*N>' an array of N handles, '{origin}' stands for the page's origin. Returns a text or null.
export function mismatch(actual, expected, origin) {
  const isHandle = (v) => Number.isInteger(v) && v > 0;
  if (expected === '<h>') return isHandle(actual) ? null : `expected a handle, got ${JSON.stringify(actual)}`;
  const many = typeof expected === 'string' && /^<h\*(\d+)>$/.exec(expected);
  if (many) {
    return Array.isArray(actual) && actual.length === Number(many[1]) && actual.every(isHandle)
      ? null : `expected ${many[1]} handles, got ${JSON.stringify(actual)}`;
  }
  const want = JSON.parse(JSON.stringify(expected).split('{origin}').join(origin));
  return JSON.stringify(actual) === JSON.stringify(want) ? null
    : `expected ${JSON.stringify(want)}, got ${JSON.stringify(actual)}`;
}
