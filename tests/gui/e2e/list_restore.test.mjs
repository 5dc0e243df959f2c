// A restore onto the same names, as the user makes it from the toolbar with a client connected to a
// server: the list follows the connection the service has now (its live figures, its information
// page); a restore of a file that is not there says which file and why; and Enter in the file dialog
// sends the program nothing it does not know.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { waitFor } from './app_harness.mjs';
import { freePort } from './held_port.mjs';
import { frame, listShows, meterApp, shows } from './journey_support.mjs';

// How soon the list must show the figures of the connection the service has after a restore.
const FOLLOW_MS = 8000;

let app;
let tcpPort;
const clients = [];
before(async () => {
  tcpPort = await freePort();
  app = await meterApp(tcpPort);
});
after(async () => {
  for (const c of clients) c.destroy();
  await app?.stop();
});

// A TCP client of the server; resolves once connected with {socket, ended}, a promise of its close.
function connectClient() {
  return new Promise((resolve, reject) => {
    const socket = net.createConnection(tcpPort, '127.0.0.1', () => resolve({ socket, ended }));
    const ended = new Promise((r) => socket.on('close', r));
    socket.on('error', reject);
    clients.push(socket);
  });
}

// The item of the list named `name`: {id, active} (its active-connections line), or null.
const item = (name) => frame(app, 'list').evaluate((n) => {
  const title = [...document.querySelectorAll('#list_of_ .con_item')].find((i) =>
    i.querySelector('.con_item_title .con_param_click').textContent.trim() === n);
  if (!title) return null;
  const line = document.getElementById(`${title.id}_active_conns`);
  return { id: title.id, active: line ? line.textContent.replace(/\s+/g, ' ').trim() : '' };
}, name);
async function listSays(name, active, what, waitMs) {
  try {
    return await waitFor(async () => { const i = await item(name); return i && i.active === active ? i : null; }, what, waitMs);
  } catch (e) {
    e.message += ` (the item: ${JSON.stringify(await item(name))})`;
    throw e;
  }
}

async function fileDialog(filePath, how = 'click') {
  await app.page.waitForSelector('#shell_filedlg', { state: 'visible' });
  await app.page.fill('#shell_filedlg_path', filePath);
  if (how === 'enter') await app.page.press('#shell_filedlg_path', 'Enter');
  else await app.page.click('#shell_filedlg_ok');
  await app.page.waitForSelector('#shell_filedlg', { state: 'hidden' });
}

test('after a restore onto the same names the list shows the restored connection live and opens it', async (t) => {
  const first = await connectClient();
  const before = await listSays('Meter', 'Active connections: 1 / 3', 'the client counted');

  await app.click('cmd_backup', 'cmd_backup_menu');
  const backup = path.join(app.root, 'pvx_config');
  await fileDialog(backup, 'enter');
  await waitFor(() => existsSync(backup + '.xml'), 'the backup file');
  assert.equal((await app.messageBox()).text, `1 connection was saved to the backup.\n${backup}.xml`);
  await app.answer('ok');

  await app.click('cmd_restore', 'cmd_backup_menu');
  await app.messageBox();
  await app.answer('yes');
  await fileDialog(backup + '.xml', 'enter');
  await waitFor(async () => /connections were restored/.test((await app.messageBox()).text), 'the summary');
  assert.equal((await app.messageBox()).text, '1 of 1 connections were restored.');
  await app.answer('ok');
  const restored = Date.now();
  // The restore replaced the connection, which ended its client's connection.
  await first.ended;

  const after = await listSays('Meter', 'Active connections: 0 / 3', 'the restored connection without a client', FOLLOW_MS);
  t.diagnostic(`the list followed after ${Date.now() - restored} ms`);
  assert.notEqual(after.id, before.id, 'a replaced connection is a new item');
  await connectClient();
  await listSays('Meter', 'Active connections: 1 / 3', 'the new client counted', FOLLOW_MS);

  // Its item opens its information page, by the mouse and by the keyboard.
  await app.click('cmd_new');
  await shows(app, 'chooser');
  await frame(app, 'list').click(`[id="${after.id}"] .con_item_title .con_param_click`);
  await shows(app, 'info');
  await waitFor(async () => /Active connections:\s*<\/td><td class="td-param">1</.test(
    await frame(app, 'info').innerHTML('#general_info_proto')), 'the information page of the restored connection');
  await app.click('cmd_new');
  await shows(app, 'chooser');
  await frame(app, 'list').focus(`[id="${after.id}"] .con_item_title .con_param_click`);
  await app.page.keyboard.press('Enter');
  await shows(app, 'info');
});

test('a restore from a file that is not there names the file and the reason, and logs them', async () => {
  const missing = path.join(app.root, 'no-such-backup.xml');
  await app.click('cmd_restore', 'cmd_backup_menu');
  await app.messageBox();
  await app.answer('yes');
  await fileDialog(missing, 'enter');
  const box = await app.messageBox();
  assert.equal(box.text, `File could not be opened 2\n${missing}: No such file or directory`);
  await app.answer('ok');
  await app.click('cmd_log');
  await waitFor(() => app.page.frame({ name: 'log' })?.evaluate(() => typeof window.logLines === 'function').catch(() => false),
    'the activity log');
  await waitFor(async () => JSON.parse(await app.page.frame({ name: 'log' }).evaluate(() => window.logLines()))
    .some((l) => l.endsWith(`File could not be opened 2: ${missing}: No such file or directory`)), 'the logged failure');
  await listShows(app, ['Meter'], 'nothing deleted');
});

test('Enter in the file dialog sends the program no command it does not know', async () => {
  assert.doesNotMatch(app.pvx.err, /no such command/);
});
