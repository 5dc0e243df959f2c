// Helpers of the journeys and the screenshots: the whole program from an empty state with the
// programs beside it (a byte peer, socat pty pairs, a proxy), and the user's gestures on its pages.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import net from 'node:net';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { startApp, startPvx, waitFor, WAIT_MS } from './app_harness.mjs';
import { freePort } from './held_port.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));

export { freePort };

// A program beside the journey (`app` or the journey's own {helpers}); its output is kept in `out`,
// and it is ended with the journey.
export function helper(app, program, args) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  const run = { child, out: '' };
  child.stdout.on('data', (d) => { run.out += d; });
  child.stderr.on('data', (d) => { run.out += d; });
  run.exited = new Promise((resolve) => child.on('exit', resolve));
  app.helpers.push(run);
  return run;
}

// The byte peer (byte_peer.py) on two ends; pass(tag) resolves true when the tag went both ways.
export async function bytePeer(app, a, b) {
  const run = helper(app, '/usr/bin/python3', [path.join(HERE, 'byte_peer.py'), a, b, String(WAIT_MS / 1000)]);
  const lines = readline.createInterface({ input: run.child.stdout });
  const queue = [];
  const waiting = [];
  lines.on('line', (l) => (waiting.length ? waiting.shift()(l) : queue.push(l)));
  run.exited.then(() => { while (waiting.length) waiting.shift()(null); });
  const next = () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => waiting.push(r)));
  assert.equal(await next(), 'ready', run.out);
  return {
    async pass(tag) { run.child.stdin.write(`pass ${tag}\n`); return (await next()) === 'ok'; },
    async speed(tty) { run.child.stdin.write(`speed ${tty}\n`); return Number(await next()); },
  };
}

// A pty pair made by socat: `<devDir>/<name>` is the serial port the service opens, `peer` its cable
// end. `app` may be the journey's own {scratch, helpers}.
export async function ptyPort(app, devDir, name) {
  mkdirSync(devDir, { recursive: true });
  const port = path.join(devDir, name);
  const peer = path.join(app.scratch, `${name}-peer`);
  helper(app, 'socat', [`pty,raw,echo=0,link=${port}`, `pty,raw,echo=0,link=${peer}`]);
  await waitFor(() => existsSync(port) && existsSync(peer), 'the pty pair');
  return { port, peer };
}

// The whole program from an empty state; ended with everything it started, whatever happens.
// `options` may be a function of the journey's scratch folder and helper list ({scratch, helpers},
// e.g. for a pty pair made in beforePvx, which pvx must find when it starts).
export async function journey(options, body) {
  const own = { scratch: mkdtempSync(path.join(tmpdir(), 'pvx-journey-')), helpers: [] };
  let app = null;
  try {
    app = await startApp(typeof options === 'function' ? options(own) : options);
    Object.assign(app, own);
    await app.waitStarted();
    await body(app);
  } finally {
    for (const h of own.helpers) h.child.kill('SIGTERM');
    await Promise.all(own.helpers.map((h) => h.exited));
    await app?.stop();
    rmSync(own.scratch, { recursive: true, force: true });
  }
}

export const frame = (app, key) => app.page.frame({ name: key });
// A click as the user makes it: the page's own handlers and the report to the program both run.
export const clickIn = (app, key, id) => frame(app, key).evaluate((i) => document.getElementById(i).click(), id);
export const fill = (app, key, id, text) => frame(app, key).fill(`#${id}`, text);
// Types into a field key by key (the COM-port field reacts to keys, not to a pasted value).
export async function type(app, key, id, text) {
  await frame(app, key).fill(`#${id}`, '');
  await frame(app, key).locator(`#${id}`).pressSequentially(text);
}
export const linkUp = (app) => waitFor(async () => !(await app.page.isDisabled('#cmd_new')), 'the link to the service');
export const listNames = (app) => frame(app, 'list').evaluate(() =>
  [...document.querySelectorAll('#list_of_ .con_item_title')].map((e) => e.textContent.trim()));
