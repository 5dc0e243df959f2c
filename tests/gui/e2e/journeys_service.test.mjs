// Journeys through the whole system where the service itself is at stake, as a user meets them: a
// mirror request answered by a second service, a backup that outlives deleting every connection,
// and the service stopped and started from the toolbar. The real service and front end in chromium,
// each journey from an empty state of its own (journeys.test.mjs holds the others).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { lookup } from 'node:dns/promises';
import net from 'node:net';
import { hostname } from 'node:os';
import path from 'node:path';
import { TURN_OFF, TURN_ON, waitFor } from './app_harness.mjs';
import {
  bytePeer, clickIn, fileDialog, fill, frame, freePort, journey, linkUp, listNames, listShows, openInfo,
  waitIncoming, serverXml, setBox, shows, virtualPorts,
} from './journey_support.mjs';

test('a mirror request sent to a second service is accepted there and joins the two', async (t) => {
  const tcpPort = await freePort();
  // The request goes to the mirror port both ends have by default (20560), free in this test's own
  // network: the other service listens there, and this pvx sends there.
  await journey({ env: { PVX_MIRROR_PORT: undefined } }, async (other) => {
    // The other machine asks its user about requests.
    await linkUp(other);
    await other.click('cmd_incoming');
    await shows(other, 'incoming');
    await clickIn(other, 'incoming', 'RadioGroup1_0');
    await journey({
      connections: [serverXml('Lab server', 'COM31', tcpPort, { virtual: true })],
      pvxEnv: { PVX_MIRROR_PORT: undefined },
    }, async (app) => {
      await openInfo(app, 'Lab server', 'COM31');
      await clickIn(app, 'info', 'mirror');
      await shows(app, 'mirror');
      await fill(app, 'mirror', 'remote_host', '127.0.0.1');
      await fill(app, 'mirror', 'id_19', 'COM32');
      await setBox(app, 'mirror', 'isVirtualPort', true);
      await clickIn(app, 'mirror', 'id_apply');

      const [row] = await waitIncoming(other, 1);
      await frame(other, 'incoming').evaluate((i) => document.getElementById(i).click(), row.id);
      await clickIn(other, 'incoming', 'id_4');
      await waitFor(async () => (await listNames(other)).length === 1, 'the accepted connection in the other list');
      // The counterpart calls this machine by its host name. Where that name leads off loopback, the
      // other user points it at 127.0.0.1 in its editor, so that the bytes are tried on every machine.
      const [accepted] = await listNames(other);
      await openInfo(other, accepted, 'COM32');
      await clickIn(other, 'info', 'id_3');
      await shows(other, 'client');
      await waitFor(async () => (await frame(other, 'client').inputValue('#connectionName')) === accepted &&
        (await frame(other, 'client').inputValue('#port_id_0')) === String(tcpPort), 'the editor filled with the accepted connection')
        .catch(async (e) => { throw new Error(`${e.message}: ${await frame(other, 'client').inputValue('#host_id_0')}:${await frame(other, 'client').inputValue('#port_id_0')}`); });
      assert.equal(await frame(other, 'client').inputValue('#host_id_0'), hostname());
      const { address } = await lookup(hostname()).catch(() => ({ address: 'no address' }));
      if (!/^127\.|^::1$/.test(address)) {
        t.diagnostic(`${hostname()} is ${address}, not loopback: the counterpart is pointed at 127.0.0.1`);
        await fill(other, 'client', 'host_id_0', '127.0.0.1');
        await clickIn(other, 'client', 'id_apply');
        await listShows(other, [accepted], 'the counterpart kept under its name');
      }
      const bytes = await bytePeer(app, `tty:${path.join(app.env.PVX_VPORT_DIR, 'COM31')}`,
        `tty:${path.join(other.env.PVX_VPORT_DIR, 'COM32')}`);
      assert.equal(await bytes.pass('mirrored'), true);
    });
  });
});

test('a backup survives deleting every connection and restores them all', async () => {
  const ports = [await freePort(), await freePort()];
  await journey({
    connections: [serverXml('North', 'COM41', ports[0], { virtual: true }), serverXml('South', 'COM42', ports[1], { virtual: true })],
  }, async (app) => {
    await listShows(app, ['North', 'South'], 'both connections listed');
    const backup = path.join(app.scratch, 'before-cleanup');
    await app.click('cmd_backup', 'cmd_backup_menu');
    await fileDialog(app, backup);
    await waitFor(() => existsSync(backup + '.xml'), 'the backup file');
    assert.equal((await app.messageBox()).text, `2 connections were saved to the backup.\n${backup}.xml`);
    await app.answer('ok');

    await clickIn(app, 'list', 'id_delete');
    assert.equal((await app.messageBox()).text, 'Are you sure you want to delete all connections?');
    await app.answer('yes');
    await listShows(app, [], 'an empty list');
    await waitFor(() => virtualPorts(app).length === 0, 'the virtual ports gone');

    await app.click('cmd_restore', 'cmd_backup_menu');
    await app.messageBox();
    await app.answer('yes');
    await fileDialog(app, backup + '.xml');
    await waitFor(async () => /connections were restored/.test((await app.messageBox()).text), 'the summary');
    assert.equal((await app.messageBox()).text, '2 of 2 connections were restored.');
    await app.answer('ok');
    await listShows(app, ['North', 'South'], 'both connections back');
    await waitFor(() => JSON.stringify(virtualPorts(app)) === '["COM41","COM42"]', 'their virtual ports back');
  });
});

test('the service stopped and started from the toolbar, and the pages follow', async () => {
  const tcpPort = await freePort();
  const accepts = () => new Promise((resolve) => {
    const s = net.createConnection(tcpPort, '127.0.0.1', () => { s.destroy(); resolve(true); });
    s.on('error', () => resolve(false));
  });
  await journey({ connections: [serverXml('Gate', 'COM51', tcpPort, { virtual: true })] }, async (app) => {
    await listShows(app, ['Gate'], 'the connection listed');
    await waitFor(async () => (await app.toolText('cmd_service')) === TURN_OFF, 'the Turn Off caption');
    assert.equal(await accepts(), true);

    await app.click('cmd_service');
    await waitFor(async () => (await app.toolText('cmd_service')) === TURN_ON, 'the Turn On caption');
    await shows(app, 'chooser');
    await listShows(app, [], 'the list emptied');
    await waitFor(async () => await app.page.isDisabled('#cmd_new'), 'new connections refused');
    await waitFor(async () => !(await accepts()), 'the connection\'s port closed');

    await waitFor(async () => !(await app.page.isDisabled('#cmd_service')), 'the toggle enabled again');
    await app.click('cmd_service');
    await waitFor(async () => (await app.toolText('cmd_service')) === TURN_OFF, 'the Turn Off caption again');
    await listShows(app, ['Gate'], 'the connection listed again');
    await linkUp(app);
    await waitFor(accepts, 'the connection serving again');
  });
});
