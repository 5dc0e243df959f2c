// The activity-log panel and the configuration backup against the real service and front end:
// service lines reach the panel, Save As exports them, a backup restores the same connections and
// a cancelled restore changes nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { controlRequest, consoleTool, startApp, startPvx, waitFor } from './app_harness.mjs';
import { reach } from './reach.mjs';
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
  // The panel's frame shows at once; its document may still be loading.
  await waitFor(() => app.page.frame({ name: 'log' })?.evaluate(() => document.readyState === 'complete' &&
    typeof window.logLines === 'function').catch(() => false), 'the activity-log document loaded');
}
// Every line the panel holds (it draws only those in sight).
const lines = async () => JSON.parse(await app.page.frame({ name: 'log' }).evaluate(() => window.logLines()));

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

// A request the mirror listener cannot read: the service logs it. The listener may end such a
// sender with a reset once it has read what came.
async function pokeMirrorPort() {
  await new Promise((resolve, reject) => {
    const s = net.createConnection(Number(app.env.PVX_MIRROR_PORT), '127.0.0.1', () => s.end('<not a request/>'));
    s.on('close', resolve);
    s.on('error', (e) => (e.code === 'ECONNRESET' ? resolve() : reject(e)));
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

test('what the service writes while the panel is closed is there when it opens again', async () => {
  await openLog();
  const mirrorLines = async () => (await lines()).filter((l) => /mirror connection request from 127\.0\.0\.1/.test(l)).length;
  const before = await mirrorLines();
  await log().locator('#log_close').click();
  await waitFor(async () => !(await app.page.isVisible('#frame-log')), 'the panel closed');
  // The panel stays closed a while, as a user's does, and the service works meanwhile: two
  // requests, the second of which the listener takes only after it has logged the first.
  await new Promise((r) => setTimeout(r, 1000));
  await pokeMirrorPort();
  await pokeMirrorPort();
  await openLog();
  await waitFor(async () => (await mirrorLines()) >= before + 2, 'both lines written while the panel was closed');
});

test('a backup restores the same connections; a cancelled restore changes nothing', async () => {
  const before = await listWithPvxStopped();
  assert.equal(before.length, 3);

  await app.click('cmd_backup', 'cmd_backup_menu');
  const backup = path.join(app.root, 'pvx_config');
  await fileDialog(backup);
  await waitFor(() => existsSync(backup + '.xml'), 'the backup file');
  assert.equal((await app.messageBox()).text, `3 connections were saved to the backup.\n${backup}.xml`);
  await app.answer('ok');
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

// The panel's height and where the pages end, in window pixels.
async function panelAndPages() {
  const panel = await app.page.locator('#shell_log').boundingBox();
  const list = await app.page.locator('#frame-list').boundingBox();
  return { top: panel.y, height: panel.height, pagesEnd: list.y + list.height };
}

test('the splitter sets the panel\'s height by mouse and keys, and the pages above stay reachable', async () => {
  await openLog();
  await app.click('cmd_new');  // the chooser beside the list
  await waitFor(() => app.page.isVisible('#frame-list'), 'the list');
  const bar = await app.page.locator('#shell_log_splitter').boundingBox();
  const start = await panelAndPages();
  assert.equal(await app.page.getAttribute('#shell_log_splitter', 'role'), 'separator');

  // Dragged up by 120 pixels: the panel grows by as much and the pages are laid out above it.
  const x = bar.x + bar.width / 2;
  await app.page.mouse.move(x, bar.y + bar.height / 2);
  await app.page.mouse.down();
  for (let dy = 20; dy <= 120; dy += 20) await app.page.mouse.move(x, bar.y + bar.height / 2 - dy);
  await app.page.mouse.up();
  await waitFor(async () => {
    const now = await panelAndPages();
    return Math.abs(now.height - (start.height + 120)) <= 1 && now.pagesEnd <= now.top + 0.5;
  }, 'the panel 120 pixels higher and the pages above it');
  await reach(app, 'list', '#id_delete');

  // Dragged to the top of the window: the pages keep their room and their buttons stay in sight.
  const higher = await app.page.locator('#shell_log_splitter').boundingBox();
  await app.page.mouse.move(x, higher.y + 2);
  await app.page.mouse.down();
  await app.page.mouse.move(x, 1, { steps: 5 });
  await app.page.mouse.up();
  await waitFor(async () => { const now = await panelAndPages(); return now.pagesEnd <= now.top + 0.5; }, 'the pages laid out again');
  const top = await panelAndPages();
  assert.ok(top.top - (await app.page.locator('#shell_pages').boundingBox()).y >= 150, `the pages keep ${top.top} px`);
  await reach(app, 'list', '#id_delete');
  await reach(app, 'list', '#table_buttons .btn-main');

  // From the keyboard: each Down makes the panel 16 pixels lower.
  await app.page.focus('#shell_log_splitter');
  await app.page.keyboard.press('ArrowDown');
  await app.page.keyboard.press('ArrowDown');
  await waitFor(async () => Math.abs((await panelAndPages()).height - (top.height - 32)) <= 1, 'the panel 32 pixels lower');
});

test('50,000 lines are drawn as the few rows in sight, follow the end and reach the first line by keys', async () => {
  await openLog();
  const panel = app.page.frame({ name: 'log' });
  await panel.evaluate(() => {
    for (let batch = 0; batch < 50; batch++) {
      const texts = [];
      for (let i = 0; i < 1000; i++) texts.push(`line ${batch * 1000 + i} of the flood`);
      window.logAppend(JSON.stringify(texts), 'true');
    }
  });
  const rows = () => panel.evaluate(() => new Promise((r) => requestAnimationFrame(() => r({
    count: document.querySelectorAll('.log-line').length,
    shown: [...document.querySelectorAll('.log-line')].filter((e) => {
      const b = e.getBoundingClientRect();
      const l = document.getElementById('log_list').getBoundingClientRect();
      return b.top >= l.top && b.bottom <= l.bottom;
    }).map((e) => e.textContent),
    selected: [...document.querySelectorAll('.log-selected')].map((e) => e.textContent),
  }))));
  // The service may add lines of its own meanwhile: the newest line, whichever it is, is followed.
  let all, now;
  await waitFor(async () => {
    all = await lines();
    now = await rows();
    return now.selected[0] === all[all.length - 1] && now.shown[now.shown.length - 1] === all[all.length - 1];
  }, 'the newest line selected and in sight');
  assert.equal(all.length, 50000);
  assert.ok(all.includes('line 49999 of the flood'));
  assert.ok(now.count > 0 && now.count < 200, `${now.count} rows drawn`);

  // The service's own lines keep coming (its ports are missing): while the panel follows the end,
  // each one selects the newest line again. The user who reads old lines turns Autoscroll off.
  await log().locator('#log_list').click({ button: 'right' });
  await log().locator('#log_autoscroll').click();
  await waitFor(() => panel.evaluate(() => !document.getElementById('log_autoscroll').classList.contains('log-checked')),
    'Autoscroll off');
  await panel.focus('#log_list');
  // The store is full: a line that comes pushes the oldest out, and the selection with it when it
  // was that line. The line after the first is known by its text.
  const before = (await lines())[0];
  await app.page.keyboard.press('Home');
  await waitFor(async () => {
    all = await lines();
    now = await rows();
    return now.shown[0] === all[0] && (now.selected[0] === all[0] || (now.selected.length === 0 && all[0] !== before));
  }, 'the first line in sight and selected');
  assert.ok(now.count < 200, `${now.count} rows drawn`);
  const next = now.selected.length ? all[1] : all[0];
  await app.page.keyboard.press('ArrowDown');
  await waitFor(async () => (await rows()).selected[0] === next, `the line after it selected (${next})`)
    .catch(async (e) => { throw new Error(`${e.message}; selected ${JSON.stringify((await rows()).selected)}, first ${(await lines())[0]}`); });
});

