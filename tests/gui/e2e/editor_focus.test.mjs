// A page shows before the program has filled it in: until it has, the page is marked busy and none
// of its fields takes the focus, so what the user types waits and goes nowhere near the fields that
// the program is about to write.
// The program's batches to the new UDP editor are held here (its bridge socket routed through the
// test) to keep that moment open as long as the test needs it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './app_harness.mjs';
import { focusAt, focusIs, frame, linkUp, shows } from './journey_support.mjs';

let app;
let toPage = null;    // the UDP editor's end of its bridge socket
let held = null;      // while holding: the program's messages to the editor, in order
before(async () => {
  app = await startApp({
    beforeOpen: (page) => page.routeWebSocket(/\/bridge\?page=%2Fudp\.html$/, (ws) => {
      toPage = ws;
      ws.connectToServer().onMessage((m) => (held ? held.push(m) : ws.send(m)));
    }),
  });
  await app.waitStarted();
  await linkUp(app);
});
after(async () => { await app?.stop(); });

const press = (key) => app.page.keyboard.press(key);
const busy = () => app.page.getAttribute('#frame-udp', 'aria-busy');

test('a new editor takes the keyboard only once the program has written its proposals', async () => {
  await app.click('cmd_new');
  await shows(app, 'chooser');
  await frame(app, 'chooser').focus('#udp_conn');
  held = [];
  await press('Enter');
  await shows(app, 'udp');
  // The editor's document holds the focus (what is typed waits there for it), none of its fields.
  assert.equal(await focusAt(app), 'udp#body', 'no field of the editor has the focus before it is filled in');
  assert.equal(await busy(), 'true', 'the editor is being filled in');
  // Typed meanwhile: the keys wait for the page.
  await app.page.keyboard.type('Kx7');
  await press('Backspace');
  await app.page.keyboard.type('Qz');

  const release = held;
  held = null;
  for (const m of release) toPage.send(m);
  await focusIs(app, 'udp#connectionName', 'the filled-in editor');
  assert.equal(await busy(), null);
  // The proposed name was selected when the keys came: they replaced it.
  await waitFor(async () => (await frame(app, 'udp').inputValue('#connectionName')) === 'KxQz', 'the name typed');
  await press('Home');
  await app.page.keyboard.type('typed-');
  assert.equal(await frame(app, 'udp').inputValue('#connectionName'), 'typed-KxQz');
});
