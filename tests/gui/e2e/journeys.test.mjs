// Journeys through the whole system as a user meets it: the real service, the real front end in
// chromium, real serial ports (ptys), real TCP peers and a real proxy. Each journey starts from an
// empty state of its own and checks what the user would check: the pages, and the bytes. The
// journeys where the service itself is at stake are in journeys_service.test.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { waitFor } from './app_harness.mjs';
import {
  bytePeer, choose, clickIn, fill, frame, freePort, helper, journey, linkUp, listNames, listShows, openInfo,
  editorReady, ptyPort, reopen, serverXml, setBox, shows, type, unfold, virtualPorts,
} from './journey_support.mjs';

test('a first start shows the welcome page, then the chooser; told so, the next start opens on the chooser', async () => {
  await journey({}, async (app) => {
    assert.equal(await app.frameVisible('welcome'), true);
    // It stands alone: nothing beside it, not even the list.
    assert.equal(await app.page.evaluate(() => document.elementFromPoint(10, 200).id), 'frame-welcome');
    await linkUp(app);
    await setBox(app, 'welcome', 'show_again', true);  // "Do not show this welcome screen again"
    await clickIn(app, 'welcome', 'id_12');
    await shows(app, 'chooser');
    assert.equal(await app.frameVisible('list'), true, 'the chooser stands beside the list');
    assert.deepEqual(await listNames(app), []);

    await reopen(app);
    await shows(app, 'chooser');
    assert.equal(await app.frameVisible('welcome'), false);
  });
});

test('the test pair made from the chooser carries bytes between its two virtual ports and counts them', async () => {
  await journey({}, async (app) => {
    await linkUp(app);
    await clickIn(app, 'welcome', 'id_12');
    await shows(app, 'chooser');
    await waitFor(() => frame(app, 'chooser').evaluate(() => document.getElementById('global_table').className === ''),
      'the choices enabled');
    await clickIn(app, 'chooser', 'test_conn');
    const ports = await waitFor(() => (virtualPorts(app).length === 2 ? virtualPorts(app) : null), 'two virtual ports');
    const names = await waitFor(async () => {
      const now = await listNames(app);
      return now.length === 2 ? now.sort() : null;
    }, 'the pair in the list');
    assert.match(names[0], /^Client COM\d+ Test$/);
    assert.match(names[1], /^Server COM\d+ Test$/);
    const peer = await bytePeer(app, ...ports.map((p) => `tty:${path.join(app.env.PVX_VPORT_DIR, p)}`));
    assert.equal(await peer.pass('pair'), true);
    // The information page shows the traffic the service counted.
    await openInfo(app, names[1], names[1].split(' ')[1]);
    await waitFor(async () => !/^0 B/.test((await frame(app, 'info').textContent('#sent_bytes')).trim()), 'bytes counted');
  });
});

test('a server connection made in the editor on a real port serves a TCP client', async () => {
  const tcpPort = await freePort();
  let pty;
  await journey((own) => ({
    env: { PVX_DEV_DIR: path.join(own.scratch, 'dev') },
    // The port is there before pvx starts, so that it is offered as a real one.
    beforePvx: async (env) => { pty = await ptyPort(own, env.PVX_DEV_DIR, 'COM5'); },
  }), async (app) => {
    await linkUp(app);
    await app.click('cmd_new_server', 'cmd_new');
    await shows(app, 'server');
    await editorReady(app, 'server');
    await fill(app, 'server', 'connectionName', 'Bench meter');
    await type(app, 'server', 'id_19', 'COM5');
    // The editor knows COM5 as a real port: the virtual box clears.
    await waitFor(() => frame(app, 'server').evaluate(() => !document.getElementById('isVirtualPort').checked), 'a real port');
    await fill(app, 'server', 'tcpPort', String(tcpPort));
    await clickIn(app, 'server', 'id_apply');
    await listShows(app, ['Bench meter'], 'the new server in the list');
    const item = () => frame(app, 'list').textContent('#list_of_');
    await waitFor(async () => new RegExp(`COM5 \\[Real\\]: 9600-N-8-1[\\s\\S]*, ${tcpPort}, Listening`).test(await item()),
      'the real port in the list')
      .catch(async (e) => { throw new Error(`${e.message}: ${(await item()).replace(/\s+/g, ' ')}`); });
    const bytes = await bytePeer(app, `tty:${pty.peer}`, `tcp:${tcpPort}`);
    assert.equal(await bytes.pass('server'), true);
  });
});

