// Styled form elements as the page classes walk and read them: check boxes keep "value" at "1"/"0",
// lists hand their id to a text box followed by ul > li > a[index][value], the change flag follows
// every user edit, and the check-box calls fire events only when the state changes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPages, pageIds, call } from './pages_fixture.mjs';

let pages;
before(async () => { pages = await startPages(); });
after(async () => { await pages?.close(); });

// Records click and change events of an element in window.__events.
function recordEvents(page, id) {
  return page.evaluate((i) => {
    window.__events = [];
    const el = document.getElementById(i);
    for (const t of ['click', 'change']) el.addEventListener(t, () => window.__events.push(t));
  }, id);
}

// Opens the advanced settings and all their sections.
async function openAdvanced(page) {
  await page.click('#id_3');
  for (const t of await page.locator('.as_item_title').all()) await t.click();
}

// The program's walk from a list's text box to its option links (element-only, as the old DOM had).
function walkList(page, id) {
  return page.evaluate((i) => {
    const box = document.getElementById(i);
    const ul = box.parentElement.nextElementSibling.firstElementChild;
    return {
      tag: box.tagName, readOnly: box.readOnly, value: box.value, ulTag: ul.tagName,
      select: document.getElementById('select_' + i)?.tagName,
      items: [...ul.children].map((li) => {
        const a = li.firstElementChild;
        return [li.tagName, a.tagName, a.getAttribute('index'), a.getAttribute('value'), a.className];
      })
    };
  }, id);
}

test('a list-only select becomes a read-only text box with the option links the program walks', { timeout: 30000 }, async () => {
  const { page } = await pages.open(pageIds['164']);
  const parity = await walkList(page, 'parity');
  assert.equal(parity.tag, 'INPUT');
  assert.equal(parity.readOnly, true);
  assert.equal(parity.select, 'SELECT');
  assert.equal(parity.ulTag, 'UL');
  assert.equal(parity.value, 'None');
  assert.deepEqual(parity.items.slice(0, 2), [['LI', 'A', '0', '0', 'selected'], ['LI', 'A', '1', '1', '']]);
  // The COM-port field stays editable: the user may type any port name.
  const port = await walkList(page, 'id_19');
  assert.equal(port.readOnly, false);
  assert.deepEqual(port.items, []);
  await page.close();
});

test('choosing an option marks only it selected, shows its caption and fires change on the select', { timeout: 30000 }, async () => {
  const { page } = await pages.open(pageIds['164']);
  await openAdvanced(page);
  await page.evaluate(() => {
    window.__changed = 0;
    document.getElementById('select_parity').addEventListener('change', () => window.__changed++);
  });
  await page.click('#parity');
  await page.click('.jNiceOpen .jNiceSelectList a[value="2"]');
  const after = await walkList(page, 'parity');
  assert.equal(after.value, 'Even');
  assert.deepEqual(after.items.filter((i) => i[4] === 'selected').map((i) => i[3]), ['2']);
  assert.equal(await page.evaluate(() => [window.__changed, document.getElementById('select_parity').value].join()), '1,2');
  assert.equal(await page.evaluate(() => document.querySelector('.jNiceOpen')), null);
  // setvalue moves the choice without an event; "undefined" changes nothing.
  assert.equal(await call(page, 'setvalue', 'parity', '4'), 'true');
  assert.equal(await call(page, 'setvalue', 'parity', 'undefined'), 'false');
  assert.equal((await walkList(page, 'parity')).value, 'Space');
  assert.equal(await page.evaluate(() => window.__changed), 1);
  await page.close();
});

