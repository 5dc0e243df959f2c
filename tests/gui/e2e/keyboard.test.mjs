// The program from the keyboard alone, with real key presses: a page the program opens takes the
// focus on its first control, a message box keeps the focus until it is answered and gives it back,
// the toolbar's menus and the list's Add new menu open, walk and close with Enter, the arrows and
// Escape, the welcome page's Skip, the incoming requests' rows and buttons, and the file dialog's list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { waitFor } from './app_harness.mjs';
import { editorReady, focusAt, focusIs as focusIsIn, frame, listShows, meterApp, oneWaitingRequest, shows, waitIncoming } from './journey_support.mjs';

let app;
before(async () => { app = await meterApp(); });
after(async () => { await app?.stop(); });

const focus = () => focusAt(app);
const focusIs = (want, what) => focusIsIn(app, want, what);
const press = (key) => app.page.keyboard.press(key);
// Presses Tab until the focus is on `want` (at most `limit` presses).
async function tabTo(want, limit = 80) {
  for (let i = 0; i < limit; i++) {
    if ((await focus()) === want) return;
    await press('Tab');
  }
  assert.fail(`Tab never reached ${want}`);
}
const menuShown = (id) => app.page.evaluate((i) => !document.getElementById(i).classList.contains('shell-hidden'), id);

test('the chooser and each new editor take the focus when they open', async () => {
  for (const [tile, key] of [['server_conn', 'server'], ['client_conn', 'client'], ['udp_conn', 'udp']]) {
    // The chooser shows from the start (the list holds a connection), later after New connection.
    if (key !== 'server') {
      await app.page.focus('#cmd_new');
      await press('Enter');
    }
    await shows(app, 'chooser');
    await focusIs('chooser#server_conn', 'the chooser');
    await tabTo(`chooser#${tile}`);
    await press('Enter');
    await shows(app, key);
    // The editor takes the focus once it has written its proposals: what is typed then stays.
    await focusIs(`${key}#connectionName`, `the new ${key} editor`);
    await editorReady(app, key);
    await press('End');
    await app.page.keyboard.type('-typed');
    assert.match(await frame(app, key).inputValue('#connectionName'), /-typed$/);
  }
});

test('a message box keeps the focus among its buttons and gives it back when answered', async () => {
  await app.click('cmd_new');
  await shows(app, 'chooser');
  await tabTo('list#span');
  await press('Enter');
  await shows(app, 'info');
  await tabTo('info#id_5');  // Delete asks first
  await press('Enter');
  assert.deepEqual((await app.messageBox()).buttons, ['shell_btn_yes', 'shell_btn_no']);
  await focusIs('shell#shell_btn_no', 'the message box, on No since Yes deletes');
  for (const [key, want] of [['Tab', 'shell_btn_yes'], ['Tab', 'shell_btn_no'], ['Shift+Tab', 'shell_btn_yes'],
    ['Shift+Tab', 'shell_btn_no'], ['ArrowLeft', 'shell_btn_yes'], ['ArrowRight', 'shell_btn_no'],
    ['ArrowRight', 'shell_btn_yes'], ['ArrowLeft', 'shell_btn_no'], ['Tab', 'shell_btn_yes']]) {
    await press(key);
    assert.equal(await focus(), `shell#${want}`, key);
  }
  await press('Escape');  // No
  await app.page.waitForSelector('#shell_msgbox', { state: 'hidden' });
  await focusIs('info#id_5', 'after the answer');
  await listShows(app, ['Meter'], 'the connection kept');
});

test('a toolbar menu opens, walks and closes from the keyboard', async () => {
  await app.page.focus('#cmd_new_arrow');
  await press('ArrowDown');
  assert.equal(await menuShown('cmd_new_menu'), true);
  assert.equal(await app.page.getAttribute('#cmd_new_arrow', 'aria-expanded'), 'true');
  await focusIs('shell#cmd_new_server', 'the opened menu');
  for (const [key, want] of [['ArrowDown', 'cmd_new_client'], ['ArrowDown', 'cmd_new_udp'], ['ArrowDown', 'cmd_new_server'],
    ['ArrowUp', 'cmd_new_udp'], ['Home', 'cmd_new_server'], ['End', 'cmd_new_udp']]) {
    await press(key);
    assert.equal(await focus(), `shell#${want}`, key);
  }
  await press('Escape');
  assert.equal(await menuShown('cmd_new_menu'), false);
  await focusIs('shell#cmd_new_arrow', 'after Escape');
  assert.equal(await app.page.getAttribute('#cmd_new_arrow', 'aria-expanded'), 'false');

  await press('Enter');  // opens too
  await focusIs('shell#cmd_new_server', 'the menu opened with Enter');
  await press('Tab');  // leaves and closes it
  assert.equal(await menuShown('cmd_new_menu'), false);

  await app.page.focus('#cmd_new_arrow');
  await press(' ');
  await press('ArrowDown');
  await press('Enter');  // Client connection
  await shows(app, 'client');
  await focusIs('client#connectionName', 'the editor chosen in the menu');
  // The arrow only opens its menu: the program, which has heard the menu's command since, heard no
  // command of the arrow.
  assert.doesNotMatch(app.pvx.err, /no such command/);
});

