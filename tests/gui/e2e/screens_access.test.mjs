// Every screen of the program as a keyboard user and a screen reader meet it: with the window showing
// it, axe-core finds nothing critical or serious, and a walk with Tab through the whole window stops
// at every control the mouse can use and only at controls one can see. The screens: welcome, the
// chooser beside the list, the three editors new and editing (advanced sections open), the
// information page, the mirror request page, incoming requests with a request waiting, a message
// box, the file dialog, the about box and the activity log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startApp, waitFor } from './app_harness.mjs';
import { freePort } from './held_port.mjs';
import { editorReady, frame, linkUp, listShows, oneWaitingRequest, openInfo, serverXml, shows, unfoldAll } from './journey_support.mjs';
import { seriousFindings, tabWalk } from './keyboard_walk.mjs';

const clientXml = (name, com, port) => '<proto version="6.0"><operation type="ADD"><connection><type>CLIENT</type>' +
  `<name>${name}</name><port><name>${com}</name><type>Virtual</type></port><protocol><type>RAW</type></protocol>` +
  `<network><host name="127.0.0.1" port="${port}" /><host name="localhost" port="${port}" /></network></connection></operation></proto>`;
const udpXml = (name, com, port) => '<proto version="6.0"><operation type="ADD"><connection><type>UDP</type>' +
  `<name>${name}</name><port><name>${com}</name><type>Virtual</type></port>` +
  `<network><host name="127.0.0.1" port="${port}" /><incomeport port="${port}" /></network></connection></operation></proto>`;

let app;
before(async () => {
  const [p1, p2, p3] = [await freePort(), await freePort(), await freePort()];
  app = await startApp({
    connections: [serverXml('Meter', 'COM3', p1, { virtual: true }), clientXml('Reader', 'COM4', p2), udpXml('Beacon', 'COM5', p3)],
  });
  await app.waitStarted();
  await linkUp(app);
  await listShows(app, ['Meter', 'Reader', 'Beacon'], 'the three connections');
});
after(async () => { await app?.stop(); });

// The screen now shown passes axe-core and the Tab walk.
async function accessible(what) {
  assert.deepEqual(await seriousFindings(app.page), [], `axe-core on ${what}`);
  const walk = await tabWalk(app.page);
  assert.deepEqual(walk.missed, [], `controls of ${what} that Tab does not reach (stops: ${walk.stops.join(' | ')})`);
  assert.deepEqual(walk.unseen, [], `stops of ${what} that cannot be seen`);
}

test('welcome', async () => {
  await app.click('cmd_home');
  await shows(app, 'welcome');
  await accessible('the welcome page');
});

test('the chooser beside the list, and the toolbar', async () => {
  await app.click('cmd_new');
  await shows(app, 'chooser');
  await shows(app, 'list');
  await accessible('the chooser and the list');
});

for (const [key, tile] of [['server', 'server_conn'], ['client', 'client_conn'], ['udp', 'udp_conn']]) {
  test(`the new ${key} editor`, async () => {
    await app.click('cmd_new');
    await shows(app, 'chooser');
    await frame(app, 'chooser').click(`#${tile}`);
    await shows(app, key);
    await waitFor(() => frame(app, key).evaluate(() => document.getElementById('connectionName').value !== ''), 'the proposals');
    await unfoldAll(app, key);
    await accessible(`the new ${key} editor`);
  });
}

// Each styled list open in turn (the serial port, "Send port data to", the access lists, ...): the
// list box and its options are what assistive tools read then.
test('the new server editor with each of its styled lists open', async () => {
  await app.click('cmd_new');
  await shows(app, 'chooser');
  await frame(app, 'chooser').click('#server_conn');
  await shows(app, 'server');
  await editorReady(app, 'server');  // which lists are enabled follows the port it proposes
  await unfoldAll(app, 'server');
  await app.page.waitForFunction(() => !document.querySelector('[aria-busy="true"]'));
  const boxes = await frame(app, 'server').evaluate(() => [...document.querySelectorAll('.jNiceSelectWrapper:not(.jNiceSelectWrapperDisable) .jNiceSelectBox')]
    .filter((b) => b.getClientRects().length > 0).map((b) => b.id));
  assert.ok(boxes.length >= 5 && boxes.includes('id_19'), `the server editor's lists: ${boxes.join(', ')}`);
  for (const id of boxes) {
    await frame(app, 'server').focus(`#${id}`);
    await app.page.keyboard.press('Alt+ArrowDown');
    await waitFor(() => frame(app, 'server').evaluate((i) => document.getElementById(i).getAttribute('aria-expanded') === 'true', id), `the list ${id} open`);
    assert.deepEqual(await seriousFindings(app.page), [], `axe-core with the list ${id} open`);
    await app.page.keyboard.press('Alt+ArrowDown');
  }
});

for (const [key, name, com] of [['server', 'Meter', 'COM3'], ['client', 'Reader', 'COM4'], ['udp', 'Beacon', 'COM5']]) {
  test(`the ${key} editor editing ${name}, after its information page`, async () => {
    await openInfo(app, name, com);
    await accessible(`the information page of ${name}`);
    await frame(app, 'info').click('#id_3');
    await shows(app, key);
    await waitFor(() => frame(app, key).evaluate((n) => document.getElementById('connectionName').value === n, name), 'the editor filled');
    await unfoldAll(app, key);
    await accessible(`the ${key} editor editing ${name}`);
  });
}

test('the mirror request page', async () => {
  await openInfo(app, 'Meter', 'COM3');
  await frame(app, 'info').click('#mirror');
  await shows(app, 'mirror');
  await accessible('the mirror request page');
});

test('incoming requests with a request waiting, before and after choosing it', async () => {
  const row = await oneWaitingRequest(app, 'COM61');
  await accessible('incoming requests with a request waiting');
  await frame(app, 'incoming').click(`[id="${row.id}"]`);
  await accessible('incoming requests with a request chosen');
});

test('a message box', async () => {
  await openInfo(app, 'Meter', 'COM3');
  await frame(app, 'info').click('#id_5');  // Delete: asks first
  const box = await app.messageBox();
  assert.deepEqual(box.buttons, ['shell_btn_yes', 'shell_btn_no']);
  await accessible('a message box');
  await app.answer('no');
});

test('the file dialog', async () => {
  await app.click('cmd_backup', 'cmd_backup_menu');
  await app.page.waitForSelector('#shell_filedlg', { state: 'visible' });
  try {
    // A folder with a sub-folder and a file: the list holds both kinds of entry.
    const folder = path.join(app.root, 'files');
    mkdirSync(path.join(folder, 'sub'), { recursive: true });
    writeFileSync(path.join(folder, 'old.xml'), '');
    await app.page.fill('#shell_filedlg_path', `${folder}/`);
    await app.page.keyboard.press('Enter');
    await waitFor(() => app.page.evaluate(() => document.querySelectorAll('#shell_filedlg_list li').length === 3), 'the folder listed');
    await accessible('the file dialog');
  } finally {
    await app.page.click('#shell_filedlg_cancel');
  }
});

test('the about box', async () => {
  await app.click('cmd_about', 'cmd_help');
  await app.page.waitForSelector('#shell_about', { state: 'visible' });
  await accessible('the about box');
  await app.page.keyboard.press('Enter');
  await app.page.waitForSelector('#shell_about', { state: 'hidden' });
});

test('the activity log', async () => {
  await app.click('cmd_log');
  await waitFor(() => app.page.isVisible('#frame-log'), 'the activity log');
  await waitFor(() => frame(app, 'log')?.evaluate(() => document.readyState === 'complete'), 'the log page');
  await accessible('the activity log');
});
