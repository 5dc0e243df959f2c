// What is typed right after a command goes where a desktop program puts it: the fields as they were
// when Enter was pressed are what the service stores, and the keys after it go to what comes next;
// a refusal answered with Enter and the fix typed at once lands the fix whole in the field at fault;
// the editing keys typed while a command is followed (paste, word delete, undo) do in the field what
// they do there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './app_harness.mjs';
import { editorReady, focusIs, frame, freePort, linkUp, shows } from './journey_support.mjs';

let app;
before(async () => {
  app = await startApp({});
  await app.waitStarted();
  await linkUp(app);
  await app.browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
});
after(async () => { await app?.stop(); });

const press = (key) => app.page.keyboard.press(key);
const TILES = { server: 'server_conn', client: 'client_conn', udp: 'udp_conn' };

// Opens the new editor `key` from the chooser with the keyboard and waits until it is filled in.
async function newEditor(key) {
  await app.click('cmd_new');
  await shows(app, 'chooser');
  await frame(app, 'chooser').focus(`#${TILES[key]}`);
  await press('Enter');
  await shows(app, key);
  await editorReady(app, key);
  await focusIs(app, `${key}#connectionName`, `the new ${key} editor`);
}

test('keys typed at once after Enter in an editor field do not reach the connection stored', async () => {
  const made = [];
  for (const name of ['Fast R1', 'Fast R2', 'Fast R3', 'Fast R4', 'Fast R5', 'Fast R6']) {
    await newEditor('server');
    // A port of its own: the proposed one may be held by another program of the machine.
    await frame(app, 'server').fill('#tcpPort', String(await freePort()));
    await frame(app, 'server').focus('#connectionName');
    await press('Control+A');
    await app.page.keyboard.type(name);
    await press('Enter');
    await app.page.keyboard.type('xyz');
    made.push(name);
    // The list shows the names the service holds.
    const names = () => frame(app, 'list').evaluate(() =>
      [...document.querySelectorAll('#list_of_ .con_item_title')].map((e) => e.textContent.trim()).sort());
    await waitFor(async () => (await names()).length === made.length, `${made.length} connections listed`)
      .catch(async (e) => {
        const box = await app.page.isVisible('#shell_msgbox') ? await app.page.textContent('#shell_msgbox_text') : 'none';
        e.message += ` (listed: ${JSON.stringify(await names())}; message box: ${box})`;
        throw e;
      });
    assert.deepEqual(await names(), [...made].sort(), 'the names the service holds');
    await shows(app, 'chooser');
  }
});

test('a refusal answered with Enter and the fix typed at once', async () => {
  for (let round = 0; round < 5; round += 1) {
    await newEditor('server');
    await frame(app, 'server').focus('#tcpPort');
    await press('Control+A');
    await app.page.keyboard.type('99999');
    await press('Enter');
    await press('Enter');  // OK, before the box has even shown
    for (const c of '5000') {
      await app.page.keyboard.type(c);
      await new Promise((r) => setTimeout(r, 30));
    }
    await waitFor(async () => (await frame(app, 'server').inputValue('#tcpPort')) === '5000' &&
      !(await app.page.isVisible('#shell_msgbox')), 'the fix in the field and no box open', 10000)
      .catch(async (e) => {
        e.message += ` (round ${round}: the field holds "${await frame(app, 'server').inputValue('#tcpPort')}", ` +
          `box shown: ${await app.page.isVisible('#shell_msgbox')})`;
        throw e;
      });
    await focusIs(app, 'server#tcpPort', 'after the refusal');
    await leaveEditor();
  }
});

// Each case: the keys typed; the name field must end as the same keys leave it when typed into the
// open editor, its proposed name selected (the proposals' port number aside).
// Undo takes back the one key typed: the proposal is there again.
const EDITING = [
  ['paste', async () => { await press('Control+V'); }],
  ['word delete', async () => { await app.page.keyboard.type('one two'); await press('Control+Backspace'); }],
  ['undo', async () => { await app.page.keyboard.type('a'); await press('Control+Z'); }],
];
const nameNow = async () => (await frame(app, 'server').inputValue('#connectionName')).replace(/COM\d+/, 'COM#');
// Leaves the new editor with Escape, answering No when it asks about the changes.
async function leaveEditor() {
  await press('Escape');
  const box = await waitFor(async () => (await app.page.isVisible('#shell_msgbox') ? 'box' : null) ||
    (!(await app.frameVisible('server')) ? 'left' : null), 'the editor left or the question');
  if (box === 'box') await app.answer('no');
}
test('editing keys typed while an editor opens do what they do in its name field', async () => {
  await app.page.evaluate(() => navigator.clipboard.writeText('pasted name'));
  for (const [what, keys] of EDITING) {
    await newEditor('server');
    await keys();
    const want = await nameNow();
    await leaveEditor();
    assert.equal(want === 'Server COM#', what === 'undo', `what ${what} leaves in the open field: "${want}"`);

    await app.click('cmd_new');
    await shows(app, 'chooser');
    await frame(app, 'chooser').focus('#server_conn');
    await press('Enter');
    await keys();
    await shows(app, 'server');
    await editorReady(app, 'server');
    await waitFor(async () => (await nameNow()) === want, `${what}: the name "${want}"`)
      .catch(async (e) => { e.message += ` (it holds "${await nameNow()}")`; throw e; });
    await leaveEditor();
  }
});
