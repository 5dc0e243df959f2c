// The window tells the truth when the service is slow or restarts, and keeps what the user typed:
// a Create whose answer comes late is never reported as failed (the pointer shows the wait, the
// status line what became of it); a stalled service leaves the page being read or edited as it
// was, says so in the window and is taken up again when it answers; a restart keeps an editor and
// its text; closing the window over unsaved work asks. The front end's bound on each wait for the
// service is shortened (PVX_PIPE_WAIT_MS); a stall lasts longer than that bound.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startApp, waitFor, WAIT_MS } from './app_harness.mjs';
import { editorReady, focusIs, frame, freePort, linkUp, listShows, openInfo, serverXml, shows } from './journey_support.mjs';

const PIPE_WAIT_MS = 2000;
let app;
let stopped = false;
before(async () => {
  app = await startApp({ connections: [serverXml('Meter', 'COM3', await freePort(), { virtual: true })],
    pvxEnv: { PVX_PIPE_WAIT_MS: String(PIPE_WAIT_MS) } });
  await app.waitStarted();
  await linkUp(app);
  await listShows(app, ['Meter'], 'the connection');
});
after(async () => {
  if (stopped) pause(false);
  await app?.stop();
});

const press = (key) => app.page.keyboard.press(key);
const servicePid = () => Number(readFileSync(path.join(app.env.PVX_RUNTIME_DIR, 'pvx_service.pid'), 'utf8'));
function pause(on) {
  process.kill(servicePid(), on ? 'SIGSTOP' : 'SIGCONT');
  stopped = on;
}
const status = () => app.page.textContent('#shell_status');
const statusSays = (pattern, what) => waitFor(async () => pattern.test(await status()), what)
  .catch(async (e) => { e.message += ` (the status line: "${await status()}")`; throw e; });
// Every message box shown from now on, by its text.
const watchBoxes = () => app.page.evaluate(() => {
  window.__boxes = [];
  const box = document.getElementById('shell_msgbox');
  new MutationObserver(() => {
    if (!box.classList.contains('shell-hidden')) window.__boxes.push(document.getElementById('shell_msgbox_text').textContent);
  }).observe(box, { attributes: true, attributeFilter: ['class'] });
});
const boxesShown = () => app.page.evaluate(() => window.__boxes);
// A time in which a fault would have shown: two of the front end's bounds.
const observe = () => new Promise((r) => setTimeout(r, 2 * PIPE_WAIT_MS));

// Opens a new server editor from the chooser, its network port one of its own (the proposed one
// may be held by another program of the machine), the focus on its name.
async function newServerEditor() {
  await app.click('cmd_new');
  await shows(app, 'chooser');
  await frame(app, 'chooser').focus('#server_conn');
  await press('Enter');
  await shows(app, 'server');
  await editorReady(app, 'server');
  await focusIs(app, 'server#connectionName', 'the new server editor');
  await frame(app, 'server').fill('#tcpPort', String(await freePort()));
  await frame(app, 'server').focus('#connectionName');
}

test('a Create the service answers late is not reported failed; the wait shows, then its outcome', async () => {
  await newServerEditor();
  await press('Control+A');
  await app.page.keyboard.type('Slow one');
  await watchBoxes();
  pause(true);
  await press('Enter');
  await waitFor(() => app.page.evaluate(() => getComputedStyle(document.documentElement).cursor === 'progress' &&
    document.getElementById('shell_pages').getAttribute('aria-busy') === 'true'), 'the busy mark while waiting', PIPE_WAIT_MS);
  await statusSays(/not known yet whether connection "Slow one"/i, 'the status: not known yet');
  await observe();
  pause(false);
  await statusSays(/has saved connection "Slow one"/, 'the status: saved');
  await listShows(app, ['Meter', 'Slow one'], 'the new connection listed');
  assert.deepEqual(await boxesShown(), [], 'no message box');
  assert.equal(await app.page.evaluate(() => getComputedStyle(document.documentElement).cursor), 'auto', 'no busy mark after');
});

