// A pvx that refuses to start says why in a small window of its own (a self-contained page in an
// app window of the browser), not only on its error output, which a desktop launcher hides.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { makeEnv, waitFor, WAIT_MS } from './app_harness.mjs';
import { launchChromium } from './browser.mjs';

const BIN = process.env.PVX_BIN_DIR || 'build/bin';

// Holds the instance lock the way a running pvx does, without its channel: a pvx that hangs or an
// older one. Resolves once the lock is held; `release()` ends the holder.
async function holdInstanceLock(env) {
  mkdirSync(env.PVX_RUNTIME_DIR, { recursive: true });
  const lock = path.join(env.PVX_RUNTIME_DIR, 'pontivar-6.0.lock');
  const child = spawn('python3', ['-c',
    'import fcntl,sys\nf=open(sys.argv[1],"a")\nfcntl.flock(f,fcntl.LOCK_EX)\nprint("held",flush=True)\nsys.stdin.read()', lock],
  { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).on('line', (l) => { if (l === 'held') resolve(); });
    child.on('exit', (code) => reject(new Error(`the lock holder ended (${code})`)));
  });
  return { release: () => { child.stdin.end(); child.kill(); } };
}

const cases = [
  { what: 'a browser too old for the pages', version: 'Chromium 90.0.4430.212', holdLock: false,
    text: /^Pontivar GUI requires Chromium 102 or higher\.\s*Please update your Chromium version/ },
  { what: 'an instance that holds the lock and does not answer', version: 'Chromium 150.0.7000.1', holdLock: true,
    text: /^Another instance of Pontivar is already running\. It is not possible to run two instances/ },
];

for (const c of cases) {
  test(`a refusal is shown in a window: ${c.what}`, async () => {
    const root = mkdtempSync(path.join(tmpdir(), 'pvx-refusal-'));
    let holder;
    let browser;
    try {
      const env = await makeEnv(root);
      // The browser: answers its version and records how it was started.
      const argsFile = path.join(root, 'browser-args');
      const fake = path.join(root, 'chromium');
      writeFileSync(fake, `#!/bin/sh\nif [ "$1" = "--version" ]; then echo "${c.version}"; exit 0; fi\n` +
        `printf '%s\\n' "$@" > "${argsFile}.part" && mv "${argsFile}.part" "${argsFile}"\n`, { mode: 0o755 });
      env.PVX_CHROMIUM = fake;
      if (c.holdLock) holder = await holdInstanceLock(env);
      const pvx = spawn(path.join(BIN, 'pvx'), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
      let err = '';
      pvx.stderr.on('data', (d) => { err += d.toString('utf8'); });
      const code = await new Promise((resolve) => pvx.on('exit', (n) => resolve(n)));
      assert.equal(code, 1, err);
      assert.match(err, new RegExp(c.text.source.slice(1)), 'the error output keeps the text');

      await waitFor(() => existsSync(argsFile), 'the refusal window started', WAIT_MS);
      const args = readFileSync(argsFile, 'utf8').split('\n');
      const app = args.find((a) => a.startsWith('--app='));
      assert.ok(app && app.startsWith('--app=data:text/html'), args.join(' '));
      // Its own profile, never the main window's.
      assert.ok(args.some((a) => a.startsWith('--user-data-dir=') && a.endsWith('-notice')), args.join(' '));
      // The page shows the text as the user reads it.
      browser = await launchChromium();
      const page = await browser.newPage();
      await page.goto(app.slice('--app='.length));
      assert.equal(await page.title(), 'Pontivar');
      assert.match(await page.innerText('#refusal'), c.text);
    } finally {
      holder?.release();
      await browser?.close();
      rmSync(root, { recursive: true, force: true });
    }
  });
}
