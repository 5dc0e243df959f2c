// The whole program for browser tests: `pvx_serv` started through the process back end (the same
// service control the toolbar uses), `pvx --no-browser` beside it, every PVX_* path in a temporary
// folder, and the launch URL opened in headless chromium. Helpers reach the shell, the page frames,
// the toolbar, the message box and the console tool; stop() ends everything and removes the folder.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { launchChromium, WAIT_MS } from './browser.mjs';
import { freePort } from './held_port.mjs';

export { WAIT_MS };
const BIN = process.env.PVX_BIN_DIR || 'build/bin';
export const PAGE_KEYS = ['client', 'mirror', 'incoming', 'info', 'udp', 'server', 'chooser', 'welcome', 'list'];
export const TURN_OFF = 'Turn Off PVX temporarily';
export const TURN_ON = 'Turn On PVX                ';

// Polls `check` (async, truthy ends) until it holds or WAIT_MS passes; `what` names it in the error.
export async function waitFor(check, what, waitMs = WAIT_MS) {
  const deadline = Date.now() + waitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The environment of one run: every path in `root`, the process back end, a free mirror port.
export async function makeEnv(root) {
  const env = { ...process.env };
  for (const [name, sub] of [['STATE', 'state'], ['RUNTIME', 'run'], ['USER', 'user'], ['DEV', 'dev'],
    ['VPORT', 'vport'], ['PLUGIN', 'plugins']]) env[`PVX_${name}_DIR`] = path.join(root, sub);
  env.PVX_MIRROR_PORT = String(await freePort());
  env.PVX_SCM = 'process';
  env.XDG_CONFIG_HOME = path.join(root, 'config');
  delete env.NOTIFY_SOCKET;
  return env;
}

// Runs the console tool of pvx_serv with the words; its printed text.
export function consoleTool(env, ...words) {
  const done = spawnSync(path.join(BIN, 'pvx_serv'), words, { env, encoding: 'utf8', timeout: WAIT_MS });
  return (done.stdout || '') + (done.stderr || '');
}

// One request on the control socket (answered only while no other client, e.g. pvx, holds it).
export async function controlRequest(env, xml, waitMs = WAIT_MS) {
  const socketPath = path.join(env.PVX_RUNTIME_DIR, 'PVX_PIPE6');
  return new Promise((resolve, reject) => {
    const s = net.createConnection(socketPath);
    let reply = '';
    const timer = setTimeout(() => { s.destroy(); reject(new Error('no reply on the control socket')); }, waitMs);
    s.on('connect', () => s.write(xml));
    s.on('data', (d) => {
      reply += d.toString('utf8');
      if (reply.trimEnd().endsWith('</proto>')) { clearTimeout(timer); s.end(); resolve(reply); }
    });
    s.on('error', (e) => { clearTimeout(timer); reject(e); });
  });
}

// GETLIST on the control socket: the names of the service's connections.
export async function getList(env) {
  const reply = await controlRequest(env, '<proto version="6.0"><operation type="GETLIST"/></proto>');
  return [...reply.matchAll(/<name>([^<]*)<\/name>/g)].map((m) => m[1]);
}

export function serviceSocketExists(env) { return existsSync(path.join(env.PVX_RUNTIME_DIR, 'PVX_PIPE6')); }

// Starts the service through the process back end (INSTALL, ENABLE) and waits for its socket.
export async function startService(env) {
  const installed = consoleTool(env, 'INSTALL', '/PATH=' + path.resolve(BIN, 'pvx_serv'));
  if (!/installed successfully/.test(installed)) throw new Error('INSTALL: ' + installed);
  const enabled = consoleTool(env, 'ENABLE');
  if (!/enabled/.test(enabled)) throw new Error('ENABLE: ' + enabled);
  await waitFor(() => serviceSocketExists(env), 'the service control socket');
}

// Starts pvx --no-browser with `env` (and extra arguments); resolves with its URL line, output
// collected in `out`/`err`, and `exited` (a promise of the exit code).
export function startPvx(env, args = []) {
  const child = spawn(path.join(BIN, 'pvx'), ['--no-browser', ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { child, out: [], err: '', code: null };
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => { run.code = code ?? signal; resolve(run.code); }));
  child.stderr.on('data', (d) => { run.err += d.toString('utf8'); });
  const lines = readline.createInterface({ input: child.stdout });
  run.url = new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      run.out.push(line);
      if (line.startsWith('URL ')) resolve(line.slice(4));
    });
    run.exited.then((code) => reject(new Error(`pvx ended (${code}) before its URL: ${run.err}`)));
  });
  run.url.catch(() => {});  // a run that is not asked for its URL may end without one
  return run;
}

