// Desktop habits of the shell window and its pages: Escape closes the shell's own dialogs and
// nothing else, message boxes show their icon, a file dropped on the window is not opened, and the
// browser's own context menu does not show.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchChromium, startFixture, openThroughLaunch } from './browser.mjs';

const SHELL = '/shell.html';
const FRAMED = '/t/second.html';
let browser, fixture, page, scratch;

async function call(fn, ...args) {
  const reply = await fixture.run(SHELL, [{ op: 'call', fn, args }]);
  assert.equal(reply.code, 0);
  return reply.values[0];
}
// Opens a dialog with `fn(token, ...args)` and starts the program's modal wait for its answer.
async function openDialog(token, fn, ...args) {
  assert.deepEqual(await call(fn, token, ...args), { code: 0, value: 'true' });
  fixture.send({ cmd: 'modal', token });
}
const modalAnswer = async (what) => (await fixture.next((l) => l.modal, what)).modal;
const framed = () => page.frame({ name: 'second' });

before(async () => {
  scratch = mkdtempSync(path.join(tmpdir(), 'pvx-habits-'));
  fixture = await startFixture();
  browser = await launchChromium();
  page = await browser.newPage();
  await openThroughLaunch(page, fixture);
  await fixture.event(SHELL, (e) => e.ev === 'ready', 'ready of the shell');
  await call('shellSplash', 'false');
  await call('shellAddPage', 'second', FRAMED);
  await fixture.event(FRAMED, (e) => e.ev === 'ready', 'ready of the framed page');
  await call('shellShowPage', 'second');
});
after(async () => {
  await browser?.close();
  await fixture?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('Escape answers each dialog as its Cancel, else its No, else its OK', async () => {
  for (const [token, fn, args, expected] of [
    ['e-ok', 'shellMessageBox', ['text', 'caption', 'ok', 'information'], 1],
    ['e-okcancel', 'shellMessageBox', ['text', 'caption', 'okcancel', 'warning'], 2],
    ['e-yesno', 'shellMessageBox', ['Delete?', 'caption', 'yesno', 'question'], 7],
    ['e-yesnocancel', 'shellMessageBox', ['Save?', 'caption', 'yesnocancel', 'question'], 2],
    ['e-file', 'shellFileDialog', ['Restore', 'open', path.join(scratch, 'backup.xml')], ''],
    ['e-about', 'shellAbout', ['Version: 7.0 (Build: 7.0.1.23)'], 1],
  ]) {
    await openDialog(token, fn, ...args);
    await page.waitForSelector('#shell_modal', { state: 'visible' });
    await page.keyboard.press('Escape');
    const modal = await modalAnswer(token);
    assert.equal(modal.answered, true, token);
    assert.equal(modal.answer, expected, token);
    assert.equal(await page.isVisible('#shell_modal'), false, token);
  }
});

test('Escape reaches no page script, closes a box even from inside a page, and does nothing without one', async () => {
  await framed().evaluate(() => {
    window.__escapes = 0;
    document.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__escapes += 1; }, true);
  });
  await framed().focus('#go');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#shell_modal'), false);

  await openDialog('e-inside', 'shellMessageBox', 'text', 'caption', 'yesno', 'question');
  await framed().focus('#go');  // the focus left in a page while the box is open
  await page.keyboard.press('Escape');
  assert.equal((await modalAnswer('e-inside')).answer, 7);
  assert.equal(await framed().evaluate(() => window.__escapes), 0);
  // Enter still answers with the focused button; a key other than Escape leaves the box open.
  await openDialog('e-enter', 'shellMessageBox', 'text', 'caption', 'yesno', 'question');
  await page.keyboard.press('x');
  assert.equal(await page.isVisible('#shell_msgbox'), true);
  await page.keyboard.press('Enter');
  assert.equal((await modalAnswer('e-enter')).answer, 6);
});

test('a message box shows the picture of its icon, and none when it has none', async () => {
  for (const [icon, label, role] of [['error', 'Error', 'alertdialog'], ['warning', 'Warning', 'alertdialog'],
    ['information', 'Information', 'dialog'], ['question', 'Question', 'dialog'], ['none', null, 'dialog'],
    ['bogus', null, 'dialog']]) {
    await openDialog('i-' + icon, 'shellMessageBox', 'text', 'caption', 'ok', icon);
    const shown = await page.evaluate(() => {
      const el = document.getElementById('shell_msgbox_icon');
      const style = getComputedStyle(el);
      return { visible: el.offsetParent !== null, image: style.backgroundImage, label: el.getAttribute('aria-label'),
        role: document.getElementById('shell_msgbox').getAttribute('role') };
    });
    if (label) {
      assert.equal(shown.visible, true, icon);
      assert.match(shown.image, new RegExp(`/images/box-${icon}\\.svg`), icon);
      assert.equal(shown.label, label, icon);
    } else {
      assert.equal(shown.visible, false, icon);
    }
    assert.equal(shown.role, role, icon);
    await page.click('#shell_btn_ok');
    assert.equal((await modalAnswer('i-' + icon)).answer, 1);
  }
  // The icon of each kind is served.
  for (const icon of ['error', 'warning', 'information', 'question']) {
    const res = await page.request.get(`${fixture.origin}/images/box-${icon}.svg`);
    assert.equal(res.status(), 200, icon);
  }
});

