// The window shows what the service does, whatever the user did before: the activity log opened
// again draws the lines written while it was closed; a UDP connection made in its editor shows its
// state and port as the service reports them, and after an edit of its port the new one; a server's
// figures after an edit are those the service counts anew.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import net from 'node:net';
import { waitFor } from './app_harness.mjs';
import { editorReady, fill, frame, freePort, listShows, meterApp, openInfo, setBox, shows } from './journey_support.mjs';

// How soon the list must follow what the service reports.
const FOLLOW_MS = 8000;
const ROW = 16;  // a log row's height, as log.css sets it

let app;
let tcpPort;
const sockets = [];
before(async () => {
  tcpPort = await freePort();
  app = await meterApp(tcpPort);
});
after(async () => {
  for (const s of sockets) s.destroy ? s.destroy() : s.close();
  await app?.stop();
});

// A TCP client of Meter; resolves once connected with the socket and `ended`, a promise of its close.
function connectClient() {
  return new Promise((resolve, reject) => {
    const socket = net.createConnection(tcpPort, '127.0.0.1', () => resolve({ socket, ended }));
    const ended = new Promise((r) => socket.on('close', r));
    socket.on('error', reject);
    sockets.push(socket);
  });
}

// ---- the activity log

const logFrame = () => app.page.frame({ name: 'log' });
const logShown = () => app.page.isVisible('#frame-log');
async function openLog() {
  await app.click('cmd_log');
  await waitFor(logShown, 'the activity-log panel');
  await waitFor(() => logFrame()?.evaluate(() => document.readyState === 'complete' &&
    typeof window.logLines === 'function').catch(() => false), 'the activity-log document loaded');
}
// Every line the panel holds.
const storeLines = async () => JSON.parse(await logFrame().evaluate(() => window.logLines()));
// The rows the panel draws wholly in sight, top to bottom, and how many fit.
const rowsInSight = () => logFrame().evaluate((row) => new Promise((r) => requestAnimationFrame(() => {
  const list = document.getElementById('log_list').getBoundingClientRect();
  const shown = [...document.querySelectorAll('.log-line')].filter((e) => {
    const b = e.getBoundingClientRect();
    return b.height > 0 && b.top >= list.top && b.bottom <= list.bottom;
  }).sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top).map((e) => e.textContent);
  r({ shown, fit: Math.floor(document.getElementById('log_list').clientHeight / row) });
})), ROW);

// A client of Meter comes and goes; resolves with the store's lines written meanwhile (at least
// one for its coming and one for its going), read from the service's log through the panel's store.
async function clientComesAndGoes() {
  const before = (await storeLines()).length;
  const { socket, ended } = await connectClient();
  await waitFor(async () => /Active connections:\s+1 \/ 3/.test(await frame(app, 'list').evaluate(() =>
    document.querySelector('[id$="_active_conns"]').textContent)), 'the client counted');
  socket.end();
  await ended;
  await waitFor(async () => /Active connections:\s+0 \/ 3/.test(await frame(app, 'list').evaluate(() =>
    document.querySelector('[id$="_active_conns"]').textContent)), 'the client gone');
  return waitFor(async () => {
    const now = (await storeLines()).slice(before);
    return now.filter((l) => l.includes('127.0.0.1')).length >= 2 ? now : null;
  }, 'the lines of the client\'s coming and going');
}

test('the activity log opened again draws the lines of two clients that came and went, without a click', async (t) => {
  await openLog();
  const first = await clientComesAndGoes();
  await logFrame().click('#log_close');
  await waitFor(async () => !(await logShown()), 'the panel closed');
  // The panel keeps taking lines while it is closed.
  const second = await clientComesAndGoes();
  t.diagnostic(`lines: ${JSON.stringify([...first, ...second])}`);

  await app.click('cmd_log');
  await waitFor(logShown, 'the panel open again');
  let seen = null;
  try {
    await waitFor(async () => {
      const all = await storeLines();
      seen = await rowsInSight();
      const want = all.slice(-Math.min(all.length, seen.fit));
      return seen.fit >= 4 && JSON.stringify(seen.shown) === JSON.stringify(want);
    }, 'every row that fits drawn, the newest in sight', FOLLOW_MS);
  } catch (e) {
    e.message += ` (in sight: ${JSON.stringify(seen)})`;
    throw e;
  }
  for (const line of [...first, ...second].filter((l) => l.includes('127.0.0.1'))) {
    assert.ok(seen.shown.includes(line), `${line} in sight`);
  }
});

// ---- the connection list