test('the list\'s Add new menu opens, walks and closes from the keyboard', async () => {
  await app.click('cmd_new');
  await shows(app, 'chooser');
  await tabTo('list#add1_1');
  await press('Enter');
  const open = () => frame(app, 'list').evaluate(() => document.querySelector('.dropdown').classList.contains('open-menu'));
  assert.equal(await open(), true);
  const item = () => frame(app, 'list').evaluate(() => document.activeElement.getAttribute('data-href'));
  assert.equal(await item(), '#server');
  for (const [key, want] of [['ArrowDown', '#client'], ['ArrowDown', '#udp'], ['ArrowDown', '#server'], ['ArrowUp', '#udp']]) {
    await press(key);
    assert.equal(await item(), want, key);
  }
  await press('Escape');
  assert.equal(await open(), false);
  await focusIs('list#add1_1', 'after Escape');
  await press('ArrowDown');
  assert.equal(await item(), '#server');
  await press('End');
  await press('Enter');
  await shows(app, 'udp');
  await focusIs('udp#connectionName', 'the editor chosen in the list\'s menu');
});

test('the welcome page\'s Skip and link take the keyboard', async () => {
  await app.click('cmd_home');
  await shows(app, 'welcome');
  await focusIs('welcome#id_12', 'the welcome page');
  await press('Shift+Tab');
  await focusIs('welcome#link_more', 'the features link');
  await press('Tab');
  await press('Enter');
  await shows(app, 'chooser');
});

test('an incoming request is chosen and declined from the keyboard', async () => {
  const row = await oneWaitingRequest(app, 'COM62');
  const disabled = () => frame(app, 'incoming').evaluate(() => ['id_5', 'id_6', 'id_4'].map((i) =>
    document.getElementById(i).getAttribute('aria-disabled')));
  assert.deepEqual(await disabled(), ['true', 'true', 'true']);
  await frame(app, 'incoming').focus('#RadioGroup1_0');
  await tabTo(`incoming#${row.id}`);
  await press(' ');
  assert.deepEqual(await disabled(), ['false', 'false', 'false']);
  await press('Tab');
  await focusIs('incoming#id_5', 'Decline, next after the row');
  await press('Enter');
  await waitIncoming(app, 0);
});

test('the file dialog\'s list is walked and used from the keyboard', async () => {
  const folder = path.join(app.root, 'files');
  mkdirSync(path.join(folder, 'sub'), { recursive: true });
  writeFileSync(path.join(folder, 'sub', 'old.xml'), '');
  await app.click('cmd_backup', 'cmd_backup_menu');
  await app.page.waitForSelector('#shell_filedlg', { state: 'visible' });
  await focusIs('shell#shell_filedlg_path', 'the file dialog');
  await app.page.fill('#shell_filedlg_path', `${folder}/`);
  await press('Enter');  // a folder typed is opened
  const entries = () => app.page.evaluate(() => [...document.querySelectorAll('#shell_filedlg_list li')].map((l) => l.textContent));
  await waitFor(async () => (await entries()).join() === '../,sub/', 'the folder listed');
  await tabTo('shell#li');  // the list's first entry
  assert.equal(await app.page.evaluate(() => document.activeElement.textContent), '../');
  await press('ArrowDown');
  assert.equal(await app.page.evaluate(() => document.activeElement.textContent), 'sub/');
  await press('Enter');  // opens the folder, the focus stays in the list
  await waitFor(async () => (await entries()).join() === '../,old.xml', 'the sub-folder listed');
  await waitFor(() => app.page.evaluate(() => document.activeElement.textContent === '../'), 'the focus on the new list');
  await press('ArrowDown');
  await press(' ');  // takes the name
  assert.equal(await app.page.inputValue('#shell_filedlg_path'), path.join(folder, 'sub', 'old.xml'));
  for (let i = 0; i < 6; i++) {  // the dialog keeps the focus
    await press('Tab');
    assert.match(await focus(), /^shell#(shell_filedlg_\w+|li)$/);
  }
  await press('Escape');
  await app.page.waitForSelector('#shell_filedlg', { state: 'hidden' });
});

// Last: leaving an editor that edits a connection may ask about unsaved changes.
test('an item of the list opens its information and its editor from the keyboard', async () => {
  await app.click('cmd_new');
  await shows(app, 'chooser');
  await tabTo('list#span');  // the item's name
  const name = await frame(app, 'list').evaluate(() => document.activeElement.textContent.trim());
  assert.equal(name, 'Meter');
  await press('Enter');
  await shows(app, 'info');
  await focusIs('info#id_3', 'the information page');  // Edit connection
  await press('Enter');
  await shows(app, 'server');
  await focusIs('server#connectionName', 'the editor of Meter');
});
