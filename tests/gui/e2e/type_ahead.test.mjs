// Keys typed while the program opens a page go to that page, in order, as on a desktop: Enter on a
// chooser tile and a name typed at once give the new editor that name (its proposed name is
// selected, so typing replaces it), and the page the program opens takes the focus, whatever
// other page shows beside it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './app_harness.mjs';
import { editorReady, focusAt, focusIs, frame, linkUp, shows } from './journey_support.mjs';

let app;
before(async () => {
  app = await startApp({});
  await app.waitStarted();
  await linkUp(app);
});
after(async () => { await app?.stop(); });

const press = (key) => app.page.keyboard.press(key);

test('"Create a connection" on the welcome page gives the focus to the chooser it opens', async () => {
  await shows(app, 'welcome');
  await frame(app, 'welcome').focus('#id_12');
  await press('Enter');
  await shows(app, 'chooser');
  await focusIs(app, 'chooser#server_conn', 'the chooser opened from the welcome page');
});

// Each round: Enter on the tile and five keys sent at once, before the program has even heard of
// the Enter; the name field ends up holding exactly those keys.
const ROUNDS = [
  ['server_conn', 'server', 'Kx7Qz'], ['server_conn', 'server', 'p2Wm9'], ['server_conn', 'server', 'Zq4rT'],
  ['server_conn', 'server', '8hJk3'], ['server_conn', 'server', 'vB5nL'],
  ['client_conn', 'client', 'Rt6Yw'], ['client_conn', 'client', 'm3Kd8'],
  ['udp_conn', 'udp', 'Gf2Xs'], ['udp_conn', 'udp', 'c9Pv4'],
];
test('keys typed at once after Enter on a chooser tile are the new editor\'s name', async () => {
  for (const [tile, key, typed] of ROUNDS) {
    await app.click('cmd_new');
    await shows(app, 'chooser');
    await frame(app, 'chooser').focus(`#${tile}`);
    await press('Enter');
    await app.page.keyboard.type(typed);
    await shows(app, key);
    await editorReady(app, key);
    await focusIs(app, `${key}#connectionName`, `the new ${key} editor`);
    const name = () => frame(app, key).inputValue('#connectionName');
    await waitFor(async () => (await name()) === typed, `"${typed}" in the ${key} editor's name`)
      .catch(async (e) => { e.message += ` (it holds "${await name()}")`; throw e; });
  }
});

test('a page opened from the keyboard shows its first field\'s proposal selected', async () => {
  await app.click('cmd_new');
  await shows(app, 'chooser');
  await frame(app, 'chooser').focus('#udp_conn');
  await press('Enter');
  await shows(app, 'udp');
  await editorReady(app, 'udp');
  await focusIs(app, 'udp#connectionName', 'the new udp editor');
  const field = await frame(app, 'udp').evaluate(() => {
    const el = document.getElementById('connectionName');
    return { whole: el.selectionStart === 0 && el.selectionEnd === el.value.length, value: el.value };
  });
  assert.match(field.value, /^UDP client COM\d+$/);
  assert.equal(field.whole, true, 'the proposed name selected');
  assert.equal(await focusAt(app), 'udp#connectionName');
});
