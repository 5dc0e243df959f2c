// The file dialog of the shell as the client editor's IP list buttons use it: it opens in the
// user's home folder, browses folders, offers the list's file types and asks before replacing a file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { tmpdir } from 'node:os';
import { startApp, waitFor } from './app_harness.mjs';
import { clickIn, editorReady, fill, frame, linkUp, shows } from './journey_support.mjs';

let app;
let home;
before(async () => {
  home = mkdtempSync(path.join(tmpdir(), 'pvx-home-'));
  mkdirSync(path.join(home, 'lists'));
  writeFileSync(path.join(home, 'lists', 'lab.list'), '10.0.0.9:7000\r\n');
  writeFileSync(path.join(home, 'notes.txt'), 'not a list');
  writeFileSync(path.join(home, '.hidden.list'), '');
  app = await startApp({ env: { HOME: home } });
  await app.waitStarted();
  await linkUp(app);
  await app.click('cmd_new_client', 'cmd_new');
  await shows(app, 'client');
  await editorReady(app, 'client');
});
after(async () => {
  await app?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

const dialog = () => app.page.waitForSelector('#shell_filedlg', { state: 'visible' });
const closed = () => app.page.waitForSelector('#shell_filedlg', { state: 'hidden' });
const pathBox = () => app.page.inputValue('#shell_filedlg_path');
// The list as shown: names, folders with their '/'.
const listed = () => app.page.$$eval('#shell_filedlg_list li', (lis) => lis.map((li) => li.textContent));
const waitListed = (expected, what) => waitFor(async () => {
  const now = await listed();
  return JSON.stringify(now) === JSON.stringify(expected) ? now : null;
}, what).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await listed())}`); });
const entry = (name) => app.page.locator('#shell_filedlg_list li', { hasText: new RegExp(`^${name.replace('.', '\\.')}$`) });

test('saving a list browses from home, filters by type and asks before replacing a file', async () => {
  await fill(app, 'client', 'host_id_0', '192.0.2.1');
  await fill(app, 'client', 'port_id_0', '5001');
  await clickIn(app, 'client', 'save_list');
  await dialog();
  assert.equal(await pathBox(), path.join(home, 'pvx_ip_list.list'));
  assert.equal(await app.page.textContent('#shell_filedlg_folder'), home + '/');
  // The list's own type first: folders, no text file, nothing hidden.
  assert.deepEqual(await app.page.$$eval('#shell_filedlg_filter option', (os) => os.map((o) => o.textContent)),
    ['IP list (*.list)', 'All files']);
  await waitListed(['../', 'lists/'], 'the home folder under the list filter');
  await app.page.selectOption('#shell_filedlg_filter', { label: 'All files' });
  await waitListed(['../', 'lists/', 'notes.txt'], 'every file');
  await app.page.selectOption('#shell_filedlg_filter', { label: 'IP list (*.list)' });

  // Into a folder: the typed name goes along.
  await entry('lists/').click();
  await waitListed(['../', 'lab.list'], 'the lists folder');
  assert.equal(await pathBox(), path.join(home, 'lists', 'pvx_ip_list.list'));
  await entry('lab.list').click();
  assert.equal(await pathBox(), path.join(home, 'lists', 'lab.list'));
  await app.page.click('#shell_filedlg_ok');
  await closed();
  // The file exists: replacing it needs a Yes; No keeps it as it was.
  const box = await app.messageBox();
  assert.match(box.text, /lab\.list already exists\.\nDo you want to replace it\?/);
  assert.deepEqual(box.buttons, ['shell_btn_yes', 'shell_btn_no']);
  await app.answer('no');
  assert.equal(readFileSync(path.join(home, 'lists', 'lab.list'), 'utf8'), '10.0.0.9:7000\r\n');

  await clickIn(app, 'client', 'save_list');
  await dialog();
  await app.page.fill('#shell_filedlg_path', path.join(home, 'lists') + '/');
  await app.page.press('#shell_filedlg_path', 'Enter');  // a typed folder opens
  await waitListed(['../', 'lab.list'], 'the typed folder');
  await entry('lab.list').click();
  await app.page.click('#shell_filedlg_ok');
  await closed();
  await app.messageBox();
  await app.answer('yes');
  await waitFor(() => readFileSync(path.join(home, 'lists', 'lab.list'), 'utf8') === '192.0.2.1:5001\r\n', 'the replaced file');

  // A name without extension gets the list's; a new file asks nothing.
  await clickIn(app, 'client', 'save_list');
  await dialog();
  await app.page.fill('#shell_filedlg_path', path.join(home, 'fresh'));
  await app.page.click('#shell_filedlg_ok');
  await closed();
  await waitFor(() => { try { return readFileSync(path.join(home, 'fresh.list'), 'utf8') === '192.0.2.1:5001\r\n'; } catch { return false; } },
    'the new file');
  assert.equal(await app.page.isVisible('#shell_msgbox'), false);
});

test('loading a list opens on the home folder and a double click picks the file', async () => {
  writeFileSync(path.join(home, 'lists', 'lab.list'), '10.0.0.9:7000\r\n10.0.0.10:7001\r\n');
  await clickIn(app, 'client', 'load_list');
  await dialog();
  assert.equal(await pathBox(), home + '/');
  assert.equal(await app.page.textContent('#shell_filedlg_ok'), 'Open');
  await waitListed(['../', 'lists/', ...(existsSync(path.join(home, 'fresh.list')) ? ['fresh.list'] : [])], 'the home folder');
  await entry('lists/').click();
  await waitListed(['../', 'lab.list'], 'the lists folder');
  await entry('lab.list').dblclick();
  await closed();
  await waitFor(async () => (await frame(app, 'client').inputValue('#host_id_0')) === '10.0.0.9', 'the first row loaded');
  assert.equal(await frame(app, 'client').inputValue('#port_id_0'), '7000');
});
