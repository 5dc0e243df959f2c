// The activity-log panel and the configuration backup against the real service and front end:
// service lines reach the panel, Save As exports them, a backup restores the same connections and
// a cancelled restore changes nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { controlRequest, consoleTool, startApp, startPvx, waitFor } from './app_harness.mjs';
import { freePort } from './held_port.mjs';

const GETLIST = '<proto version="6.0"><operation type="GETLIST"/></proto>';

function serverXml(name, com, port, baud) {
  return '<proto version="6.0"><operation type="ADD"><connection><type>SERVER</type>' +
    `<name>${name}</name><port><name>${com}</name><settings>${baud},N,8,1</settings></port>` +
    `<protocol><type>RAW</type><maxconnections value="3" /></protocol><network><incomeport port="${port}" />` +
    '</network></connection></operation></proto>';
}

// The connection elements of a LIST reply, sorted (the service's order is not part of equality).
function connections(reply) {
  return [...reply.matchAll(/<connection>[\s\S]*?<\/connection>/g)].map((m) => m[0]).sort();
}

let app;
before(async () => {
  const xml = [];
  for (const [i, baud] of [19200, 38400, 57600].entries()) xml.push(serverXml(`Server ${i}`, `COM${3 + i}`, await freePort(), baud));
  app = await startApp({ connections: xml });
  await app.waitStarted();
});
after(async () => { await app?.stop(); });

const log = () => app.page.frameLocator('#frame-log');
async function openLog() {
  if (!(await app.page.isVisible('#frame-log'))) await app.click('cmd_log');
  await waitFor(() => app.page.isVisible('#frame-log'), 'the activity-log panel');
}
const lines = () => log().locator('.log-line').allTextContents();

async function fileDialog(filePath) {
  await app.page.waitForSelector('#shell_filedlg', { state: 'visible' });
  if (filePath === null) {
    await app.page.click('#shell_filedlg_cancel');
  } else {
    await app.page.fill('#shell_filedlg_path', filePath);
    await app.page.click('#shell_filedlg_ok');
  }
  await app.page.waitForSelector('#shell_filedlg', { state: 'hidden' });
}

// Ends pvx (so the control socket is free), asks the service for its list, starts pvx again.
async function listWithPvxStopped(change = async () => {}) {
  app.pvx.child.kill('SIGTERM');
  await app.pvx.exited;
  const reply = await waitFor(() => controlRequest(app.env, GETLIST).catch(() => ''), 'GETLIST');
  await change();
  app.pvx = startPvx(app.env);
  const url = await app.pvx.url;
  await app.page.close();
  app.page = await app.browser.newPage();
  await app.page.goto(url);
  await app.waitStarted();
  return connections(reply);
}

// A request the mirror listener cannot read: the service logs it.
async function pokeMirrorPort() {
  await new Promise((resolve, reject) => {
    const s = net.createConnection(Number(app.env.PVX_MIRROR_PORT), '127.0.0.1', () => s.end('<not a request/>'));
    s.on('close', resolve);
    s.on('error', reject);
  });
}

test('a line the service writes appears in the panel without its counter, and Save As exports it', async (t) => {
  await openLog();
  const started = Date.now();
  await pokeMirrorPort();
  const line = await waitFor(async () => (await lines()).find((l) => /mirror connection request from 127\.0\.0\.1/.test(l)),
    'the service line in the panel');
  t.diagnostic(`shown after ${Date.now() - started} ms`);
  assert.doesNotMatch(line, / {2}\[\d+\] /);
  assert.match(line, /^\S+ \S+ {3}\S/);

  await log().locator('#log_list').click({ button: 'right' });
  await log().locator('#log_saveas').click();
  const target = path.join(app.root, 'export');
  await fileDialog(target);
  await waitFor(() => existsSync(target + '.txt'), 'the export file');
  const exported = readFileSync(target + '.txt', 'utf8');
  assert.ok(exported.includes(line + '\r\n'), exported);
  assert.ok(exported.endsWith('\r\n'));
});

test('a backup restores the same connections; a cancelled restore changes nothing', async () => {
  const before = await listWithPvxStopped();
  assert.equal(before.length, 3);

  await app.click('cmd_backup', 'cmd_backup_menu');
  const backup = path.join(app.root, 'pvx_config');
  await fileDialog(backup);
  await waitFor(() => existsSync(backup + '.xml'), 'the backup file');
  assert.equal(statSync(backup + '.xml').mode & 0o777, 0o600);
  assert.equal((readFileSync(backup + '.xml', 'utf8').match(/<operation type="ADD">/g) || []).length, 3);

  // The service changes: one connection gone, another one there.
  const extraPort = await freePort();
  const stillBefore = await listWithPvxStopped(async () => {
    // The control socket takes its next client once the last one is gone: retried until done.
    await waitFor(() => /deleted successfully/.test(consoleTool(app.env, 'DELETE', 'Server 1')), 'DELETE');
    await waitFor(() => /created successfully/.test(consoleTool(app.env, 'ADD', '/XML=' + serverXml('Extra', 'COM9', extraPort, 9600))), 'ADD');
  });
  assert.deepEqual(stillBefore, before);

  for (const [what, steps] of [
    ['No to the warning', async () => { await app.answer('no'); }],
    ['Cancel in the file dialog', async () => { await app.answer('yes'); await fileDialog(null); }],
  ]) {
    await app.click('cmd_restore', 'cmd_backup_menu');
    assert.match((await app.messageBox()).text, /^Warning: importing the configuration will remove all existing connections/, what);
    await steps();
  }
  const afterCancel = await listWithPvxStopped();
  assert.notDeepEqual(afterCancel, before, 'the change is there');
  assert.equal(afterCancel.length, 3);
  assert.ok(afterCancel.some((c) => c.includes('<name>Extra</name>')), 'a cancelled restore changed nothing');

  await app.click('cmd_restore', 'cmd_backup_menu');
  await app.messageBox();
  await app.answer('yes');
  await fileDialog(backup + '.xml');
  await waitFor(async () => /connections were restored/.test((await app.messageBox()).text), 'the summary');
  assert.equal((await app.messageBox()).text, '3 of 3 connections were restored.');
  await app.answer('ok');
  assert.deepEqual(await listWithPvxStopped(), before);
});