export const listShows = (app, names, what) => waitFor(async () =>
  JSON.stringify((await listNames(app)).sort()) === JSON.stringify([...names].sort()), what);
export const shows = (app, key) => waitFor(() => app.frameVisible(key), `the ${key} page`);
// Where the focus is: "frame#id" inside a page frame, "shell#id" in the window's own part (the
// element's tag in place of its id when it has none).
export const focusAt = (app) => app.page.evaluate(() => {
  let el = document.activeElement;
  let where = 'shell';
  while (el && el.tagName === 'IFRAME') {
    where = el.name;
    el = el.contentDocument.activeElement;
  }
  return `${where}#${el && el.id ? el.id : el ? el.tagName.toLowerCase() : ''}`;
});

// Waits until the focus is on `want` (as focusAt names it); the error says where it is instead.
export async function focusIs(app, want, what) {
  try {
    await waitFor(async () => (await focusAt(app)) === want, `${what}: the focus on ${want}`);
  } catch (e) {
    e.message += ` (it is on ${await focusAt(app)})`;
    throw e;
  }
}

// The whole program with one server, "Meter" on the virtual port COM3 listening on `tcpPort` (a
// free one when not given), started, linked and listed; ended again when that fails.
export async function meterApp(tcpPort) {
  const app = await startApp({ connections: [serverXml('Meter', 'COM3', tcpPort ?? await freePort(), { virtual: true })] });
  try {
    await app.waitStarted();
    await linkUp(app);
    await listShows(app, ['Meter'], 'the connection');
  } catch (e) {
    await app.stop();
    throw e;
  }
  return app;
}

// Waits until a new connection's editor has written its proposals (a name and a port), as the user
// sees them before typing over them: the shell marks a page busy while the program fills it in.
export const editorReady = (app, key) => waitFor(async () =>
  (await app.page.getAttribute(`#frame-${key}`, 'aria-busy')) !== 'true' && frame(app, key).evaluate(() =>
    document.getElementById('connectionName').value !== '' && document.getElementById('id_19').value !== ''),
`the ${key} editor's proposals`);

// Sets a styled check box to `on` by clicking it when it differs.
export async function setBox(app, key, id, on) {
  const now = await frame(app, key).evaluate((i) => document.getElementById(i).checked, id);
  if (now !== on) await clickIn(app, key, id);
}

// Chooses the option of a styled list by its value, as the user does: open the list, click the item.
export async function choose(app, key, id, value) {
  const f = frame(app, key);
  await f.evaluate((i) => document.getElementById(i).closest('.jNiceSelectWrapper').querySelector('.jNiceSelectOpen').click(), id);
  await f.evaluate(([i, v]) => document.getElementById(i).closest('.jNiceSelectWrapper')
    .querySelector(`.jNiceSelectList a[value="${v}"]`).click(), [id, String(value)]);
}

// Opens the information page of the listed connection named `name` on the serial port `com`.
export async function openInfo(app, name, com) {
  await waitFor(() => frame(app, 'list').evaluate((n) => {
    const title = [...document.querySelectorAll('#list_of_ .con_item_title .con_param_click')].find((e) => e.textContent.trim() === n);
    if (title) title.click();
    return !!title;
  }, name), `${name} in the list`);
  await shows(app, 'info');
  await waitFor(async () => (await frame(app, 'info').textContent('#comm_name')).includes(com), `the information of ${name}`);
}

// Opens the advanced settings of an editor and their section whose title holds `title`, as the user does.
export async function unfold(app, key, title) {
  await frame(app, key).evaluate((t) => {
    if (!document.getElementById('as_items').classList.contains('open')) document.getElementById('id_3').click();
    const head = [...document.querySelectorAll('.as_item_title')].find((e) => e.textContent.includes(t));
    if (!head.classList.contains('as_item_open')) head.click();
  }, title);
}