// The whole program. Options: service (default true): start pvx_serv first; connections: console
// ADD texts (XML) given to the service before pvx starts; args: more pvx arguments; env: extra
// variables; beforePvx(env): an async step run just before pvx starts; beforeOpen(page): runs
// before the launch URL is opened (e.g. to hold a document with page.route); pvxEnv: variables for
// pvx alone (e.g. the mirror port of another machine); viewport: the window's inside (default the
// real window's). The result's helpers are documented one by one below.
export async function startApp(options = {}) {
  const root = mkdtempSync(path.join(tmpdir(), 'pvx-app-'));
  const env = { ...(await makeEnv(root)), ...(options.env || {}) };
  const app = { root, env, pvx: null, browser: null, page: null };
  try {
    if (options.service !== false) {
      await startService(env);
      for (const xml of options.connections || []) consoleTool(env, 'ADD', '/XML=' + xml);
    }
    // A stand-in service, started when there is no real one, may listen before pvx starts.
    if (options.beforePvx) await options.beforePvx(env);
    app.pvx = startPvx({ ...env, ...(options.pvxEnv || {}) }, options.args || []);
    const url = await app.pvx.url;
    app.browser = await launchChromium(options.viewport);
    app.page = await app.browser.newPage();
    app.page.setDefaultTimeout(WAIT_MS);
    if (options.beforeOpen) await options.beforeOpen(app.page);
    await app.page.goto(url);
  } catch (e) {
    const failed = withPvxState(e, app);  // before stopApp ends pvx
    await stopApp(app);
    throw failed;
  }
  Object.assign(app, {
    // The frame of a page by its key (PAGE_KEYS): a playwright FrameLocator.
    frame: (key) => app.page.frameLocator(`#frame-${key}`),
    // Whether a page frame is on screen.
    frameVisible: (key) => app.page.isVisible(`#frame-${key}`),
    // Waits until the splash has gone (all nine pages ready, first page shown).
    waitStarted: () => app.page.waitForSelector('#shell_splash', { state: 'hidden' })
      .catch((e) => { throw withPvxState(e, app); }),
    splashVisible: () => app.page.isVisible('#shell_splash'),
    // Clicks a toolbar button, or a menu item after opening its menu (`menu` the button's id).
    async click(id, menu) {
      if (menu) {
        const split = await app.page.$(`#${menu}_arrow`);
        await app.page.click(split ? `#${menu}_arrow` : `#${menu}`);
      }
      await app.page.click(`#${id}`);
    },
    // The toolbar button's text (e.g. the service toggle "cmd_service").
    toolText: (id) => app.page.textContent(`#${id}`),
    // Waits for a message box and returns its {text, caption, buttons}.
    async messageBox() {
      await app.page.waitForSelector('#shell_msgbox', { state: 'visible' });
      return {
        text: await app.page.textContent('#shell_msgbox_text'),
        caption: await app.page.textContent('#shell_msgbox_caption'),
        buttons: await app.page.$$eval('#shell_msgbox button', (bs) => bs.filter((b) => b.offsetParent !== null).map((b) => b.id)),
      };
    },
    // Answers the open message box: 'yes', 'no', 'ok' or 'cancel'.
    async answer(button) {
      await app.page.click(`#shell_btn_${button}`);
      await app.page.waitForSelector('#shell_msgbox', { state: 'hidden' });
    },
    consoleTool: (...words) => consoleTool(env, ...words),
    getList: () => getList(env),
    stop: () => stopApp(app),
  });
  return app;
}

// A failure to reach the window says how pvx stands: running, or its exit and its last words.
function withPvxState(error, app) {
  if (!app.pvx) return error;
  const state = app.pvx.code === null ? 'pvx is running' : `pvx ended (${app.pvx.code})`;
  error.message += `\n${state}; its errors: ${app.pvx.err.slice(-2000) || '(none)'}`;
  return error;
}

// Ends pvx (SIGTERM, then SIGKILL after WAIT_MS), the browser and the service; removes the folder.
export async function stopApp(app) {
  await app.browser?.close();
  if (app.pvx && app.pvx.code === null) {
    app.pvx.child.kill('SIGTERM');
    const t = setTimeout(() => app.pvx.child.kill('SIGKILL'), WAIT_MS);
    await app.pvx.exited;
    clearTimeout(t);
  }
  if (app.env) {
    consoleTool(app.env, 'DISABLE');
    // DISABLE removes the pid file once the service has stopped. A file still there means it could
    // not run (e.g. the program was rebuilt meanwhile): the service is ended here, never left
    // behind to hold a pty that a later test gets.
    try {
      const pid = Number(readFileSync(path.join(app.env.PVX_RUNTIME_DIR, 'pvx_service.pid'), 'utf8'));
      if (pid > 1 && readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('pvx_serv')) process.kill(pid, 'SIGKILL');
    } catch { /* no file, or the process has gone */ }
  }
  rmSync(app.root, { recursive: true, force: true });
}
