// Start-up of the whole program: the splash holds while a page is still loading and takes no
// clicks or keys; one launch through `chromium --app` under Xvfb (with umask 000) opens the window,
// leaves nothing that others may write, and closing it ends the program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { lstatSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startApp, makeEnv, waitFor, WAIT_MS } from './app_harness.mjs';

test('the splash stays while one of the nine pages has not loaded, swallowing clicks and keys', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  const app = await startApp({
    beforeOpen: (page) => page.route('**/list.html', async (route) => { await held; await route.continue(); }),
  });
  try {
    // Pages that are ready already put the chooser in place behind the splash.
    await app.page.waitForSelector('#frame-chooser', { state: 'visible' });
    assert.equal(await app.splashVisible(), true);
    // The toolbar is behind the splash: a forced click and keys reach nothing.
    await app.page.locator('#cmd_about').dispatchEvent('click').catch(() => {});
    await app.page.keyboard.press('Enter');
    assert.equal(await app.page.isVisible('#shell_about'), false);
    assert.equal(await app.page.evaluate(() => document.getElementById('shell_pages').inert), true);
    release();
    await app.waitStarted();
    assert.equal(await app.page.evaluate(() => document.getElementById('shell_pages').inert), false);
    assert.equal(await app.frameVisible('welcome'), true);
  } finally {
    release();
    await app.stop();
  }
});

// The processes whose command line holds `text` (our own private profile folder).
function processesWith(text) {
  const pids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readFileSync(`/proc/${name}/cmdline`, 'utf8').includes(text)) pids.push(Number(name));
    } catch { /* gone */ }
  }
  return pids;
}

// {path below root: permission bits} of everything pvx made there but links, not looking inside
// private folders (0700), which only their owner reaches.
function modesBelow(root, skip) {
  const found = {};
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const full = path.join(dir, name);
      if (skip.includes(full)) continue;
      const st = lstatSync(full);
      if (st.isSymbolicLink()) continue;
      found[path.relative(root, full)] = st.mode & 0o777;
      if (st.isDirectory() && (st.mode & 0o077) !== 0) walk(full);
    }
  };
  walk(root);
  return found;
}

test('pvx opens its window with chromium --app under Xvfb and ends when the window closes', async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'pvx-window-'));
  // Tests run as root here, where chromium needs --no-sandbox: a wrapper adds it.
  const wrapper = path.join(root, 'chromium');
  writeFileSync(wrapper, `#!/bin/sh\nexec ${process.env.PVX_CHROMIUM || '/usr/bin/chromium'} --no-sandbox --disable-gpu "$@"\n`, { mode: 0o755 });
  const env = { ...(await makeEnv(root)), PVX_CHROMIUM: wrapper };
  const bin = path.join(process.env.PVX_BIN_DIR || 'build/bin', 'pvx');
  // Under umask 000, which takes nothing away from the modes pvx asks for.
  const argv = ['-c', 'umask 000 && exec "$@"', 'sh', 'xvfb-run', '-a', '-s', '-screen 0 1280x900x24', bin];
  const child = spawn('sh', argv, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => { err += d.toString('utf8'); });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const profile = path.join(env.PVX_USER_DIR, 'chromium-profile');
  try {
    // Without the service the window still opens: the nine pages load and the first page shows.
    await waitFor(() => err.includes('pvx: the window is open'), `the window (${err})`);
    const browsers = processesWith('--user-data-dir=' + profile);
    assert.ok(browsers.length > 0);
    assert.ok(processesWith('--app=http://127.0.0.1:').some((pid) => browsers.includes(pid)), 'an --app window');
    const modes = modesBelow(root, [wrapper]);
    assert.equal(modes[path.relative(root, profile)], 0o700, JSON.stringify(modes));
    assert.equal(modes[path.relative(root, env.PVX_RUNTIME_DIR)], 0o755);
    const wide = Object.entries(modes).filter(([, mode]) => mode & 0o002)
      .map(([p, m]) => `${p} ${m.toString(8)}`);
    assert.deepEqual(wide, []);
    for (const pid of browsers) { try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ } }
    const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r('still running'), WAIT_MS))]);
    assert.equal(code, 0);
  } finally {
    for (const pid of processesWith('--user-data-dir=' + profile)) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
    if (child.exitCode === null) child.kill('SIGTERM');
    await exited;
    rmSync(root, { recursive: true, force: true });
  }
});
