// The keyboard through the window's dialogs and menus, with real key presses: the focus comes back
// to the control that opened the About box, a file dialog (cancelled or answered with Enter) and the
// service toggle; the activity log's menu opens with Shift+F10 or the menu key and is walked,
// used and closed from the keyboard, and passes axe while open; Delete all asks with No as its
// default; Enter on an item's expand arrow leaves the focus there; the welcome page's button is
// named by its words.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { waitFor, TURN_OFF, TURN_ON } from './app_harness.mjs';
import { focusAt, focusIs as focusIsIn, frame, linkUp, listShows, meterApp, shows } from './journey_support.mjs';
import { seriousFindings } from './keyboard_walk.mjs';

let app;
before(async () => { app = await meterApp(); });
after(async () => { await app?.stop(); });

const press = (key) => app.page.keyboard.press(key);
const focusIs = (want, what) => focusIsIn(app, want, what);
const shown = (selector) => app.page.isVisible(selector);

// The activity-log panel, open and loaded; its playwright frame.
async function openLog() {
  if (!(await shown('#frame-log'))) await app.click('cmd_log');
  await waitFor(() => app.page.frame({ name: 'log' })?.evaluate(() => document.readyState === 'complete' &&
    typeof window.logLines === 'function').catch(() => false), 'the activity-log document loaded');
  return app.page.frame({ name: 'log' });
}
const menuOpen = () => app.page.frame({ name: 'log' }).evaluate(() =>
  !document.getElementById('log_menu').classList.contains('log-hidden'));
const logLines = async () => JSON.parse(await app.page.frame({ name: 'log' }).evaluate(() => window.logLines()));

// A request the mirror listener cannot read: the service writes a line the panel shows.
async function serviceLine() {
  await new Promise((resolve, reject) => {
    const s = net.createConnection(Number(app.env.PVX_MIRROR_PORT), '127.0.0.1', () => s.end('<not a request/>'));
    s.on('close', resolve);
    s.on('error', (e) => (e.code === 'ECONNRESET' ? resolve() : reject(e)));
  });
  await waitFor(async () => (await logLines()).some((l) => /mirror connection request/.test(l)), 'the service line in the panel');
}

async function fileDialogOpen() {
  await app.page.waitForSelector('#shell_filedlg', { state: 'visible' });
  await focusIs('shell#shell_filedlg_path', 'the file dialog');
}
const fileDialogClosed = () => app.page.waitForSelector('#shell_filedlg', { state: 'hidden' });

test('About, a cancelled and a saved file dialog give the focus back to the control that opened them', async () => {
  await app.page.focus('#cmd_help');
  await press('Enter');
  await press('End');
  await focusIs('shell#cmd_about', 'the Help menu');
  await press('Enter');
  await app.page.waitForSelector('#shell_about', { state: 'visible' });
  await press('Escape');
  await app.page.waitForSelector('#shell_about', { state: 'hidden' });
  await focusIs('shell#cmd_help', 'after About');

  const backup = path.join(app.root, 'keys_backup');
  for (const [what, answer] of [['cancelled', 'Escape'], ['saved with Enter', 'Enter']]) {
    await app.page.focus('#cmd_backup_menu');
    await press('Enter');
    await focusIs('shell#cmd_backup', 'the backup menu');
    await press('Enter');
    await fileDialogOpen();
    await app.page.fill('#shell_filedlg_path', backup);
    await press(answer);
    await fileDialogClosed();
    if (answer === 'Enter') {
      // The backup says what it saved; Enter answers it, and the focus goes back as before.
      await app.page.waitForSelector('#shell_msgbox', { state: 'visible' });
      await press('Enter');
      await app.page.waitForSelector('#shell_msgbox', { state: 'hidden' });
    }
    await focusIs('shell#cmd_backup_menu', `after the file dialog ${what}`);
  }
  await waitFor(() => existsSync(backup + '.xml'), 'the backup written');

  // The log's Save As, from its menu: the focus goes back to the list the menu opened from.
  const log = await openLog();
  await serviceLine();
  await log.click('#log_list');
  await press('Shift+F10');
  await focusIs('log#log_autoscroll', 'the log menu');
  await press('ArrowDown');
  await focusIs('log#log_saveas', 'Save As');
  await press('Enter');
  await fileDialogOpen();
  const exported = path.join(app.root, 'keys_log');
  await app.page.fill('#shell_filedlg_path', exported);
  await press('Enter');
  await fileDialogClosed();
  await waitFor(() => existsSync(exported + '.txt'), 'the log saved');
  assert.match(readFileSync(exported + '.txt', 'utf8'), /mirror connection request/);
  await focusIs('log#log_list', 'after Save As');
});

