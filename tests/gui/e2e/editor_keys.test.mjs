// The editors answer the keys of a dialog, and the window never looks like a web page. From the
// keyboard alone: Enter in a field of each editor creates the connection; Escape leaves an editor
// without a change and asks about one with changes; after a refused field the focus is in that field
// (the network-port text names it). No page holds a link with an address (the browser would show it
// in its status bubble over the window), and axe-core finds nothing serious on the screens of an
// empty list, nor while the service is not running.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor, PAGE_KEYS } from './app_harness.mjs';
import { editorReady, focusAt, frame, linkUp, listShows, openInfo, shows, unfoldAll } from './journey_support.mjs';
import { seriousFindings } from './keyboard_walk.mjs';

const UNSAVED = 'The current page has unsaved changes. Do you want to apply it?';
const PORT_TEXT = 'Value of TCP/IP ports should be between 1 and 65535';
const NON_NUMERIC = 'One or more fields contain non-numeric values.';
const TILES = { server: 'server_conn', client: 'client_conn', udp: 'udp_conn' };

let app;
before(async () => {
  app = await startApp({});
  await app.waitStarted();
  await linkUp(app);
});
after(async () => { await app?.stop(); });

const press = (key) => app.page.keyboard.press(key);
const focus = () => focusAt(app);
const boxShown = () => app.page.isVisible('#shell_msgbox');

// Waits until the editor `key`, just shown, has filled itself in anew: what the user types before
// would be overwritten. `shown` runs after the page of the previous showing has been marked.
async function filledAnew(key, shown) {
  await frame(app, key).evaluate(() => {
    document.getElementById('connectionName').value = '';
    document.getElementById('change_status').textContent = 'stale';
  });
  await shown();
  await shows(app, key);
  await editorReady(app, key);
  await waitFor(() => frame(app, key).evaluate(() => document.getElementById('change_status').textContent === '0'), `the ${key} editor filled in`);
}

// Opens the new editor `key` from the chooser with the keyboard and waits until it is filled in.
async function newEditor(key) {
  await app.page.focus('#cmd_new');
  await press('Enter');
  await shows(app, 'chooser');
  await frame(app, 'chooser').focus(`#${TILES[key]}`);
  await filledAnew(key, () => press('Enter'));
}

// Opens the editor of the listed connection `name` from its information page with the keyboard.
async function editConnection(key, name) {
  await openInfo(app, name, 'COM');
  await frame(app, 'info').focus('#id_3');
  await filledAnew(key, () => press('Enter'));
  assert.equal(await frame(app, key).inputValue('#connectionName'), name);
}

// Puts the focus in the field `id` of the page `key` and replaces its text by typing.
async function typeInto(key, id, text) {
  await frame(app, key).focus(`#${id}`);
  await press('Control+A');
  await app.page.keyboard.type(text);
}

// The links with an address in the shell and in every page document, whether shown or not.
const addressedLinks = () => app.page.evaluate((keys) => {
  const found = [...document.querySelectorAll('a[href], area[href]')].map((a) => `shell: ${a.outerHTML.slice(0, 80)}`);
  for (const key of keys) {
    const doc = document.getElementById(`frame-${key}`).contentDocument;
    for (const a of doc.querySelectorAll('a[href], area[href]')) found.push(`${key}: ${a.outerHTML.slice(0, 80)}`);
  }
  return found;
}, PAGE_KEYS);

test('axe-core finds nothing serious beside an empty list', async () => {
  await app.click('cmd_home');
  await shows(app, 'welcome');
  assert.deepEqual(await seriousFindings(app.page), [], 'the welcome page');
  await app.click('cmd_new');
  await shows(app, 'chooser');
  await waitFor(() => frame(app, 'list').evaluate(() => !!document.querySelector('.list-empty')), 'the empty list');
  assert.deepEqual(await seriousFindings(app.page), [], 'the chooser beside the empty list');
  for (const key of Object.keys(TILES)) {
    await newEditor(key);
    await unfoldAll(app, key);
    assert.deepEqual(await seriousFindings(app.page), [], `the new ${key} editor beside the empty list`);
  }
});

