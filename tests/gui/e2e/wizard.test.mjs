// The welcome page, the chooser's test pair and the incoming mirror requests against the real
// service: the option round trip, two connections on virtual ports that carry bytes between them,
// and requests sent to the service's mirror port that the page accepts, declines and edits.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startApp, waitFor, WAIT_MS } from './app_harness.mjs';
import { freePort } from './held_port.mjs';
import { incomingRows, waitIncoming } from './journey_support.mjs';

let app;
before(async () => {
  app = await startApp();
  await app.waitStarted();
  await waitFor(async () => !(await app.page.isDisabled('#cmd_new')), 'the link to the service');
});
after(async () => { await app?.stop(); });

// The virtual ports' links (the folder appears with the first one).
const vports = () => { try { return readdirSync(app.env.PVX_VPORT_DIR).filter((n) => /^COM\d+$/.test(n)); } catch { return []; } };
const frame = (key) => app.page.frame({ name: key });
// A click as the user makes it (the page's own handlers and the bridge's report both run).
const clickIn = (key, id) => frame(key).evaluate((i) => document.getElementById(i).click(), id);

// Writes on one port until the bytes come out of the other, both ways; pyserial opens the ports raw.
const PASS_BYTES = `
import serial, sys, time
a, b, deadline = sys.argv[1], sys.argv[2], time.monotonic() + float(sys.argv[3])
def through(src, dst, data):
    while time.monotonic() < deadline:
        src.write(data); src.flush()
        got = dst.read(len(data) * 4)
        if data in got:
            return True
    return False
with serial.Serial(a, timeout=0.3) as pa, serial.Serial(b, timeout=0.3) as pb:
    sys.exit(0 if through(pa, pb, b"ping-a") and through(pb, pa, b"ping-b") else 1)
`;

test('the welcome option is stored at once and shown again after every visit', async () => {
  assert.equal(await app.frameVisible('welcome'), true);
  const box = () => frame('welcome').evaluate(() => document.getElementById('show_again').checked);
  const forget = (state) => frame('welcome').evaluate((s) => { document.getElementById('show_again').checked = s; }, state);
  // The option as the program stored it: a ticked box stores 0, a cleared one 1.
  const stored = () => {
    try { return readFileSync(path.join(app.env.PVX_USER_DIR, 'show-first-launch.val'), 'utf8').trim(); } catch { return ''; }
  };
  for (const want of [true, false]) {
    await clickIn('welcome', 'show_again');
    assert.equal(await box(), want);
    await waitFor(() => stored() === `dword\n${want ? 0 : 1}`, `the option stored for ${want}`);
    // The document forgets; the next visit shows what was stored.
    await forget(!want);
    await app.click('cmd_new');
    await waitFor(() => app.frameVisible('chooser'), 'the chooser');
    await app.click('cmd_home');
    await waitFor(async () => (await app.frameVisible('welcome')) && (await box()) === want, `the box ${want}`);
  }
  await clickIn('welcome', 'id_12');
  await waitFor(() => app.frameVisible('chooser'), 'the chooser after skip');
});

test('the test pair joins two virtual ports on this machine', async () => {
  await waitFor(() => frame('chooser').evaluate(() => document.getElementById('global_table').className === ''),
    'the choices enabled');
  await clickIn('chooser', 'test_conn');
  const ports = await waitFor(() => {
    const names = vports();
    return names.length === 2 ? names : null;
  }, 'two virtual ports');
  const run = spawnSync('/usr/bin/python3', ['-c', PASS_BYTES, ...ports.map((p) => path.join(app.env.PVX_VPORT_DIR, p)),
    String(WAIT_MS / 1000)], { encoding: 'utf8', timeout: WAIT_MS + 5000 });
  assert.equal(run.status, 0, run.stderr);
});

// A server on a virtual port of this machine, listening on `port`.
function sendMirror(com, port, kind = 'SERVER') {
  const xml = `<proto version="6.0"><operation type="MIRROR"><connection><type>${kind}</type><name>mirrored</name>`
    + `<network><incomeport port="${port}"/></network><port><name>${com}</name><type>Virtual</type></port></connection></operation></proto>`;
  return new Promise((resolve, reject) => {
    const s = net.createConnection(Number(app.env.PVX_MIRROR_PORT), '127.0.0.1', () => s.end(xml));
    s.on('close', resolve);
    s.on('error', reject);
  });
}

