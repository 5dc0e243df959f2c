// The whole program against the real service: start-up behind the splash, the first page, the
// toolbar's commands, the service toggle and the single instance.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, startPvx, waitFor, PAGE_KEYS, TURN_OFF, TURN_ON, WAIT_MS } from './app_harness.mjs';

let app;
before(async () => { app = await startApp(); });
after(async () => { await app?.stop(); });

test('the splash covers the window until the nine pages are ready, then the welcome page shows alone', async () => {
  await app.waitStarted();
  for (const key of PAGE_KEYS) assert.equal(await app.page.locator(`#frame-${key}`).count(), 1, key);
  assert.equal(await app.frameVisible('welcome'), true);
  // It covers the whole page area, the list pane included.
  const area = await app.page.locator('#shell_pages').boundingBox();
  const box = await app.page.locator('#frame-welcome').boundingBox();
  assert.deepEqual([box.x, box.width], [area.x, area.width]);
  const top = await app.page.evaluate(() => document.elementFromPoint(10, 200).id);
  assert.equal(top, 'frame-welcome');
  assert.match(await app.page.title(), /^Pontivar \d+\.\d+$/);
  // One version everywhere: the caption, the about line and the welcome page's news heading.
  const version = (await app.page.title()).replace('Pontivar ', '');
  assert.match(await app.page.textContent('#shell_about_version'), new RegExp(`^Version: ${version.replace('.', '\\.')} \\(Build: `));
  const heading = await app.page.frameLocator('#frame-welcome').locator('#product_version').textContent();
  assert.equal(heading, version);
});

test('every toolbar command opens its page beside the list', async () => {
  await waitFor(async () => !(await app.page.isDisabled('#cmd_new')), 'the link to the service');
  const table = [
    ['cmd_new_server', 'cmd_new', 'server'],
    ['cmd_new_client', 'cmd_new', 'client'],
    ['cmd_new_udp', 'cmd_new', 'udp'],
    ['cmd_incoming', null, 'incoming'],
    ['cmd_new', null, 'chooser'],
    ['cmd_home', null, 'welcome'],
  ];
  for (const [id, menu, key] of table) {
    await app.click(id, menu);
    await waitFor(() => app.frameVisible(key), `${key} after ${id}`);
    const box = await app.page.locator(`#frame-${key}`).boundingBox();
    if (key === 'welcome') {
      assert.equal(box.x, 0, key);
    } else {
      assert.equal(await app.frameVisible('list'), true, key);
      assert.equal(Math.round(box.x), 320, key);
    }
  }
});

test('the about box opens from Help and closes with one click', async () => {
  await app.click('cmd_about', 'cmd_help');
  await app.page.waitForSelector('#shell_about', { state: 'visible' });
  assert.match(await app.page.textContent('#shell_about_version'), /^Version: \d+\.\d+ \(Build: [\d.]+\)$/);
  await app.page.click('#shell_about');
  await app.page.waitForSelector('#shell_about', { state: 'hidden' });
});

test('Help, User Manual gives the address to open when pvx has no browser to open it in', async () => {
  await app.click('cmd_manual', 'cmd_help');
  const { text, buttons } = await app.messageBox();
  assert.match(text, /--no-browser/);
  assert.match(text, /open https:\/\/www\.pontivar\.com\/user-guide\/ in your browser/);
  assert.deepEqual(buttons, ['shell_btn_ok']);
  await app.answer('ok');
});

test('the toggle stops and starts the service and its caption follows', async () => {
  await waitFor(async () => (await app.toolText('cmd_service')) === TURN_OFF, 'the Turn Off caption');
  await app.click('cmd_service');
  await waitFor(async () => (await app.toolText('cmd_service')) === TURN_ON, 'the Turn On caption');
  assert.equal(await app.frameVisible('chooser'), true, 'stopping shows the chooser first');
  await waitFor(async () => !(await app.page.isDisabled('#cmd_service')), 'the toggle enabled again');
  await app.click('cmd_service');
  await waitFor(async () => (await app.toolText('cmd_service')) === TURN_OFF, 'the Turn Off caption again');
});

test('a second pvx asks the running one to bring its window forward and ends', async () => {
  await app.waitStarted();
  await app.page.evaluate(() => {
    window.__focusAsked = 0;
    const focus = window.shellFocus;
    window.shellFocus = function () { window.__focusAsked += 1; return focus(); };
  });
  const second = startPvx(app.env);
  assert.equal(await second.exited, 0, second.err);
  await waitFor(() => app.page.evaluate(() => window.__focusAsked === 1), 'the window asked forward');
  assert.match(second.err, /the running instance shows its window/);
  assert.equal(second.out.length, 0, 'no second window of its own');
  void WAIT_MS;
});