test('Enter in a field of each editor creates the connection', async () => {
  const made = [];
  for (const [key, field] of [['server', 'tcpPort'], ['client', 'port_id_0'], ['udp', 'connectionName']]) {
    await newEditor(key);
    await typeInto(key, 'connectionName', `Keys ${key}`);
    await frame(app, key).focus(`#${field}`);
    await press('Enter');
    made.push(`Keys ${key}`);
    await listShows(app, made, `the ${key} connection made by Enter`);
    assert.equal(await boxShown(), false, `no message after Enter in the ${key} editor`);
    await shows(app, 'chooser');
  }
});

test('Escape leaves an editor without changes at once', async () => {
  await newEditor('udp');
  await press('Escape');
  await shows(app, 'chooser');
  assert.equal(await boxShown(), false, 'a question about the new editor');

  await editConnection('server', 'Keys server');
  await frame(app, 'server').focus('#connectionName');
  await press('Escape');
  await shows(app, 'info');
  assert.equal(await boxShown(), false, 'a question about the unchanged editor');
});

test('Escape asks about changes: Cancel stays, No leaves them, Yes applies them', async () => {
  const editServer = () => editConnection('server', 'Keys server');
  const asked = async () => {
    await press('Escape');
    const box = await app.messageBox();
    assert.equal(box.text, UNSAVED);
    assert.deepEqual(box.buttons, ['shell_btn_yes', 'shell_btn_no', 'shell_btn_cancel']);
  };
  const answerWith = async (button) => {
    while ((await focus()) !== `shell#shell_btn_${button}`) await press('Tab');
    await press('Enter');
    await app.page.waitForSelector('#shell_msgbox', { state: 'hidden' });
  };

  await editServer();
  await typeInto('server', 'connectionName', 'Keys renamed');
  await asked();
  await press('Escape');  // Cancel
  await app.page.waitForSelector('#shell_msgbox', { state: 'hidden' });
  assert.equal(await app.frameVisible('server'), true, 'the editor stays after Cancel');
  assert.equal(await frame(app, 'server').inputValue('#connectionName'), 'Keys renamed');

  await asked();
  await answerWith('no');
  await shows(app, 'info');
  await listShows(app, ['Keys server', 'Keys client', 'Keys udp'], 'the name kept after No');

  await editServer();
  await typeInto('server', 'connectionName', 'Keys renamed');
  await asked();
  await answerWith('yes');
  await shows(app, 'info');
  await listShows(app, ['Keys renamed', 'Keys client', 'Keys udp'], 'the name applied after Yes');

  // A new connection's editor with changes asks too.
  await newEditor('client');
  await typeInto('client', 'connectionName', 'Keys unsaved');
  await asked();
  await answerWith('no');
  await shows(app, 'chooser');
  await listShows(app, ['Keys renamed', 'Keys client', 'Keys udp'], 'nothing made after No');
});

// A refused value, Enter pressed in the name field: the message (the network-port text, which
// several fields earn, names the field), then the focus in the field at fault with its text
// selected, in its section opened.
const REFUSED = [
  { key: 'udp', id: 'udp_income_port', value: '70000', text: `${PORT_TEXT}\n\nField: Local UDP port`, box: 'use_another_port' },
  { key: 'udp', id: 'port_id_0', value: '0', text: `${PORT_TEXT}\n\nField: Remote host 1 port` },
  { key: 'server', id: 'tcpPort', value: '65536', text: `${PORT_TEXT}\n\nField: TCP port` },
  { key: 'server', id: 'maxConnections', value: '2x', text: NON_NUMERIC },
  { key: 'client', id: 'connectionName', value: 'Keys udp', text: 'Connection with this name already exists', enterIn: 'port_id_0' },
  { key: 'client', id: 'options_add_pause_param', value: '-5', text: 'Parameter for packet transmission is unspecified', box: 'options_add_pause', folded: true },
];
for (const c of REFUSED) {
  test(`a refused ${c.id} in the ${c.key} editor takes the focus`, async () => {
    await newEditor(c.key);
    try {
      await refuse(c);
    } finally {
      await leaveEditor(c.key);
    }
  });
}