// Ends pvx and starts it again on the same service, in a new tab: the user's next start.
export async function reopen(app) {
  app.pvx.child.kill('SIGTERM');
  await app.pvx.exited;
  app.pvx = startPvx(app.env);
  const url = await app.pvx.url;
  await app.page.close();
  app.page = await app.browser.newPage();
  await app.page.goto(url);
  await app.waitStarted();
}

export async function fileDialog(app, filePath) {
  await app.page.waitForSelector('#shell_filedlg', { state: 'visible' });
  await app.page.fill('#shell_filedlg_path', filePath);
  await app.page.click('#shell_filedlg_ok');
  await app.page.waitForSelector('#shell_filedlg', { state: 'hidden' });
}

export function serverXml(name, com, tcpPort, { virtual = false, baud = 9600 } = {}) {
  return '<proto version="6.0"><operation type="ADD"><connection><type>SERVER</type>' +
    `<name>${name}</name><port><name>${com}</name>${virtual ? '<type>Virtual</type>' : ''}` +
    `<settings>${baud},N,8,1</settings></port><protocol><type>RAW</type><maxconnections value="3" /></protocol>` +
    `<network><incomeport port="${tcpPort}" /></network></connection></operation></proto>`;
}

// The virtual ports the service has made (none while its folder does not exist yet).
export const virtualPorts = (app) => (existsSync(app.env.PVX_VPORT_DIR) ? readdirSync(app.env.PVX_VPORT_DIR) : [])
  .filter((n) => /^COM\d+$/.test(n)).sort();

// The requests the incoming page lists ({id, port}, answered rows left out).
export const incomingRows = (app) => frame(app, 'incoming').evaluate(() =>
  [...document.querySelectorAll('#IncomigRequests table.param_table tbody tr')]
    .filter((r) => !r.classList.contains('hide')).map((r) => ({ id: r.id, port: r.children[1].textContent })));

// Shows the incoming page afresh until it lists `count` requests. Each visit rebuilds the table;
// the rows are read only once pvx has rebuilt it (a later rebuild keeps the chosen request).
export async function waitIncoming(app, count) {
  const table = () => frame(app, 'incoming').evaluate(() => {
    const t = document.querySelector('#IncomigRequests table');
    return t ? !t.dataset.seen : false;
  });
  return waitFor(async () => {
    await frame(app, 'incoming').evaluate(() => {
      const t = document.querySelector('#IncomigRequests table');
      if (t) t.dataset.seen = '1';
    });
    await app.click('cmd_incoming');
    await waitFor(table, 'the incoming page rebuilt');
    const now = await incomingRows(app);
    return now.length === count ? now : null;
  }, `${count} incoming requests`);
}

// Sends the service of `app` a mirror request for a server on its virtual port `com`, listening on
// `tcpPort`, as another machine's front end does; resolves once the request has gone.
export function sendMirror(app, com, tcpPort) {
  const xml = '<proto version="6.0"><operation type="MIRROR"><connection><type>SERVER</type><name>mirrored</name>' +
    `<network><incomeport port="${tcpPort}"/></network><port><name>${com}</name><type>Virtual</type></port></connection></operation></proto>`;
  return new Promise((resolve, reject) => {
    const s = net.createConnection(Number(app.env.PVX_MIRROR_PORT), '127.0.0.1', () => s.end(xml));
    s.on('close', resolve);
    s.on('error', reject);
  });
}

// Opens the advanced settings of the editor `key` and every section in them.
export const unfoldAll = (app, key) => frame(app, key).evaluate(() => {
  if (!document.getElementById('as_items').classList.contains('open')) document.getElementById('id_3').click();
  for (const t of document.querySelectorAll('.as_item_title')) if (!t.classList.contains('as_item_open')) t.click();
});

// Shows the incoming requests page set to ask the user, with one request waiting (a server on the
// virtual port `com`); returns its row ({id, port}).
export async function oneWaitingRequest(app, com) {
  await app.click('cmd_incoming');
  await shows(app, 'incoming');
  await frame(app, 'incoming').click('#RadioGroup1_0');
  await sendMirror(app, com, await freePort());
  const [row] = await waitIncoming(app, 1);
  return row;
}
