// The start a user makes: scripts/start.sh (what scripts/run.sh runs once it has built) on a real X
// display opens the window with the browser found on PATH, for an ordinary user and for root;
// Ctrl+C, a closed terminal or pvx killed outright ends the window and every process started; a
// browser that cannot be found or cannot show the window is named, with what to do, on the
// terminal and in a window of its own, and the programs stop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { waitFor, WAIT_MS } from './app_harness.mjs';
import { freePort } from './held_port.mjs';

const BIN = process.env.PVX_BIN_DIR || 'build/bin';
const SOURCE = process.env.PVX_SOURCE_DIR || '.';
const asRoot = process.getuid() === 0;

// The processes whose command line holds `text` (a folder of this test's own), as {pid, args}.
function processesWith(text) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const args = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
      if (args.some((a) => a.includes(text))) found.push({ pid: Number(name), args });
    } catch { /* gone */ }
  }
  return found;
}

// The exit code of `run` once it ended, or 'still running' after `ms` (the timer never outlives it).
async function exitWithin(run, ms) {
  let timer;
  const late = new Promise((r) => { timer = setTimeout(() => r('still running'), ms); });
  try {
    return await Promise.race([run.exited, late]);
  } finally {
    clearTimeout(timer);
  }
}

// The processes that run (not ended, not waiting to be reaped), by pid.
function runningPids() {
  const pids = new Set();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      if (!/^\S+ \(.*\) [ZX]/s.test(stat)) pids.add(Number(name));
    } catch { /* gone */ }
  }
  return pids;
}

// The command lines of the processes in `pids` that still run.
function stillRunning(pids) {
  const running = runningPids();
  return [...pids].filter((p) => running.has(p)).map((p) => {
    try { return `${p}: ${readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0').join(' ').slice(0, 160)}`; } catch { return `${p}`; }
  });
}

function killAll(text) {
  for (const p of processesWith(text)) { try { process.kill(p.pid, 'SIGKILL'); } catch { /* gone */ } }
}

// An X server of this test's own on a free display, open to every local user (the ordinary user
// runs as another uid); stop() ends it.
async function startX() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-ac', '-nolisten', 'tcp', '-screen', '0', '1280x900x24'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const display = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdio[3] }).once('line', (l) => resolve(`:${l.trim()}`));
    child.on('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${err}`)));
  });
  return { display, pid: child.pid, stop: () => { child.kill('SIGTERM'); } };
}

// The window titles the X server shows (xwininfo lists them in double quotes).
function windowTitles(display) {
  const out = spawnSync('xwininfo', ['-root', '-tree', '-display', display], { encoding: 'utf8', timeout: WAIT_MS });
  return [...(out.stdout || '').matchAll(/^\s*0x[0-9a-f]+ "([^"]*)"/gm)].map((m) => m[1]);
}

// A folder the user owns holding the start script and the programs (the checkout may be closed to
// other users), a home and the state root; the environment a login gives, PVX_CHROMIUM unset.
async function prepare(user, display, extraEnv = {}) {
  const root = mkdtempSync(path.join(tmpdir(), 'pvx-start-'));
  const bin = path.join(root, 'bin');
  mkdirSync(bin);
  for (const program of ['pvx', 'pvx_serv']) copyFileSync(path.join(BIN, program), path.join(bin, program));
  const script = path.join(root, 'start.sh');
  copyFileSync(path.join(SOURCE, 'scripts/start.sh'), script);
  for (const file of [path.join(bin, 'pvx'), path.join(bin, 'pvx_serv'), script]) chmodSync(file, 0o755);
  mkdirSync(path.join(root, 'home'));
  if (user) spawnSync('chown', ['-R', `${user.uid}:${user.gid}`, root]);
  const env = {
    PATH: '/usr/local/bin:/usr/bin:/bin', HOME: path.join(root, 'home'), DISPLAY: display, LANG: 'C.UTF-8',
    PVX_MIRROR_PORT: String(await freePort()), ...extraEnv,
  };
  return { root, bin, script, env };
}