test('port items added by the program follow their link until the list is refreshed, then choose the port', { timeout: 30000 }, async () => {
  const { page } = await pages.open(pageIds['164']);
  const addItem = (v) => page.evaluate((value) => {
    const ul = document.getElementById('id_19').parentElement.nextElementSibling.firstElementChild;
    const li = document.createElement('li');
    const a = document.createElement('a');
    a.className = 'check_change_status';
    a.setAttribute('href', location.href.split('#')[0] + '#id_19nv_com' + value);
    a.setAttribute('value', value);
    a.textContent = value;
    li.appendChild(a);
    ul.appendChild(li);
  }, v);
  await addItem('COM7');
  await page.evaluate(() => {
    window.__hook = 0;
    document.getElementById('serial_port_id_19').addEventListener('click', () => window.__hook++);
  });
  await page.click('#id_19 ~ .jNiceSelectOpen');
  await page.click('a[value="COM7"]');
  assert.equal(await page.evaluate(() => location.hash), '#id_19nv_comCOM7');
  assert.equal(await page.evaluate(() => window.__hook), 0);
  assert.equal(await call(page, 'HideSelectCombo', 'id_19'), 'true');

  await addItem('COM9');
  assert.equal(await call(page, 'select_combo_upate'), 'true');
  await page.click('#id_19 ~ .jNiceSelectOpen');
  await page.click('a[value="COM9"]');
  assert.equal(await page.evaluate(() => location.hash), '#id_19nv_comCOM7');
  assert.equal(await page.evaluate(() => [document.getElementById('id_19').value, window.__hook].join()), 'COM9,1');
  assert.equal(await page.evaluate(() => document.querySelector('a.selected[value="COM9"]') !== null), true);
  assert.equal(await page.evaluate(() => document.querySelector('.jNiceOpen')), null);
  await page.close();
});

test('a styled check box keeps "value" at "1" or "0" through clicks on the box and its label', { timeout: 30000 }, async () => {
  const { page } = await pages.open(pageIds['169']);
  await openAdvanced(page);
  const state = () => page.evaluate(() => {
    const b = document.getElementById('id_31');
    return [b.checked, b.getAttribute('value'), b.parentElement.classList.contains('jNiceChecked')];
  });
  assert.deepEqual(await state(), [false, '0', false]);
  await page.click('#id_31');
  assert.deepEqual(await state(), [true, '1', true]);
  await page.click('label[for="id_31"]');
  assert.deepEqual(await state(), [false, '0', false]);
  await page.close();
});

test('updateCheckState fires click and change only when the state changes', { timeout: 30000 }, async () => {
  const { page } = await pages.open(pageIds['164']);
  await recordEvents(page, 'isNagleDisable');
  const cases = [
    ['false', [], false, '0'],
    ['true', ['click', 'change'], true, '1'],
    ['true', [], true, '1'],
    ['false', ['click', 'change'], false, '0']
  ];
  for (const [want, events, checked, value] of cases) {
    await page.evaluate(() => { window.__events = []; });
    assert.equal(await call(page, 'updateCheckState', 'isNagleDisable', want), 'true');
    const got = await page.evaluate(() => {
      const b = document.getElementById('isNagleDisable');
      return [window.__events, b.checked, b.getAttribute('value')];
    });
    assert.deepEqual(got, [events, checked, value], `updateCheckState(${want})`);
  }
  // The silent forms change the state without any event.
  await page.evaluate(() => { window.__events = []; });
  await call(page, 'updateCheckSpanOnly', 'isNagleDisable', 'true');
  await call(page, 'change_checked', 'isNagleDisable', 'false');
  assert.deepEqual(await page.evaluate(() => [window.__events, document.getElementById('isNagleDisable').getAttribute('value')]), [[], '0']);
  await page.close();
});

