// The editors in the windows a user has: the one pvx opens, a small laptop's and a wide screen's.
// With every advanced section open, in the plain state and in the one with the longest texts (Telnet,
// virtual port, proxy on), nothing is cut: no element runs past the page's edge, no text is wider
// than its box, every list's box shows each of its options whole and every text field its value
// and a five-digit port number.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './app_harness.mjs';
import { SMALL_WINDOW, WINDOW } from './browser.mjs';
import { frame, linkUp, shows, unfoldAll } from './journey_support.mjs';

const WIDE_WINDOW = { width: 1366, height: 768 };
const LIST_PANE = 320;  // the connection list's width beside the editors

let app;
before(async () => {
  app = await startApp({ viewport: SMALL_WINDOW });
  await app.waitStarted();
  await linkUp(app);
});
after(async () => { await app?.stop(); });

// Whatever of the editor's scroll area is cut, one text per fault.
function cutTexts() {
  const area = document.querySelector('.scrollbar-content');
  const edge = area.getBoundingClientRect().left + area.clientWidth;
  const seen = (el) => el.checkVisibility({ visibilityProperty: true }) && el.getClientRects().length > 0;
  const name = (el) => `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''} "${(el.textContent || el.value || '').trim().slice(0, 40)}"`;
  const faults = [];
  for (const el of area.querySelectorAll('*')) {
    if (!seen(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.right > edge + 0.5) faults.push(`${name(el)} runs to ${Math.round(r.right)}, past the page's edge at ${Math.round(edge)}`);
    const ownText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    if (ownText && getComputedStyle(el).display !== 'inline' && el.scrollWidth > el.clientWidth + 1) {
      faults.push(`${name(el)} needs ${el.scrollWidth} px and has ${el.clientWidth}`);
    }
  }
  for (const field of area.querySelectorAll('input[type="text"], input[type="password"]')) {
    if (!seen(field)) continue;
    const wrapper = field.closest('.jNiceSelectWrapper');
    const select = wrapper && wrapper.querySelector('select');
    const texts = select ? [...select.options].map((o) => (select.classList.contains('combo') ? o.value : o.textContent))
      : [field.value, '65535'];
    const kept = field.value;
    for (const text of texts) {
      field.value = text;
      if (field.scrollWidth > field.clientWidth) faults.push(`${name(field)} shows "${text}" cut (${field.scrollWidth} px in ${field.clientWidth})`);
    }
    field.value = kept;
  }
  return faults;
}

// Opens the editor `key` from the chooser, waits for its proposals and opens every section.
async function openEditor(key, tile) {
  await app.click('cmd_new');
  await shows(app, 'chooser');
  await frame(app, 'chooser').click(`#${tile}`);
  await shows(app, key);
  await waitFor(() => frame(app, key).evaluate(() => document.getElementById('connectionName').value !== '' &&
    document.getElementById('change_status').textContent === '0'), `the ${key} editor's proposals`);
  await unfoldAll(app, key);
}

// The state with the longest texts: Telnet (its options and line column), a virtual port (its
// longer captions), the proxy and its authorization on.
const longest = (key) => frame(app, key).evaluate(() => {
  for (const id of ['radio_raw_protocol_1', 'isVirtualPort', 'id_21', 'id_26']) {
    const el = document.getElementById(id);
    if (el && !el.checked) el.click();
  }
});

for (const viewport of [SMALL_WINDOW, WINDOW, WIDE_WINDOW]) {
  test(`the three editors in a ${viewport.width}x${viewport.height} window cut nothing`, async () => {
    await app.page.setViewportSize(viewport);
    for (const [key, tile] of [['server', 'server_conn'], ['client', 'client_conn'], ['udp', 'udp_conn']]) {
      await openEditor(key, tile);
      await waitFor(() => app.page.evaluate((k) => document.getElementById(`frame-${k}`).getBoundingClientRect().width, key)
        .then((w) => w === viewport.width - LIST_PANE), `the ${key} editor laid out for the window`);
      assert.deepEqual(await frame(app, key).evaluate(cutTexts), [], `the ${key} editor, as it opens`);
      await longest(key);
      assert.deepEqual(await frame(app, key).evaluate(cutTexts), [], `the ${key} editor with its longest texts`);
    }
  });
}
