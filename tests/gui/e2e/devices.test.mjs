// Serial adapters that come and go while the front end runs, as a user meets them: the real service
// and front end, ptys linked into the device folder after the start as the adapters, and a byte
// peer on the network side.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { waitFor } from './app_harness.mjs';
import {
  bytePeer, choose, clickIn, editorReady, fill, frame, freePort, journey, linkUp, ptyPort, shows, type,
} from './journey_support.mjs';

test('adapters plugged in after the front end started are offered on the next opening, and picked or typed become real-port connections', async () => {
  const [pickedPort, typedPort] = [await freePort(), await freePort()];
  await journey((own) => ({ env: { PVX_DEV_DIR: path.join(own.scratch, 'dev') } }), async (app) => {
    await linkUp(app);
    const offered = () => frame(app, 'server').evaluate(() =>
      Array.from(document.getElementById('id_19').closest('.jNiceSelectWrapper').querySelectorAll('.jNiceSelectList a'))
        .filter((a) => a.classList.contains('port_real')).map((a) => a.getAttribute('value')));
    const openServer = async () => {
      await frame(app, 'server').evaluate(() => { document.getElementById('connectionName').value = ''; });
      await app.click('cmd_new_server', 'cmd_new');
      await shows(app, 'server');
      await editorReady(app, 'server');
    };
    const created = async (name, port, tcpPort) => {
      await waitFor(() => frame(app, 'server').evaluate(() => !document.getElementById('isVirtualPort').checked), `${port} as a real port`);
      await fill(app, 'server', 'tcpPort', String(tcpPort));
      await clickIn(app, 'server', 'id_apply');
      const item = () => frame(app, 'list').textContent('#list_of_');
      await waitFor(async () => new RegExp(`${port} \\[Real\\][\\s\\S]*, ${tcpPort}, Listening`).test(await item()), `${name} on the real ${port}`)
        .catch(async (e) => { throw new Error(`${e.message}: ${(await item()).replace(/\s+/g, ' ')}`); });
      assert.equal(existsSync(path.join(app.env.PVX_VPORT_DIR, port)), false, 'no virtual port of that name');
    };
    await openServer();
    assert.equal((await offered()).includes('ttyUSB0'), false, 'no adapter yet');

    // Plugged in while the editor stood open: the next opening offers it, and the user picks it.
    const usb = await ptyPort(app, app.env.PVX_DEV_DIR, 'ttyUSB0');
    await openServer();
    await waitFor(async () => (await offered()).includes('ttyUSB0'), 'ttyUSB0 offered as a real port');
    await choose(app, 'server', 'id_19', 'ttyUSB0');
    await waitFor(async () => (await frame(app, 'server').inputValue('#connectionName')) === 'Server ttyUSB0', 'the name following the port')
      .catch(async (e) => { throw new Error(`${e.message}: ${await frame(app, 'server').inputValue('#connectionName')} / ${await frame(app, 'server').inputValue('#id_19')}`); });
    await created('Server ttyUSB0', 'ttyUSB0', pickedPort);
    const bytes = await bytePeer(app, `tty:${usb.peer}`, `tcp:${pickedPort}`);
    assert.equal(await bytes.pass('picked'), true);

    // Plugged in while the editor stands open, and typed in without opening it again.
    await openServer();
    await ptyPort(app, app.env.PVX_DEV_DIR, 'ttyACM0');
    await type(app, 'server', 'id_19', 'ttyACM0');
    await created('Server ttyACM0', 'ttyACM0', typedPort);
  });
});
