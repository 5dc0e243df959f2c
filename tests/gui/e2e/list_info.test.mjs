// The connection list and information pages in the whole program, against the real service with a
// pty pair as the serial port: item markup shown as text, expansion kept across a rebuild, traffic
// rewriting only its line, live counters and active time, the link going down and up, the empty texts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { tmpdir } from 'node:os';
import { startApp, waitFor, TURN_OFF } from './app_harness.mjs';
import { freePort } from './held_port.mjs';

const XSS = '<img src=x onerror=alert(1)>';
const NOT_RUNNING = 'The Pontivar service is not running. Start it by pressing "Turn on Pvx" on the toolbar.';
const NONE_YET = "You haven't created any connections yet.";

const escapeXml = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const server = (name, port, tcp) => '<proto version="6.0"><operation type="ADD"><connection><type>SERVER</type>' +
  `<name>${escapeXml(name)}</name><network><incomeport port="${tcp}"/></network><port><name>${port}</name></port>` +
  '</connection></operation></proto>';

let app;
let socat;
let devRoot;
let tcpPort;
let list;

before(async () => {
  // The pty pair lives in its own folder until the app's folder exists; the service finds the
  // port through a link in its device folder.
  devRoot = mkdtempSync(path.join(tmpdir(), 'pvx-pty-'));
  tcpPort = await freePort();
  const spare = await freePort();
  const other = await freePort();
  const env = { PVX_DEV_DIR: path.join(devRoot, 'dev') };
  mkdirSync(env.PVX_DEV_DIR);
  socat = spawn('socat', [`pty,raw,echo=0,link=${env.PVX_DEV_DIR}/ttyS77`, `pty,raw,echo=0,link=${devRoot}/peer`],
    { stdio: 'ignore' });
  await waitFor(() => existsSync(`${env.PVX_DEV_DIR}/ttyS77`) && existsSync(`${devRoot}/peer`), 'the pty pair');
  app = await startApp({
    env,
    connections: [server('srv', 'ttyS77', tcpPort), server(XSS, 'ttyS91', other), server('spare', 'ttyS92', spare)],
  });
  await app.waitStarted();
  list = app.frame('list');
});

after(async () => {
  await app?.stop();
  socat?.kill();
  if (devRoot) rmSync(devRoot, { recursive: true, force: true });
});

// The list's items: [id, class, name text].
const items = () => app.page.frame({ name: 'list' }).evaluate(() =>
  [...document.querySelectorAll('#list_of_ > .con_item')].map((i) =>
    [i.id, i.className, i.querySelector('.con_item_title .con_param_click').textContent]));
const listFrame = () => app.page.frame({ name: 'list' });
const infoFrame = () => app.page.frame({ name: 'info' });
const idOf = async (name) => (await items()).find((i) => i[2] === name)?.[0];

test('connection names show as text, never as markup', async () => {
  await waitFor(async () => (await items()).length === 3, 'three items');
  assert.deepEqual((await items()).map((i) => i[2]).sort(), [XSS, 'spare', 'srv'].sort());
  assert.equal(await listFrame().evaluate(() => document.querySelectorAll('#list_of_ img').length), 0);
  assert.equal(await list.locator('#table_buttons').getAttribute('class'), '');
});

test('an opened item stays open when the list is rebuilt', async () => {
  const srv = await idOf('srv');
  await list.locator(`[id="${srv}"] .btn-open`).click();
  await waitFor(async () => (await items()).find((i) => i[0] === srv)[1].includes('open'), 'the item opened');
  await listFrame().evaluate((id) => { document.getElementById(id).__before = true; }, srv);
  // Deleting another connection from its information page changes the count: the list is rebuilt.
  // The click on the arrow showed the information of srv already: its delete button is used only
  // once the page shows spare.
  await list.locator(`[id="${await idOf('spare')}"] .con_item_title .con_param_click`).click();
  await waitFor(async () => await app.frameVisible('info') &&
    (await app.frame('info').locator('#comm_name').textContent()).includes('ttyS92'), 'the information page of spare');
  await app.frame('info').locator('#id_5').click();
  const box = await app.messageBox();
  assert.equal(box.text, 'Are you sure you want to delete spare connection');
  await app.answer('yes');
  await waitFor(async () => (await items()).length === 2, 'the rebuilt list').catch(async (e) => {
    const names = (await items()).map((i) => i[2]);
    throw new Error(`${e.message}: the list shows ${JSON.stringify(names)}; pvx: ${app.pvx.err.slice(-1500)}`);
  });
  const kept = await listFrame().evaluate((id) => {
    const el = document.getElementById(id);
    return [el.__before === true, el.className, el.querySelector('.btn-open i').className];
  }, srv);
  assert.deepEqual(kept, [false, 'con_item open', 'icon icon-chevron-down']);
});