// The list's protocol line of the connection named `name` ('' while it is not listed).
const protocolLine = (name) => frame(app, 'list').evaluate((n) => {
  const item = [...document.querySelectorAll('#list_of_ .con_item')].find((i) =>
    i.querySelector('.con_item_title .con_param_click').textContent.trim() === n);
  const line = item && document.getElementById(`${item.id}_protocoltype`);
  return line ? line.textContent.replace(/\s+/g, ' ').trim() : '';
}, name);
async function lineSays(name, want, what) {
  let now = '';
  try {
    await waitFor(async () => (now = await protocolLine(name)) === want, what, FOLLOW_MS);
  } catch (e) {
    e.message += ` (the line says "${now}")`;
    throw e;
  }
}

// Opens the editor `key` of the connection `name` (on the port `com`) from its information page and
// waits until the program has filled it in anew: what is typed before would be overwritten.
async function editFromInfo(key, name, com) {
  await openInfo(app, name, com);
  await frame(app, key).evaluate(() => {
    document.getElementById('connectionName').value = '';
    document.getElementById('change_status').textContent = 'stale';
  });
  await frame(app, 'info').click('#id_3');
  await shows(app, key);
  await waitFor(async () => (await app.page.getAttribute(`#frame-${key}`, 'aria-busy')) !== 'true' &&
    frame(app, key).evaluate((n) => document.getElementById('connectionName').value === n &&
      document.getElementById('change_status').textContent === '0', name), `the editor of ${name} filled in`);
}

// Datagrams sent to `port` every 100 ms until stopped, as a peer that keeps talking.
function keepSending(port) {
  const peer = dgram.createSocket('udp4');
  sockets.push(peer);
  const timer = setInterval(() => peer.send('datagram', port, '127.0.0.1'), 100);
  return () => clearInterval(timer);
}

test('a UDP connection made in its editor shows its state and port, and the new port after an edit', async () => {
  const income = await freePort();
  const remote = await freePort();
  await app.click('cmd_new_udp', 'cmd_new');
  await shows(app, 'udp');
  await editorReady(app, 'udp');
  await fill(app, 'udp', 'connectionName', 'Datagrams');
  await fill(app, 'udp', 'host_id_0', '127.0.0.1');
  await fill(app, 'udp', 'port_id_0', String(remote));
  // Ticked, the box has the program propose the first host's port to receive on.
  await setBox(app, 'udp', 'use_another_port', true);
  await waitFor(async () => (await frame(app, 'udp').inputValue('#udp_income_port')) === String(remote),
    'the first host\'s port proposed');
  await fill(app, 'udp', 'udp_income_port', String(income));
  await frame(app, 'udp').focus('#connectionName');
  await app.page.keyboard.press('Enter');
  await listShows(app, ['Meter', 'Datagrams'], 'the UDP connection listed');
  const stop = keepSending(income);
  try {
    await lineSays('Datagrams', `UDP RAW, Listening, ${income}`, 'the UDP connection listening on its port');

    const moved = await freePort();
    await editFromInfo('udp', 'Datagrams', 'COM');
    assert.equal(await frame(app, 'udp').inputValue('#udp_income_port'), String(income));
    assert.equal(await frame(app, 'udp').inputValue('#port_id_0'), String(remote));
    await fill(app, 'udp', 'udp_income_port', String(moved));
    await frame(app, 'udp').focus('#udp_income_port');
    await app.page.keyboard.press('Enter');
    await lineSays('Datagrams', `UDP RAW, Listening, ${moved}`, 'the line after the edit of the port');
  } finally {
    stop();
  }
});

test('a server\'s figures after an edit of its port are those the service counts anew', async () => {
  const { socket, ended } = await connectClient();
  socket.write('21 bytes to the port.');
  const trafficLine = () => frame(app, 'list').evaluate(() => {
    const item = [...document.querySelectorAll('#list_of_ .con_item')].find((i) =>
      i.querySelector('.con_item_title .con_param_click').textContent.trim() === 'Meter');
    return document.getElementById(`${item.id}_sent`).textContent.replace(/\s+/g, ' ').trim();
  });
  await waitFor(async () => (await trafficLine()) === 'Sent: 0 B / Received: 21 B', 'the bytes counted');

  const moved = await freePort();
  await editFromInfo('server', 'Meter', 'COM3');
  assert.equal(await frame(app, 'server').inputValue('#tcpPort'), String(tcpPort));
  await fill(app, 'server', 'tcpPort', String(moved));
  await frame(app, 'server').focus('#tcpPort');
  await app.page.keyboard.press('Enter');
  await lineSays('Meter', `RAW, Server, ${moved}, Listening`, 'the server on its new port');
  await ended;  // the service made the connection anew: its client went
  let now = '';
  await waitFor(async () => (now = await trafficLine()) === 'Sent: 0 B / Received: 0 B', 'the counters of the service',
    FOLLOW_MS).catch((e) => { e.message += ` (the line says "${now}")`; throw e; });
});