// Runs the start script (as `user` when given) and collects its output; `exited` gives its code.
// The script leads a process group of its own, as a command a terminal runs in the foreground.
function runStart(run, user) {
  const command = ['/bin/bash', run.script, run.bin, path.join(run.root, 'state')];
  const [program, ...args] = user
    ? ['setpriv', `--reuid=${user.uid}`, `--regid=${user.gid}`, '--clear-groups', '--', ...command]
    : command;
  const child = spawn(program, args, { env: run.env, cwd: run.root, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  const result = { child, out: '' };
  child.stdout.on('data', (d) => { result.out += d; });
  child.stderr.on('data', (d) => { result.out += d; });
  result.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
  return result;
}

// The ordinary user: `nobody` when this test runs as root, else whoever runs it.
function ordinaryUser() {
  if (!asRoot) return null;
  const id = (flag) => Number(spawnSync('id', [flag, 'nobody'], { encoding: 'utf8' }).stdout.trim());
  return { uid: id('-u'), gid: id('-g') };
}

// Runs the start script on a display of its own, as `user` when given and with `browser(root)` as
// PVX_CHROMIUM when given; `body(x, run, started)` checks what the user sees, then the service must
// have stopped. Everything started is ended, whatever happens.
async function withStart({ user = null, browser = null }, body) {
  const x = await startX();
  let run = null;
  let started = null;
  try {
    run = await prepare(user, x.display);
    if (browser) run.env.PVX_CHROMIUM = browser(run.root);
    started = runStart(run, user);
    await body(x, run, started);
    await waitFor(() => processesWith(path.join(run.bin, 'pvx_serv')).every((p) => p.args[1] !== 'run'), 'the service stopped');
  } finally {
    if (run) killAll(run.root);
    if (started) {
      if (started.child.exitCode === null) started.child.kill('SIGKILL');
      await started.exited;
    }
    x.stop();
    if (run) rmSync(run.root, { recursive: true, force: true });
  }
}

const starts = [
  { who: 'an ordinary user', user: ordinaryUser, sandbox: true },
  { who: 'root', user: () => null, sandbox: false, skip: !asRoot && 'needs root' },
];

for (const s of starts) {
  test(`start.sh opens the window for ${s.who}, and closing it stops both programs`, { skip: s.skip }, async () => {
    const user = s.user();
    await withStart({ user }, async (x, run, started) => {
      await waitFor(() => started.out.includes('pvx: the window is open'), `the window (${started.out})`, 2 * WAIT_MS);
      await waitFor(() => windowTitles(x.display).some((t) => t.startsWith('Pontivar')), 'a window titled Pontivar on the display');
      const profile = path.join(run.root, 'state', 'user', 'chromium-profile');
      const browsers = processesWith(profile);
      // The browser found on PATH, never a variable set for tests; no sandbox only for root.
      assert.ok(browsers.some((b) => b.args.some((a) => a.startsWith('--app=http://127.0.0.1:'))), JSON.stringify(browsers));
      assert.equal(browsers.some((b) => b.args.includes('--no-sandbox')), !s.sandbox);
      assert.equal(started.out.includes('without its sandbox'), !s.sandbox, started.out);
      if (user) for (const b of browsers) assert.equal(readFileSync(`/proc/${b.pid}/status`, 'utf8').match(/^Uid:\s+(\d+)/m)[1], String(user.uid));

      // The user closes the window: pvx ends, and the script stops the service on its way out.
      killAll(profile);
      assert.equal(await exitWithin(started, WAIT_MS), 0, started.out);
    });
  });
}

// The ways pvx is stopped: what a terminal sends to its foreground process group, the script's
// (SIGINT on Ctrl+C, SIGHUP when the terminal closes), and pvx alone killed outright.
const stops = [
  { what: 'Ctrl+C', signal: 'SIGINT', says: 'pvx: stopped by signal 2' },
  { what: 'closing the terminal', signal: 'SIGHUP', says: 'pvx: stopped by signal 1' },
  { what: 'killing pvx', signal: 'SIGKILL', onlyPvx: true },
];

for (const s of starts) {
  for (const t of stops) {
    test(`${t.what} on start.sh ends the window and every process it started within 10 s, for ${s.who}`, { skip: s.skip }, async () => {
      const user = s.user();
      await freePort();  // the port holder of this test process runs on; everything else started ends
      const before = runningPids();
      await withStart({ user }, async (x, run, started) => {
        await waitFor(() => started.out.includes('pvx: the window is open'), `the window (${started.out})`, 2 * WAIT_MS);
        await waitFor(() => windowTitles(x.display).some((w) => w.startsWith('Pontivar')), 'a window titled Pontivar on the display');
        assert.ok(processesWith(path.join(run.root, 'state', 'user', 'chromium-profile')).length > 0, 'the browser runs');
        if (t.onlyPvx) {
          const pvx = processesWith(run.bin).filter((p) => p.args[0] === path.join(run.bin, 'pvx'));
          assert.equal(pvx.length, 1, JSON.stringify(pvx));
          process.kill(pvx[0].pid, t.signal);
        } else {
          process.kill(-started.child.pid, t.signal);
        }
        const sent = Date.now();
        assert.notEqual(await exitWithin(started, 10000), 'still running', started.out);
        const left = () => stillRunning([...runningPids()].filter((p) => !before.has(p) && p !== x.pid));
        await waitFor(async () => left().length === 0, 'every process to end', Math.max(0, 10000 - (Date.now() - sent)))
          .catch(() => assert.fail(`still running 10 s after ${t.signal}:\n${left().join('\n')}\n${started.out}`));
        assert.ok(!windowTitles(x.display).some((w) => w.startsWith('Pontivar')), 'no window left on the display');
        if (t.says) await waitFor(() => started.out.includes(t.says), `pvx's word on the signal (${started.out})`);
      });
    });
  }
}

const failures = [
  { what: 'a browser that is not there', browser: (root) => path.join(root, 'no-such-folder', 'chromium'),
    says: [/the browser program "[^"]*\/no-such-folder\/chromium" was not found/, /apt-get install chromium/, /PVX_CHROMIUM/,
      /--no-browser/] },
  { what: 'a browser that ends without a window', browser: (root) => {
    const fake = path.join(root, 'broken-chromium');
    writeFileSync(fake, '#!/bin/sh\nif [ "$1" = "--version" ]; then echo "Chromium 150.0.1.2"; exit 0; fi\n' +
      'echo "ERROR: Missing X server or \\$DISPLAY" >&2\nexit 1\n', { mode: 0o755 });
    return fake;
  },
  says: [/ended before showing it/, /may open windows on the display ":\d+"/, /--no-browser/, /Missing X server/] },
];

for (const f of failures) {
  test(`a window that cannot open is explained on the terminal and in a window: ${f.what}`, async () => {
    await withStart({ browser: f.browser }, async (x, run, started) => {
      assert.equal(await exitWithin(started, 2 * WAIT_MS), 1, started.out);
      for (const text of f.says) assert.match(started.out, text);
      // The same words in a plain window, since the browser cannot show them.
      const notices = () => processesWith(run.env.PVX_CHROMIUM).filter((p) => /xmessage$/.test(p.args[0]));
      await waitFor(() => notices().length > 0, 'the notice window');
      await waitFor(() => windowTitles(x.display).includes('Pontivar'), 'the notice on the display');
      assert.match(notices()[0].args.join(' '), f.says[0]);
    });
  });
}

// The plain notice (no browser to show the refusal) closes from the keyboard, as the user's first
// key would close it: pvx gives up at once, so each key gets a notice of its own.
test('the notice of a missing browser closes with Return, keypad Enter, space, Escape or Alt+F4', async () => {
  const x = await startX();
  const root = mkdtempSync(path.join(tmpdir(), 'pvx-notice-'));
  const xdotool = (...args) => spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: x.display }, encoding: 'utf8', timeout: WAIT_MS });
  try {
    mkdirSync(path.join(root, 'home'));
    const env = {
      PATH: '/usr/local/bin:/usr/bin:/bin', HOME: path.join(root, 'home'), DISPLAY: x.display, LANG: 'C.UTF-8',
      PVX_CHROMIUM: path.join(root, 'no-such-chromium'), PVX_USER_DIR: path.join(root, 'user'), PVX_RUNTIME_DIR: path.join(root, 'run'),
    };
    const notices = () => processesWith(root).filter((p) => /xmessage$/.test(p.args[0]));
    for (const key of ['Return', 'KP_Enter', 'space', 'Escape', 'alt+F4']) {
      const run = spawnSync(path.join(BIN, 'pvx'), [], { env, encoding: 'utf8', timeout: WAIT_MS });
      assert.equal(run.status, 1, run.stderr);
      const window = await waitFor(() => xdotool('search', '--name', '^Pontivar$').stdout.trim().split('\n')[0], 'the notice on the display');
      assert.equal(notices().length, 1);
      const pressed = xdotool('windowfocus', '--sync', window, 'key', key);
      assert.equal(pressed.status, 0, pressed.stderr);
      await waitFor(() => notices().length === 0 && !windowTitles(x.display).includes('Pontivar'), `${key} to close the notice`);
    }
  } finally {
    killAll(root);
    x.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
