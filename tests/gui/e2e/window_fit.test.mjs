// The whole program in the window pvx opens and in a small laptop window: a new user goes from the
// welcome page through the chooser to each editor, opens every advanced section, creates the
// connection and reaches the list's buttons, with mouse clicks and the mouse wheel only. An element
// counts as reached when it lies wholly inside the window and inside its frame, and a click at its
// centre lands on it (nothing covers it).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SMALL_WINDOW, WINDOW } from './browser.mjs';
import { reach, reachAndClick } from './reach.mjs';
import { waitFor } from './app_harness.mjs';
import { editorReady, frame, freePort, journey, linkUp, listNames, shows } from './journey_support.mjs';

// Opens the advanced settings and every section of an editor, then reaches the last field of the last.
async function everyAdvancedSection(app, key) {
  await reachAndClick(app, key, '#id_3');
  await waitFor(() => frame(app, key).evaluate(() => document.getElementById('as_items').offsetHeight > 0), 'the advanced settings');
  const count = await frame(app, key).locator('.as_item_title').count();
  assert.ok(count >= 3, `${key} has ${count} sections`);
  for (let i = 0; i < count; i++) {
    const title = `.as_item:nth-of-type(${i + 1}) > .as_item_title`;
    await reachAndClick(app, key, title);
    await waitFor(() => frame(app, key).evaluate((s) => document.querySelector(s).classList.contains('as_item_open'), title),
      `section ${i + 1} of the ${key} editor open`);
  }
  const last = await frame(app, key).evaluate(() => {
    const fields = [...document.querySelectorAll('.as_item:last-of-type .as_item_body input, .as_item:last-of-type .as_item_body .jNiceSelectBox')]
      .filter((e) => e.offsetParent !== null);
    const field = fields[fields.length - 1];
    if (!field) return null;
    field.setAttribute('data-last-field', '1');
    return true;
  });
  assert.ok(last, `the last section of the ${key} editor has a field`);
  await reach(app, key, '[data-last-field="1"]');
}

// Types over a field as the user does: a click into it, select all, the new text.
async function typeOver(app, key, selector, text) {
  await reachAndClick(app, key, selector);
  await app.page.keyboard.press('Control+A');
  await app.page.keyboard.type(text);
}

// Creates a connection in the editor `key` (reached from the chooser by `choice`); the list then
// holds `names` and the new one. The network port the editor proposes may be taken on this machine:
// `portField` gets a free one.
async function createIn(app, key, choice, names, portField) {
  // The editor fills its fields in a refresh whose last step marks the page saved ("change_status"
  // written "0"); the client and UDP editors fill their host rows before, ending with
  // "bind_text_inputs". Typing before then would be overwritten by the fill.
  await frame(app, key).evaluate(() => {
    window.__filled = 0;
    window.__saved = 0;
    const bind = window.bind_text_inputs;
    window.bind_text_inputs = function () { window.__filled += 1; return bind.apply(this, arguments); };
    new MutationObserver(() => { window.__saved += 1; })
      .observe(document.getElementById('change_status'), { childList: true, characterData: true, subtree: true });
  });
  await reachAndClick(app, 'chooser', choice);
  await shows(app, key);
  await editorReady(app, key);
  const hostRows = key !== 'server';
  await waitFor(() => frame(app, key).evaluate((rows) => (!rows || window.__filled > 0) && window.__saved > 0 &&
    document.getElementById('change_status').textContent === '0', hostRows), `the ${key} editor filled`);
  const name = await frame(app, key).inputValue('#connectionName');
  if (portField) await typeOver(app, key, portField, String(await freePort()));
  await everyAdvancedSection(app, key);
  await reachAndClick(app, key, '#id_apply');
  const want = JSON.stringify([...names, name].sort());
  await waitFor(async () => {
    if (await app.page.isVisible('#shell_msgbox')) assert.fail(`creating ${name}: ${await app.page.textContent('#shell_msgbox_text')}`);
    return JSON.stringify((await listNames(app)).sort()) === want;
  }, `${name} in the list`);
  return name;
}

for (const [what, viewport] of [['the window pvx opens', WINDOW], ['a small laptop window', SMALL_WINDOW]]) {
  test(`${what} (${viewport.width}x${viewport.height}): welcome, chooser, three editors and the list with clicks and the wheel`, async () => {
    await journey({ viewport }, async (app) => {
      assert.deepEqual(app.page.viewportSize(), viewport);
      await shows(app, 'welcome');
      await linkUp(app);
      await reach(app, 'welcome', '#show_again');
      await reachAndClick(app, 'welcome', '#id_12');
      await shows(app, 'chooser');

      const names = [];
      names.push(await createIn(app, 'server', '#server_conn', names, '#tcpPort'));
      await reach(app, 'list', '#id_delete');
      await reachAndClick(app, 'list', '#table_buttons .btn-main');
      await shows(app, 'chooser');
      names.push(await createIn(app, 'client', '#client_conn', names));
      await reachAndClick(app, 'list', '#table_buttons .btn-main');
      await shows(app, 'chooser');
      names.push(await createIn(app, 'udp', '#udp_conn', names, '#port_id_0'));
      await reach(app, 'list', '#id_delete');
      await reach(app, 'list', '#table_buttons .btn-main');
    });
  });
}