async function refuse(c) {
  if (c.box) {
    await unfoldAll(app, c.key);
    await frame(app, c.key).evaluate((b) => { if (!document.getElementById(b).checked) document.getElementById(b).click(); }, c.box);
  }
  await typeInto(c.key, c.id, c.value);
  // A field in a section that is closed again: the focus must open it.
  if (c.folded) await frame(app, c.key).evaluate(() => close_and_scroll());  // eslint-disable-line no-undef
  const enterIn = c.enterIn || 'connectionName';
  await frame(app, c.key).focus(`#${enterIn}`);
  await press('Enter');
  const box = await app.messageBox();
  assert.equal(box.text, c.text);
  await press('Enter');  // OK
  await app.page.waitForSelector('#shell_msgbox', { state: 'hidden' });
  await waitFor(async () => (await focus()) === `${c.key}#${c.id}`, `the focus in ${c.id}`)
    .catch(async (e) => { e.message += ` (it is on ${await focus()})`; throw e; });
  const state = await frame(app, c.key).evaluate((i) => {
    const el = document.getElementById(i);
    const r = el.getBoundingClientRect();
    return { selected: el.selectionStart === 0 && el.selectionEnd === el.value.length, invalid: el.getAttribute('aria-invalid'), shown: r.width > 0 && r.height > 0 };
  }, c.id);
  assert.deepEqual(state, { selected: true, invalid: 'true', shown: true });
}

// Leaves the editor `key` with the keyboard, its changes dropped (a message box answered first).
async function leaveEditor(key) {
  for (let i = 0; i < 3 && (await boxShown()); i++) await press('Escape');
  if (!(await app.frameVisible(key))) return;
  await frame(app, key).focus('#connectionName');
  await press('Escape');
  if (await app.page.waitForSelector('#shell_msgbox', { state: 'visible', timeout: 2000 }).catch(() => null)) {
    while ((await focus()) !== 'shell#shell_btn_no') await press('Tab');
    await press('Enter');
  }
  await shows(app, 'chooser');
}

test('no page holds a link with an address, and the keyboard still follows the commands', async () => {
  assert.deepEqual(await addressedLinks(), []);
  // Every page with its content as the program fills it (list items, the COM-port lists).
  await waitFor(() => frame(app, 'list').evaluate(() => document.querySelectorAll('.btn-open').length > 0), 'the list items');
  assert.deepEqual(await addressedLinks(), []);
  // The list's Add new is a command: the keyboard reaches and follows it.
  await frame(app, 'list').focus('.btn-main');
  await press('Enter');
  await shows(app, 'chooser');
  await frame(app, 'chooser').focus('#udp_conn');
  await press('Enter');
  await shows(app, 'udp');
});

test('axe-core finds nothing serious while the service is not running', async () => {
  await app.click('cmd_new');
  await shows(app, 'chooser');
  app.consoleTool('DISABLE');
  await waitFor(() => frame(app, 'list').evaluate(() => document.getElementById('table_buttons').className === 'disable_init'), 'the list without the service');
  await waitFor(() => frame(app, 'chooser').evaluate(() => document.getElementById('global_table').className === 'disable_init'), 'the chooser without the service');
  assert.deepEqual(await seriousFindings(app.page), [], 'the chooser and the list without the service');
  // The list's commands are told unavailable.
  const commands = await frame(app, 'list').evaluate(() => [...document.querySelectorAll('#table_buttons [data-href], #table_buttons [role="button"]')]
    .map((el) => el.getAttribute('aria-disabled')));
  assert.ok(commands.length >= 3 && commands.every((c) => c === 'true'), commands.join(', '));
});