test('a USB adapter\'s tty in the device folder is offered as a real port, and a server on it serves a TCP client', async () => {
  const tcpPort = await freePort();
  let pty;
  await journey((own) => ({
    env: { PVX_DEV_DIR: path.join(own.scratch, 'dev') },
    beforePvx: async (env) => { pty = await ptyPort(own, env.PVX_DEV_DIR, 'ttyUSB0'); },
  }), async (app) => {
    await linkUp(app);
    await app.click('cmd_new_server', 'cmd_new');
    await shows(app, 'server');
    await editorReady(app, 'server');
    const items = () => frame(app, 'server').evaluate(() =>
      Array.from(document.getElementById('id_19').closest('.jNiceSelectWrapper').querySelectorAll('.jNiceSelectList a'))
        .map((a) => ({ value: a.getAttribute('value'), real: a.classList.contains('port_real'), mark: getComputedStyle(a, '::after').content })));
    const offered = await waitFor(async () => {
      const now = await items();
      return now.some((i) => i.value === 'ttyUSB0') ? now : null;
    }, 'ttyUSB0 in the port list');
    const usb = offered.find((i) => i.value === 'ttyUSB0');
    assert.equal(usb.real, true, 'marked as a real port');
    assert.match(usb.mark, /real port/);
    assert.equal(offered.find((i) => i.value === 'COM1').real, false, 'the COM names stay names for virtual ports');
    // A new page still proposes a COM name; the user picks the adapter from the list.
    assert.match(await frame(app, 'server').inputValue('#id_19'), /^COM\d+$/);
    await choose(app, 'server', 'id_19', 'ttyUSB0');
    await waitFor(async () => (await frame(app, 'server').inputValue('#connectionName')) === 'Server ttyUSB0', 'the name following the port');
    await waitFor(() => frame(app, 'server').evaluate(() => !document.getElementById('isVirtualPort').checked), 'a real port');
    await fill(app, 'server', 'tcpPort', String(tcpPort));
    await clickIn(app, 'server', 'id_apply');
    await listShows(app, ['Server ttyUSB0'], 'the new server in the list');
    const item = () => frame(app, 'list').textContent('#list_of_');
    await waitFor(async () => new RegExp(`ttyUSB0 \\[Real\\][\\s\\S]*, ${tcpPort}, Listening`).test(await item()), 'the real port in the list')
      .catch(async (e) => { throw new Error(`${e.message}: ${(await item()).replace(/\s+/g, ' ')}`); });
    const bytes = await bytePeer(app, `tty:${pty.peer}`, `tcp:${tcpPort}`);
    assert.equal(await bytes.pass('server'), true);
  });
});

test('a client connection reaches its host through a real HTTP proxy', async () => {
  const [proxyPort, hostPort] = [await freePort(), await freePort()];
  await journey({}, async (app) => {
    const conf = path.join(app.scratch, 'tinyproxy.conf');
    writeFileSync(conf, `Port ${proxyPort}\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nLogLevel Connect\n`);
    const proxy = helper(app, 'tinyproxy', ['-d', '-c', conf]);
    await waitFor(() => new Promise((resolve) => {
      const s = net.createConnection(proxyPort, '127.0.0.1', () => { s.destroy(); resolve(true); });
      s.on('error', () => resolve(false));
    }), 'tinyproxy listening');
    // The host listens before the connection exists; the virtual port is opened once it is there.
    const bytes = await bytePeer(app, `tty:${path.join(app.env.PVX_VPORT_DIR, 'COM7')}`, `listen:${hostPort}`);
    await linkUp(app);
    await app.click('cmd_new_client', 'cmd_new');
    await shows(app, 'client');
    await editorReady(app, 'client');
    await type(app, 'client', 'id_19', 'COM7');
    // The editor takes the port: a virtual one, and the proposed name follows it.
    await waitFor(async () => (await frame(app, 'client').inputValue('#connectionName')).includes('COM7'), 'the name following the port');
    assert.equal(await frame(app, 'client').evaluate(() => document.getElementById('isVirtualPort').checked), true);
    await fill(app, 'client', 'connectionName', 'Through proxy');
    await fill(app, 'client', 'host_id_0', '127.0.0.1');
    await fill(app, 'client', 'port_id_0', String(hostPort));
    await unfold(app, 'client', 'Proxy');
    await setBox(app, 'client', 'id_21', true);
    await choose(app, 'client', 'id_23', 3);
    await fill(app, 'client', 'id_24', '127.0.0.1');
    await fill(app, 'client', 'id_25', String(proxyPort));
    await clickIn(app, 'client', 'id_apply');
    await waitFor(async () => (await app.page.isVisible('#shell_msgbox')) || (await listNames(app)).includes('Through proxy'),
      'the new client in the list');
    if (await app.page.isVisible('#shell_msgbox')) assert.fail((await app.messageBox()).text);
    assert.equal(await bytes.pass('proxied'), true);
    assert.match(proxy.out, new RegExp(`CONNECT 127\\.0\\.0\\.1:${hostPort} `), 'the way led through the proxy');
  });
});

test('a connection edited while bytes flow takes the change and carries on', async () => {
  const tcpPort = await freePort();
  let pty;
  await journey((own) => ({
    env: { PVX_DEV_DIR: path.join(own.scratch, 'dev') },
    connections: [serverXml('Meter line', 'COM6', tcpPort)],
    beforePvx: async (env) => { pty = await ptyPort(own, env.PVX_DEV_DIR, 'COM6'); },
  }), async (app) => {
    const { port, peer } = pty;
    const bytes = await bytePeer(app, `tty:${peer}`, `tcp:${tcpPort}`);
    assert.equal(await bytes.pass('before'), true);
    assert.equal(await bytes.speed(port), 9600);

    await openInfo(app, 'Meter line', 'COM6');
    await clickIn(app, 'info', 'id_3');
    await shows(app, 'server');
    await waitFor(async () => (await frame(app, 'server').inputValue('#connectionName')) === 'Meter line' &&
      (await frame(app, 'server').inputValue('#tcpPort')) === String(tcpPort), 'the editor filled with the connection');
    await choose(app, 'server', 'baudrate', 115200);
    // Bytes are on their way while the change is applied; they come through once it is done.
    const during = bytes.pass('during');
    await clickIn(app, 'server', 'id_apply');
    assert.equal(await during, true);
    await waitFor(async () => (await bytes.speed(port)) === 115200, 'the new baud rate on the port');
    assert.equal(await bytes.pass('after'), true);
    await listShows(app, ['Meter line'], 'still one connection');
  });
});