test('the activity log\'s menu: Shift+F10 or the menu key, arrows, Enter and Escape, axe while open', async (t) => {
  const log = await openLog();
  await log.click('#log_list');
  await press('Shift+F10');
  assert.equal(await menuOpen(), true);
  await focusIs('log#log_autoscroll', 'the menu opened with Shift+F10');
  for (const [key, want] of [['ArrowDown', 'log_saveas'], ['ArrowDown', 'log_clear'], ['ArrowDown', 'log_autoscroll'],
    ['ArrowUp', 'log_clear'], ['Home', 'log_autoscroll'], ['End', 'log_clear']]) {
    await press(key);
    assert.equal(await focusAt(app), `log#${want}`, key);
  }
  // Clear log asks first, with No as its default; Yes empties the panel.
  await press('Enter');
  assert.equal(await menuOpen(), false);
  assert.equal((await app.messageBox()).text, 'Are you sure you want to clear the log?');
  await focusIs('shell#shell_btn_no', 'the question');
  await press('Shift+Tab');
  await press('Enter');
  await app.page.waitForSelector('#shell_msgbox', { state: 'hidden' });
  await focusIs('log#log_list', 'after Clear log');
  await waitFor(async () => (await logLines()).length === 0, 'the panel emptied');

  // Opened with nothing to save: Save As is greyed, and nothing of the open menu is serious to axe.
  await press('ContextMenu');
  await focusIs('log#log_autoscroll', 'the menu opened with the menu key');
  const state = await log.evaluate(() => ({
    items: ['log_autoscroll', 'log_saveas'].map((i) => {
      const el = document.getElementById(i);
      return [el.getAttribute('aria-checked'), el.getAttribute('aria-disabled')];
    }),
    lines: JSON.parse(window.logLines()).length,
  }));
  assert.deepEqual(state.items[0], ['true', null], 'Autoscroll checked');
  // (A line the service writes meanwhile makes Save As available again.)
  if (state.lines === 0) assert.equal(state.items[1][1], 'true', 'Save As greyed');
  else t.diagnostic('a line came before the menu opened: Save As was not greyed');
  assert.deepEqual(await seriousFindings(app.page), [], 'axe-core with the log menu open');

  await press('Enter');  // Autoscroll
  await waitFor(async () => (await log.getAttribute('#log_autoscroll', 'aria-checked')) === 'false', 'Autoscroll off');
  assert.equal(await menuOpen(), false);
  await focusIs('log#log_list', 'after Autoscroll');

  await press('Shift+F10');
  await focusIs('log#log_autoscroll', 'the menu again');
  await press('Escape');
  assert.equal(await menuOpen(), false);
  await focusIs('log#log_list', 'after Escape');

  // Left for another page, it closes.
  await press('Shift+F10');
  assert.equal(await menuOpen(), true);
  await frame(app, 'list').click('h1');
  await waitFor(async () => !(await menuOpen()), 'the menu closed when the page was left');
});

test('Delete all asks with No as its default: Enter keeps every connection', async () => {
  await app.click('cmd_new');
  await shows(app, 'chooser');
  await frame(app, 'list').focus('#id_delete');
  await press('Enter');
  assert.equal((await app.messageBox()).text, 'Are you sure you want to delete all connections?');
  await focusIs('shell#shell_btn_no', 'the question');
  await press('Enter');
  await app.page.waitForSelector('#shell_msgbox', { state: 'hidden' });
  await focusIs('list#id_delete', 'after the answer');
  await listShows(app, ['Meter'], 'every connection kept');
});

test('Enter on an item\'s expand arrow leaves the focus on the arrow, whichever page shows beside', async () => {
  await app.click('cmd_new');
  await shows(app, 'chooser');
  const list = frame(app, 'list');
  const arrow = async () => list.evaluate(() => {
    const a = document.activeElement;
    return a && a.classList.contains('btn-open') ? a.closest('.con_item').classList.contains('open') : null;
  });
  await list.focus('.con_item .btn-open');
  for (const [what, open] of [['from the chooser', true], ['beside the information page', false], ['again', true]]) {
    await press('Enter');
    // The shell moves the focus, if at all, as it lays the information page out to show it.
    await shows(app, 'info');
    await waitFor(async () => (await arrow()) === open, `${what}: the item ${open ? 'open' : 'closed'}, the focus on its arrow`)
      .catch(async (e) => { throw new Error(`${e.message} (it is on ${await focusAt(app)})`); });
  }
});

test('the welcome page\'s button is named by the words it shows', async () => {
  await app.click('cmd_home');
  await shows(app, 'welcome');
  assert.equal(await app.frame('welcome').getByRole('button', { name: 'Create a connection', exact: true }).count(), 1);
});

test('the service toggle keeps the focus through Turn Off and Turn On', async () => {
  await app.click('cmd_new');
  await shows(app, 'chooser');
  await app.page.focus('#cmd_service');
  await press('Enter');
  await waitFor(async () => (await app.toolText('cmd_service')) === TURN_ON && !(await app.page.isDisabled('#cmd_service')),
    'the Turn On caption');
  await focusIs('shell#cmd_service', 'after Turn Off');
  await press('Enter');
  await waitFor(async () => (await app.toolText('cmd_service')) === TURN_OFF, 'the Turn Off caption');
  await linkUp(app);
  await focusIs('shell#cmd_service', 'after Turn On');
});
