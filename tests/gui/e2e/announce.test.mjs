// What a screen reader hears: a message box's text is its description; one live region of the
// window says how the service answers; a choice made with the mouse in a styled list leaves the
// focus on its field; a listed connection's change of state is said once.
import net from 'node:net';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './app_harness.mjs';
import { clickIn, editorReady, focusAt, frame, freePort, linkUp, listShows, serverXml, shows, unfoldAll } from './journey_support.mjs';

let app;
let meterPort;
before(async () => {
  meterPort = await freePort();
  // One client at most: a client that connects makes the server full.
  const meter = serverXml('Meter', 'COM3', meterPort, { virtual: true }).replace('maxconnections value="3"', 'maxconnections value="1"');
  app = await startApp({ connections: [meter] });
  await app.waitStarted();
  await linkUp(app);
  await listShows(app, ['Meter'], 'the connection');
});
after(async () => { await app?.stop(); });

test('a message box is described by its text', async () => {
  await clickIn(app, 'list', 'id_delete');
  const box = await app.messageBox();
  assert.equal(box.text, 'Are you sure you want to delete all connections?');
  const description = await app.page.evaluate(() => {
    const ids = (document.getElementById('shell_msgbox').getAttribute('aria-describedby') || '').split(/\s+/);
    return ids.map((id) => (document.getElementById(id) || { textContent: '' }).textContent).join(' ');
  });
  assert.equal(description, box.text);
  await app.answer('no');
});

test('a choice made with the mouse in a styled list leaves the focus on its field', async () => {
  await app.click('cmd_new');
  await shows(app, 'chooser');
  await frame(app, 'chooser').locator('#server_conn').click();
  await shows(app, 'server');
  await editorReady(app, 'server');
  await unfoldAll(app, 'server');
  const pick = await frame(app, 'server').evaluate(() => {
    for (const w of document.querySelectorAll('.jNiceSelectWrapper:not(.jNiceSelectWrapperDisable)')) {
      const box = w.querySelector('.jNiceSelectBox');
      const other = w.querySelector('.jNiceSelectList a:not(.selected)');
      if (box.id && box.id !== 'id_19' && other && box.getClientRects().length) return { id: box.id, value: other.getAttribute('value') };
    }
    return null;
  });
  assert.ok(pick, 'a styled list to choose from');
  const wrapper = app.frame('server').locator(`.jNiceSelectWrapper:has(#${pick.id})`);
  await wrapper.locator('.jNiceSelectOpen').click();
  await wrapper.locator(`.jNiceSelectList a[value="${pick.value}"]`).click();
  assert.equal(await focusAt(app), `server#${pick.id}`);
  await app.page.keyboard.press('Escape');
  if (await app.page.isVisible('#shell_msgbox')) await app.answer('no');
});

test('one live region says that the service is not running, and that it runs again', async () => {
  const regions = await app.page.evaluate(() => {
    const all = [document, ...[...document.querySelectorAll('iframe')].map((f) => f.contentDocument)];
    return all.flatMap((d) => [...d.querySelectorAll('[aria-live]:not([aria-live="off"]), [role="status"], [role="alert"], [role="log"]')])
      .map((e) => e.id);
  });
  assert.deepEqual(regions, ['shell_status']);
  const said = () => app.page.textContent('#shell_status');
  app.consoleTool('DISABLE');
  await waitFor(async () => /service is not running/.test(await said()), 'the service said not running');
  app.consoleTool('ENABLE');
  await waitFor(async () => (await said()) === '', 'the status line cleared');
  await linkUp(app);
});

test('a listed connection that changes state is said once, with the text the list shows', async () => {
  // Every text the live region takes from here on, in order.
  await app.page.evaluate(() => {
    window.__said = [];
    new MutationObserver(() => window.__said.push(document.getElementById('shell_status').textContent))
      .observe(document.getElementById('shell_status'), { childList: true, characterData: true, subtree: true });
  });
  const line = () => frame(app, 'list').evaluate(() => document.body.textContent);
  await waitFor(async () => /Listening/.test(await line()), 'the list shows Meter listening');
  const peer = net.createConnection(meterPort, '127.0.0.1');
  await new Promise((resolve, reject) => { peer.once('connect', resolve); peer.once('error', reject); });
  try {
    await waitFor(async () => /Full/.test(await line()), 'the list shows Meter full', 15000);
    const said = () => app.page.evaluate(() => window.__said.filter((t) => t.includes('Meter')));
    await waitFor(async () => (await said()).length > 0, 'the change said');
    // A few more refreshes of the list say nothing more.
    const ticks = await frame(app, 'list').evaluate(() => new Promise((r) => setTimeout(r, 2500, true)));
    assert.ok(ticks);
    // Said once, and nothing after it (the list may have seen Meter come up to Listening first,
    // after the restart above: a change of its own, said before this one).
    const texts = await said();
    assert.deepEqual(texts.filter((t) => t.includes('Full')), ['Connection "Meter": Full']);
    assert.equal(texts.at(-1), 'Connection "Meter": Full');
  } finally {
    peer.destroy();
  }
});
