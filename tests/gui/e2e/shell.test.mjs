// The shell window: page frames added and shown by the program, message boxes and the file
// dialog answered by the user while the program waits in a modal loop.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchChromium, startFixture, openThroughLaunch } from './browser.mjs';

const SHELL = '/shell.html';
let browser, fixture, page, scratch;

async function call(fn, ...args) {
  const reply = await fixture.run(SHELL, [{ op: 'call', fn, args }]);
  assert.equal(reply.code, 0);
  return reply.values[0];
}

before(async () => {
  scratch = mkdtempSync(path.join(tmpdir(), 'pvx-shell-'));
  fixture = await startFixture();
  browser = await launchChromium();
  page = await browser.newPage();
  await openThroughLaunch(page, fixture);  // the launch URL leads to the shell
  await fixture.event(SHELL, (e) => e.ev === 'ready', 'ready of the shell');
});
after(async () => {
  await browser?.close();
  await fixture?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('the launch URL opens the shell, which hosts pages in frames with their own sessions', async () => {
  assert.equal(page.url(), fixture.origin + SHELL);
  assert.equal(await page.isVisible('#shell_splash'), true, 'the splash shows until the program hides it');
  await call('shellSplash', 'false');
  assert.equal(await page.isVisible('#shell_splash'), false);
  assert.deepEqual(await call('shellAddPage', 'second', '/t/second.html'), { code: 0, value: 'true' });
  assert.deepEqual(await call('shellAddPage', 'second', '/t/second.html'), { code: 0, value: 'false' });
  await fixture.event('/t/second.html', (e) => e.ev === 'ready', 'ready of the framed page');
  assert.equal(await page.isVisible('#frame-second'), false);
  assert.deepEqual(await call('shellShowPage', 'second'), { code: 0, value: 'true' });
  assert.equal(await page.isVisible('#frame-second'), true);
  const reply = await fixture.run('/t/second.html', [{ op: 'byId', id: 'second' }, { op: 'getText', e: { ref: 0 } }]);
  assert.equal(reply.values[1], 'second page');
  await page.screenshot({ path: path.join(scratch, 'shell.png') });
});

test('a message box waits for its answer; other events run meanwhile and its text stays text', async () => {
  assert.deepEqual(await call('shellMessageBox', 'm1', '<b>Delete</b> "x"?', 'Pontivar', 'yesnocancel'),
    { code: 0, value: 'true' });
  fixture.send({ cmd: 'modal', token: 'm1' });
  assert.equal(await page.textContent('#shell_msgbox_text'), '<b>Delete</b> "x"?');
  const shown = await page.$$eval('#shell_msgbox button', (bs) => bs.filter((b) => b.offsetParent !== null).map((b) => b.id));
  assert.deepEqual(shown, ['shell_btn_yes', 'shell_btn_no', 'shell_btn_cancel']);
  // The frames are behind the modal overlay; a script click in one still reaches the program.
  await page.screenshot({ path: path.join(scratch, 'msgbox.png') });
  await page.frameLocator('#frame-second').locator('#go').dispatchEvent('click');
  await fixture.event('/t/second.html', (e) => e.ev === 'navigate', 'navigation during the modal wait');
  await page.click('#shell_btn_no');
  const { modal } = await fixture.next((l) => l.modal, 'modal result');
  assert.equal(modal.answered, true);
  assert.equal(modal.answer, 7);
  assert.deepEqual(modal.events.map((e) => e.ev + ':' + (e.id ?? '')), ['click:go', 'navigate:', 'click:shell_btn_no']);
  assert.equal(await page.isVisible('#shell_modal'), false);
});

test('each button set answers with its own values', async () => {
  for (const [buttons, click, value] of [['ok', '#shell_btn_ok', 1], ['okcancel', '#shell_btn_cancel', 2],
    ['yesno', '#shell_btn_yes', 6], ['yesnocancel', '#shell_btn_cancel', 2]]) {
    await call('shellMessageBox', 't-' + buttons, 'text', 'caption', buttons);
    fixture.send({ cmd: 'modal', token: 't-' + buttons });
    await page.click(click);
    const { modal } = await fixture.next((l) => l.modal, 'modal result');
    assert.equal(modal.answer, value, buttons);
  }
});

test('the file dialog returns the typed path, or nothing when cancelled', async () => {
  const backup = path.join(scratch, 'backup.xml');
  await call('shellFileDialog', 'f1', 'Restore configuration', 'open', scratch + '/');
  fixture.send({ cmd: 'modal', token: 'f1' });
  await page.fill('#shell_filedlg_path', backup);
  await page.press('#shell_filedlg_path', 'Enter');
  assert.equal((await fixture.next((l) => l.modal, 'file answer')).modal.answer, backup);

  await call('shellFileDialog', 'f2', 'Save', 'save', path.join(scratch, 'x.xml'));
  fixture.send({ cmd: 'modal', token: 'f2' });
  await page.click('#shell_filedlg_cancel');
  assert.equal((await fixture.next((l) => l.modal, 'file answer')).modal.answer, '');
});