test('updateCheckStateEx locks and unlocks the box with its wrapper and label', { timeout: 30000 }, async () => {
  const { page } = await pages.open(pageIds['164']);
  const look = () => page.evaluate(() => {
    const b = document.getElementById('isVirtualPort');
    return [b.checked, b.disabled, b.parentElement.classList.contains('jNiceCheckboxDisable'),
      document.querySelector('label[for="isVirtualPort"]').classList.contains('disable')];
  });
  await call(page, 'updateCheckStateEx', 'isVirtualPort', 'true', 'true');
  assert.deepEqual(await look(), [true, true, true, true]);
  await call(page, 'updateCheckStateEx', 'isVirtualPort', 'false', 'false');
  assert.deepEqual(await look(), [false, false, false, false]);
  // Locked and ticked, then ticked again: stays locked, no second toggle.
  await call(page, 'updateCheckStateEx', 'isVirtualPort', 'true', 'true');
  await call(page, 'updateCheckStateEx', 'isVirtualPort', 'true', 'true');
  assert.deepEqual(await look(), [true, true, true, true]);
  // Without the third argument it behaves as updateCheckState and leaves the lock alone.
  await call(page, 'updateCheckStateEx', 'isVirtualPort', 'false');
  assert.deepEqual(await look(), [false, true, true, true]);
  await page.close();
});

// Every trigger that marks an editing page changed, each from a saved page.
const triggers = [
  ['typing into a text field', async (page) => { await page.fill('#connectionName', 'Lab'); await page.press('#connectionName', 'Tab'); }],
  ['choosing a list option', async (page) => { await openAdvanced(page); await page.click('#stopBits'); await page.click('.jNiceOpen a[value="2"]'); }],
  ['clicking a check box', async (page) => { await page.click('#isNagleDisable'); }],
  ['clicking its label', async (page) => { await page.click('label[for="isNagleDisable"]'); }],
  ['stepping a spin field', async (page) => { await page.focus('#retryConnectEvery'); await page.keyboard.press('ArrowUp'); }],
  ['clicking a spin field', async (page) => { await page.click('#retryConnectEvery'); }],
  ['clicking an item of class check_change_status', async (page) => {
    await page.evaluate(() => {
      const ul = document.getElementById('id_19').parentElement.nextElementSibling.firstElementChild;
      const li = document.createElement('li');
      li.innerHTML = '<a class="check_change_status" value="COM3">COM3</a>';
      ul.appendChild(li);
    });
    await page.click('#id_19 ~ .jNiceSelectOpen');
    await page.click('a[value="COM3"]');
  }],
  ['switching the protocol', async (page) => { await page.click('#radio_raw_protocol_1'); }],
  ['adding a remote-host row', async (page) => { await page.evaluate(() => CloneRow()); }],
  ['clearing the host list', async (page) => { await page.evaluate(() => ClearHostList()); }],
  ['changing a remote host port', async (page) => { await page.fill('#port_id_0', '7000'); await page.press('#port_id_0', 'Tab'); }]
];

test('every user edit sets change_status to "1"', { timeout: 120000 }, async () => {
  for (const [name, act] of triggers) {
    const { page } = await pages.open(pageIds['164']);
    assert.equal(await page.evaluate(() => document.getElementById('change_status').textContent), '0', name);
    await act(page);
    assert.equal(await page.evaluate(() => document.getElementById('change_status').textContent), '1', name);
    await page.close();
  }
});

test('spin fields step, clamp at their minimum and replace a non-number by the reset value', { timeout: 30000 }, async () => {
  const { page } = await pages.open(pageIds['169']);
  const value = () => page.evaluate(() => document.getElementById('maxConnections').value);
  const key = async (k) => { await page.focus('#maxConnections'); await page.keyboard.press(k); };
  await key('ArrowUp');
  assert.equal(await value(), '26');
  await key('PageDown');
  assert.equal(await value(), '16');
  await page.fill('#maxConnections', '2');
  await key('PageDown');
  assert.equal(await value(), '1');
  await page.fill('#maxConnections', 'abc');
  await key('ArrowUp');
  assert.equal(await value(), '2');
  await page.fill('#maxConnections', '5000');
  await page.press('#maxConnections', 'Tab');
  assert.equal(await value(), '1024');
  // A press on the upper part of the arrow area steps up once.
  await page.fill('#maxConnections', '10');
  const box = await page.locator('#maxConnections').boundingBox();
  await page.mouse.move(box.x + box.width - 5, box.y + 4);
  await page.mouse.down();
  await page.mouse.up();
  assert.equal(await value(), '11');
  await page.close();
});