test('a stall keeps the information page and an editor with what was typed, says so and recovers', async () => {
  await openInfo(app, 'Meter', 'COM3');
  await watchBoxes();
  pause(true);
  await statusSays(/service does not answer/, 'the stall shown');
  // Meanwhile New connection never claims that the service would take a new one.
  const offered = await app.page.evaluate((ms) => new Promise((resolve) => {
    let seen = 0;
    const sample = setInterval(() => {
      const stalled = /does not answer/.test(document.getElementById('shell_status').textContent);
      if (stalled && !document.getElementById('cmd_new').disabled) seen += 1;
    }, 20);
    setTimeout(() => { clearInterval(sample); resolve(seen); }, ms);
  }), 2 * PIPE_WAIT_MS);
  assert.equal(offered, 0, 'New connection enabled while the status line says the service does not answer');
  assert.equal(await app.frameVisible('info'), true, 'the information page kept during the stall');
  pause(false);
  await statusSays(/^(?![\s\S]*(does not answer|not running))/, 'the stall no longer shown once the service answers');
  await linkUp(app);
  assert.equal(await app.frameVisible('info'), true, 'the information page kept after the stall');
  assert.match(await frame(app, 'info').textContent('#comm_name'), /COM3/);

  await newServerEditor();
  await press('Control+A');
  await app.page.keyboard.type('Typed in a stall');
  pause(true);
  await statusSays(/service does not answer/, 'the stall shown beside the editor');
  await app.page.keyboard.type(' too');
  await observe();
  assert.equal(await app.frameVisible('server'), true, 'the editor kept during the stall');
  pause(false);
  await statusSays(/^(?![\s\S]*(does not answer|not running))/, 'the stall no longer shown');
  await linkUp(app);
  assert.equal(await frame(app, 'server').inputValue('#connectionName'), 'Typed in a stall too');
  assert.deepEqual(await boxesShown(), [], 'no message box');
  await frame(app, 'server').focus('#connectionName');
  await press('Enter');
  await listShows(app, ['Meter', 'Slow one', 'Typed in a stall too'], 'the connection made after the stall');
});

test('a restart of the service keeps the information page, which follows its connection', async () => {
  await openInfo(app, 'Meter', 'COM3');
  app.consoleTool('DISABLE');
  await statusSays(/service is not running|does not answer/, 'the service stopped');
  assert.match(app.consoleTool('ENABLE'), /enabled/);
  await statusSays(/^(?![\s\S]*(does not answer|not running))/, 'the service back');
  await linkUp(app);
  assert.equal(await app.frameVisible('info'), true, 'the information page kept');
  // Its Edit command opens the connection under the key the service's new list gave it.
  await waitFor(async () => {
    await frame(app, 'info').evaluate(() => document.getElementById('id_3').click());
    return app.frameVisible('server');
  }, 'the editor of Meter from its information page');
  await editorReady(app, 'server');
  assert.equal(await frame(app, 'server').inputValue('#connectionName'), 'Meter');
});

test('a restart of the service keeps the editor and its text', async () => {
  await newServerEditor();
  await press('Control+A');
  await app.page.keyboard.type('Across a restart');
  await watchBoxes();
  const stoppedText = app.consoleTool('DISABLE');
  assert.match(stoppedText, /disabled|stopped/i);
  await statusSays(/service is not running|does not answer/, 'the service stopped');
  await app.page.keyboard.type(' kept');
  assert.match(app.consoleTool('ENABLE'), /enabled/);
  await statusSays(/^(?![\s\S]*(does not answer|not running))/, 'the service back');
  await linkUp(app);
  assert.equal(await app.frameVisible('server'), true, 'the editor kept');
  assert.equal(await frame(app, 'server').inputValue('#connectionName'), 'Across a restart kept');
  assert.deepEqual(await boxesShown(), [], 'no message box');
  await frame(app, 'server').focus('#connectionName');
  await press('Enter');
  await listShows(app, ['Meter', 'Slow one', 'Typed in a stall too', 'Across a restart kept'], 'the connection made after the restart');
});

test('closing the window over unsaved editor work asks first', async () => {
  await newServerEditor();
  await press('Control+A');
  await app.page.keyboard.type('Unsaved');
  const asked = new Promise((resolve) => app.page.once('dialog', async (d) => { resolve(d.type()); await d.dismiss(); }));
  await app.page.close({ runBeforeUnload: true });
  const kind = await Promise.race([asked, new Promise((r) => setTimeout(() => r('none'), WAIT_MS))]);
  assert.equal(kind, 'beforeunload');
  assert.equal(app.page.isClosed(), false, 'the window stays when the question is answered No');
});
