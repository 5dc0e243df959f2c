// Turn Off on a service started by hand (`pvx_serv run`, not by the service manager) says that it
// cannot stop it and where to stop it, and stops nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { startApp, serviceSocketExists, waitFor, TURN_OFF } from './app_harness.mjs';
import { linkUp } from './journey_support.mjs';

const BIN = process.env.PVX_BIN_DIR || 'build/bin';
let app;
let service;
before(async () => {
  app = await startApp({
    service: false,
    async beforePvx(env) {
      service = spawn(path.join(BIN, 'pvx_serv'), ['run'], { env, stdio: 'ignore' });
      service.exited = new Promise((r) => service.on('exit', r));
      await waitFor(() => serviceSocketExists(env), 'the service run by hand');
    },
  });
  await app.waitStarted();
  await linkUp(app);
});
after(async () => {
  await app?.stop();
  if (service && service.exitCode === null) {
    service.kill('SIGTERM');
    await service.exited;
  }
});

test('Turn Off on a service run by hand says where to stop it', async () => {
  await waitFor(async () => (await app.toolText('cmd_service')).startsWith(TURN_OFF), 'the toggle saying Turn Off');
  await app.click('cmd_service');
  const box = await app.messageBox();
  assert.match(box.text, /^Cannot stop the service: .*pvx_serv run.*Stop it where it was started\.$/s);
  await app.answer('ok');
  assert.equal(service.exitCode, null, 'the service still runs');
  await linkUp(app);
});