// Drops `file` at window point (x, y) of `target` as the system does when a file is dragged onto
// the window (chromium's own drag and drop, not a scripted event).
async function dropFile(target, file, x, y) {
  const cdp = await target.context().newCDPSession(target);
  const data = { items: [], files: [file], dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', { type, x, y, data });
  await cdp.detach();
}

// Records, for each drag event that carries files, whether the browser's own handling (opening the
// file) was cancelled; a listener added after the bridge's sees the bridge's decision.
const watchDrops = (target) => target.evaluate(() => {
  window.__drops = [];
  for (const type of ['dragover', 'drop']) {
    window.addEventListener(type, (e) => {
      if ([...e.dataTransfer.types].includes('Files')) window.__drops.push(`${type}:${e.defaultPrevented}`);
    });
  }
});

test('a file dropped on the shell or on a page is not opened', async () => {
  const file = path.join(scratch, 'dropped.txt');
  writeFileSync(file, 'dropped text\n');
  const windows = page.context().pages().length;
  const frameBox = await page.locator('#frame-second').boundingBox();
  for (const [where, x, y, doc] of [['the toolbar', 200, 10, page], ['a page', frameBox.x + 40, frameBox.y + 40, framed()]]) {
    await watchDrops(doc);
    await dropFile(page, file, x, y);
    await page.waitForLoadState('load');
    // Refused while dragging over (so no drop follows), or cancelled at the drop.
    const seen = await doc.evaluate(() => window.__drops);
    assert.ok(seen.length > 0 && seen.every((d) => d.endsWith(':true')), `${where}: ${seen}`);
    assert.equal(page.url(), fixture.origin + SHELL, where);
    assert.equal(await framed().evaluate(() => location.pathname), FRAMED, where);
    assert.equal(page.context().pages().length, windows, `${where}: no new window`);
  }

  // A document without the bridge leaves the drop to the browser, which would open the file.
  const plain = await browser.newPage();
  await plain.goto(fixture.origin + '/t/plain.html');
  await watchDrops(plain);
  await dropFile(plain, file, 40, 40);
  assert.ok((await plain.evaluate(() => window.__drops)).includes('dragover:false'));
  await plain.close();
});

test('the browser\'s own context menu is kept off the pages; text fields keep theirs', async () => {
  await framed().evaluate(() => {
    const input = document.createElement('input');
    input.type = 'text';
    input.id = 'typed';
    document.body.appendChild(input);
    window.__menus = [];
    window.addEventListener('contextmenu', (e) => window.__menus.push([e.target.id || e.target.tagName, e.defaultPrevented]));
  });
  await page.evaluate(() => {
    window.__menus = [];
    window.addEventListener('contextmenu', (e) => window.__menus.push([e.target.id || e.target.tagName, e.defaultPrevented]));
  });
  for (const target of ['#second', '#go', '#typed']) await framed().click(target, { button: 'right' });
  await page.click('#shell_toolbar', { button: 'right', position: { x: 5, y: 5 } });
  assert.deepEqual(await framed().evaluate(() => window.__menus), [['second', true], ['go', true], ['typed', false]]);
  assert.deepEqual(await page.evaluate(() => window.__menus), [['shell_toolbar', true]]);
});

test('the program hears the page area\'s new size when the toolbar wraps to a second row', async () => {
  const area = () => page.evaluate(() => {
    const a = document.getElementById('shell_pages');
    return `${a.clientWidth},${a.clientHeight}`;
  });
  const reported = (size) => fixture.event(SHELL, (e) => e.ev === 'answer' && e.token === 'layout:size' && e.value === size,
    `the page area ${size} reported`);
  const items = (n) => JSON.stringify(Array.from({ length: n }, (_, i) => ({ id: `tool_${i}`, text: `Tool number ${i}` })));
  for (const n of [30, 2]) {
    await call('shellToolbar', items(n));
    await reported(await area());
  }
});
