// Pictures of the main pages for the README, taken from the real program in a window of the size pvx
// opens: the connection list, the server editor and the information page of a connection that has
// carried bytes.
// node tests/gui/e2e/screenshots.mjs [folder] (default docs/images); PVX_BIN_DIR names the programs.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { waitFor } from './app_harness.mjs';
import { bytePeer, clickIn, frame, freePort, journey, listShows, openInfo, serverXml, shows } from './journey_support.mjs';

const out = path.resolve(process.argv[2] || 'docs/images');
mkdirSync(out, { recursive: true });

const clientXml = (name, com, host, port) => '<proto version="6.0"><operation type="ADD"><connection><type>CLIENT</type>' +
  `<name>${name}</name><port><name>${com}</name><type>Virtual</type><settings>115200,N,8,1</settings></port>` +
  `<protocol><type>RAW</type></protocol><network><host name="${host}" port="${port}" /></network></connection></operation></proto>`;

const meterPort = await freePort();
await journey({
  connections: [
    serverXml('Bench meter', 'COM3', meterPort, { virtual: true, baud: 19200 }),
    clientXml('Bench meter reader', 'COM4', '127.0.0.1', meterPort),
    serverXml('Weather station', 'COM5', await freePort(), { virtual: true, baud: 4800 }),
  ],
}, async (app) => {
  await listShows(app, ['Bench meter', 'Bench meter reader', 'Weather station'], 'the three connections');
  // Some traffic, so that the pages show counters that moved.
  const bytes = await bytePeer(app, `tty:${path.join(app.env.PVX_VPORT_DIR, 'COM3')}`,
    `tty:${path.join(app.env.PVX_VPORT_DIR, 'COM4')}`);
  if (!(await bytes.pass('hello-from-the-bench'))) throw new Error('no bytes through the pair');
  await waitFor(async () => /Connected/.test(await frame(app, 'list').textContent('#list_of_')), 'the pair connected');
  await app.page.screenshot({ path: path.join(out, 'list.png') });

  await openInfo(app, 'Bench meter', 'COM3');
  await waitFor(async () => !/^0 B/.test((await frame(app, 'info').textContent('#sent_bytes')).trim()), 'bytes counted');
  await app.page.screenshot({ path: path.join(out, 'info.png') });

  await clickIn(app, 'info', 'id_3');
  await shows(app, 'server');
  await waitFor(async () => (await frame(app, 'server').inputValue('#connectionName')) === 'Bench meter', 'the editor filled');
  await waitFor(async () => /^Edit/.test(await frame(app, 'server').textContent('#label_conn')), 'the editor\'s title');
  await app.page.screenshot({ path: path.join(out, 'editor.png') });
});
process.stdout.write(`screenshots in ${out}\n`);