const rows = () => incomingRows(app);

async function select(id) {
  await frame('incoming').evaluate((i) => document.getElementById(i).click(), id);
}

test('requests sent to the mirror port are listed, accepted, declined and edited', async () => {
  await app.click('cmd_incoming');
  await waitFor(() => app.frameVisible('incoming'), 'the incoming page');
  await clickIn('incoming', 'RadioGroup1_0');  // ask the user
  // The page reads the option back on every visit.
  await app.click('cmd_incoming');
  assert.equal(await frame('incoming').evaluate(() => document.getElementById('RadioGroup1_0').checked), true);

  await sendMirror('COM61', await freePort());
  await sendMirror('COM62', await freePort());
  await sendMirror('COM63', await freePort());
  const listed = await waitIncoming(app, 3);
  const byPort = Object.fromEntries(listed.map((r) => [r.port, r.id]));
  assert.deepEqual(Object.keys(byPort).sort(), ['COM61 [Virtual]', 'COM62 [Virtual]', 'COM63 [Virtual]']);

  await select(byPort['COM61 [Virtual]']);
  await clickIn('incoming', 'id_4');
  await waitFor(async () => (await rows()).length === 2, 'the accepted row hidden');
  await waitFor(() => vports().includes('COM61'), 'the accepted connection\'s port');

  await select(byPort['COM62 [Virtual]']);
  await clickIn('incoming', 'id_5');
  await waitFor(async () => (await rows()).length === 1, 'the declined row hidden');

  await select(byPort['COM63 [Virtual]']);
  await clickIn('incoming', 'id_6');
  await waitFor(() => app.frameVisible('server'), 'the server editor');
  // Each answer went to the service: nothing is pending any more.
  await waitIncoming(app, 0);
  assert.match(await frame('incoming').textContent('#IncomigRequests'), /No incoming connections/);
});

// A visit writes the table anew: the request the user chose before stays chosen, and a click made
// just as the table is written (a task of the page right after the program's) is not lost.
test('the chosen request stays chosen when the table is written anew', async () => {
  await sendMirror('COM64', await freePort());
  await sendMirror('COM65', await freePort());
  const byPort = Object.fromEntries((await waitIncoming(app, 2)).map((r) => [r.port, r.id]));
  const first = byPort['COM64 [Virtual]'];
  const second = byPort['COM65 [Virtual]'];
  const chosen = () => frame('incoming').evaluate(() => gettableselectrow('IncomigRequests') ?? '');
  const buttonsOn = () => frame('incoming').evaluate(() => ['id_4', 'id_5', 'id_6'].every((i) =>
    !document.getElementById(i).classList.contains('disable')));

  await select(first);
  await waitIncoming(app, 2);
  assert.equal(await chosen(), first, 'chosen before the visit');
  assert.equal(await buttonsOn(), true);

  await frame('incoming').evaluate((id) => {
    const holder = document.getElementById('IncomigRequests');
    const seen = new MutationObserver(() => {
      seen.disconnect();
      document.getElementById(id).click();
    });
    seen.observe(holder, { childList: true });
  }, second);
  await waitIncoming(app, 2);
  assert.equal(await chosen(), second, 'clicked as the table was written');

  // Both declined: they make no connection.
  for (const [id, left] of [[second, 1], [first, 0]]) {
    await select(id);
    await clickIn('incoming', 'id_5');
    await waitFor(async () => (await rows()).length === left, `${left} rows left`);
  }
  await waitIncoming(app, 0);
});

test('the service holds the test pair and the accepted request', async () => {
  // The control socket serves one client: pvx lets it go first.
  app.pvx.child.kill('SIGTERM');
  await app.pvx.exited;
  const names = await app.getList();
  assert.equal(names.filter((n) => /^Server COM\d+ Test$/.test(n)).length, 1, names.join());
  assert.equal(names.filter((n) => /^Client COM\d+ Test$/.test(n)).length, 1, names.join());
  assert.ok(names.includes('Server COM61 Mirrored'), names.join());
  // Declined and edited requests made nothing.
  assert.deepEqual(names.filter((n) => / Mirrored$/.test(n)), ['Server COM61 Mirrored']);
});