test('traffic through the port rewrites only the traffic line', async () => {
  const srv = await idOf('srv');
  const client = net.createConnection(tcpPort, '127.0.0.1');
  await new Promise((resolve, reject) => { client.on('connect', resolve); client.on('error', reject); });
  try {
    await waitFor(async () => /Active connections:\s+1 \/ 25/.test(await list.locator(`[id="${srv}_active_conns"]`).textContent()),
      'the client counted');
    await listFrame().evaluate((id) => {
      for (const s of ['_localport', '_protocoltype', '_active_conns', '_sent']) document.getElementById(id + s).firstElementChild.__mark = true;
    }, srv);
    const before = await list.locator(`[id="${srv}_sent"]`).textContent();
    client.write('hello through the pty');
    await waitFor(async () => (await list.locator(`[id="${srv}_sent"]`).textContent()) !== before, 'the traffic line')
      .catch(async (e) => {
        const item = await list.locator(`[id="${srv}"]`).textContent();
        throw new Error(`${e.message}: ${item.replace(/\s+/g, ' ')}; pvx: ${app.pvx.err.slice(-1500)}`);
      });
    const marks = await listFrame().evaluate((id) => ['_localport', '_protocoltype', '_active_conns', '_sent']
      .map((s) => document.getElementById(id + s).firstElementChild.__mark === true), srv);
    assert.deepEqual(marks, [true, true, true, false]);
    assert.match(await list.locator(`[id="${srv}_sent"]`).textContent(), /^Sent: \d+ B \/ Received: 21 B$|^Sent: 21 B \/ Received: \d+ B$/);

    // The information page shows the counters and the client's active time, and both move on.
    await list.locator(`[id="${srv}_sent"]`).click();
    await waitFor(async () => (await app.frame('info').locator('#label_conn').textContent()) ===
      'Information about this server connection', 'the information page of srv');
    const info = app.frame('info');
    const counters = async () => [await info.locator('#sent_bytes').textContent(), await info.locator('#received_bytes').textContent()];
    await waitFor(async () => (await counters()).includes('21 B'), 'the counters');
    const firstCounters = await counters();
    const activeTime = () => infoFrame().evaluate(() => {
      const row = document.querySelector('#hosts_list_table tbody tr');
      return row ? row.cells[4].textContent : null;
    });
    const t0 = await waitFor(async () => { const t = await activeTime(); return /^\d\d:\d\d:\d\d$/.test(t || '') && t; }, 'an active time');
    // The server's listed client is connected.
    assert.equal(await infoFrame().evaluate(() => document.querySelector('#hosts_list_table tbody tr').cells[1].textContent),
      'connected');
    await waitFor(async () => { const t = await activeTime(); return t && t > t0; }, 'the active time advancing');
    client.write('more');
    await waitFor(async () => (await counters()).includes('25 B'), 'the counters advancing');
    assert.notDeepEqual(await counters(), firstCounters);
    assert.equal(await info.locator('#host_view_text').textContent(), 'ttyS77 [Real], Server is listening');
  } finally {
    client.destroy();
  }
});

test('losing the service greys the commands, returns to the chooser and says it is not running', async () => {
  assert.equal(await app.frameVisible('info'), true);
  await waitFor(async () => (await app.toolText('cmd_service')) === TURN_OFF, 'the Turn Off caption');
  await app.click('cmd_service');
  await waitFor(async () => (await list.locator('#list_of_').textContent()) === NOT_RUNNING, 'the not-running text');
  assert.equal(await list.locator('#table_buttons').getAttribute('class'), 'disable_init');
  await waitFor(() => app.frameVisible('chooser'), 'the chooser');
  assert.equal(await app.frameVisible('info'), false);
  assert.equal(await listFrame().evaluate(() => getComputedStyle(document.querySelector('#id_delete')).pointerEvents), 'none');

  await waitFor(async () => !(await app.page.isDisabled('#cmd_service')), 'the toggle enabled again');
  await app.click('cmd_service');
  await waitFor(async () => (await app.toolText('cmd_service')) === TURN_OFF, 'the Turn Off caption again');
  await waitFor(async () => (await items()).length === 2, 'the stored connections back');
  assert.equal(await list.locator('#table_buttons').getAttribute('class'), '');
});

test('with every connection deleted the list says none exist yet', async () => {
  await list.locator('#delete2').click();
  assert.equal((await app.messageBox()).text, 'Are you sure you want to delete all connections?');
  await app.answer('yes');
  await waitFor(async () => (await list.locator('#list_of_').textContent()) === NONE_YET, 'the no-connections text');
});
