// Editor page scripts the program calls: remote-host rows (CloneRow, ResetList, del_row, reindex),
// the protocol switch, and the enabling rules each editor relies on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPages, pageIds, call } from './pages_fixture.mjs';

let pages;
before(async () => { pages = await startPages(); });
after(async () => { await pages?.close(); });

function rows(page) {
  return page.evaluate(() => ({
    total: document.getElementById('id_20').textContent,
    attr: document.getElementById('server_item_table').getAttribute('total'),
    rows: [...document.querySelectorAll('#server_item_table tr')].map((tr) => {
      const h = tr.querySelector('.server_hostname');
      const p = tr.querySelector('.server_port');
      return [tr.querySelector('.td_name').textContent, h.id, h.value, p.id, p.value, h.disabled && p.disabled,
        h.parentElement.classList.contains('jNiceInputWrapperDisable')];
    })
  }));
}

for (const [doc, noun] of [['164', 'server'], ['168', 'UDP client']]) {
  test(`host rows on document ${doc}: numbering, totals and ResetList`, { timeout: 30000 }, async () => {
    const { page } = await pages.open(pageIds[doc]);
    for (let i = 1; i <= 4; i++) await call(page, 'CloneRow', `h${i}`, String(5000 + i), 'false');
    let r = await rows(page);
    assert.equal(r.total, `Total 5 ${noun}s`);
    assert.equal(r.attr, '4');
    assert.deepEqual(r.rows.map((x) => x.slice(0, 5)), [
      ['Remote hostname:', 'host_id_0', 'localhost', 'port_id_0', '5001'],
      ['Remote hostname 2:', 'host_id_1', 'h1', 'port_id_1', '5001'],
      ['Remote hostname 3:', 'host_id_2', 'h2', 'port_id_2', '5002'],
      ['Remote hostname 4:', 'host_id_3', 'h3', 'port_id_3', '5003'],
      ['Remote hostname 5:', 'host_id_4', 'h4', 'port_id_4', '5004']
    ]);
    // Deleting the second added row renumbers the ones after it.
    await page.evaluate(() => del_row(document.querySelectorAll('#server_item_table tr.id_12 .id_11')[1]));
    r = await rows(page);
    assert.deepEqual(r.rows.map((x) => [x[0], x[1], x[2]]).slice(2),
      [['Remote hostname 3:', 'host_id_2', 'h3'], ['Remote hostname 4:', 'host_id_3', 'h4']]);
    assert.equal(r.attr, '3');
    await call(page, 'ResetList');
    r = await rows(page);
    assert.equal(r.total, `Total 1 ${noun}`);
    assert.equal(r.attr, '0');
    assert.equal(r.rows.length, 1);
    await page.close();
  });
}

test('CloneRow locks both inputs and the delete link only for the flag "true"', { timeout: 30000 }, async () => {
  const { page } = await pages.open(pageIds['164']);
  for (const flag of ['true', 'false', 'TRUE', '1', '']) await call(page, 'CloneRow', 'h', '1', flag);
  const r = await rows(page);
  assert.deepEqual(r.rows.slice(1).map((x) => [x[5], x[6]]), [[true, true], [false, false], [false, false], [false, false], [false, false]]);
  // A locked row cannot be deleted.
  assert.equal(await page.evaluate(() => del_row(document.querySelector('#server_item_table tr.id_12 .id_11'))), false);
  assert.equal((await rows(page)).rows.length, 6);
  await page.close();
});

test('host and port texts go into the row as values, never as markup', { timeout: 30000 }, async () => {
  const { page } = await pages.open(pageIds['164']);
  const host = '<img src=x id=injected>"\'&';
  await call(page, 'CloneRow', host, '<b>1</b>', 'false');
  const r = await rows(page);
  assert.deepEqual([r.rows[1][2], r.rows[1][4]], [host, '<b>1</b>']);
  assert.equal(await page.evaluate(() => document.getElementById('injected')), null);
  await page.close();
});

test('setprotocol switches blocks, Telnet lines and the further host rows on the client editor', { timeout: 30000 }, async () => {
  const { page } = await pages.open(pageIds['164']);
  await call(page, 'CloneRow', 'h1', '1', 'false');
  const look = () => page.evaluate(() => {
    const v = (id) => !document.getElementById(id).classList.contains('hide');
    const on = (id) => !document.getElementById(id).disabled;
    return {
      raw: document.getElementById('radio_raw_protocol_0').checked, id10: v('id_10'), id11: v('id_11'),
      dtr: on('dtrTelnet'), rts: on('rtsTelnet'), dcd: on('dcdTelnet'),
      rowLocked: document.getElementById('host_id_1').disabled, add: !document.getElementById('id_16').classList.contains('disable')
    };
  });
  await call(page, 'setprotocol', '1');
  assert.deepEqual(await look(), { raw: false, id10: false, id11: true, dtr: true, rts: true, dcd: false, rowLocked: true, add: false });
  await call(page, 'updateCheckState', 'isVirtualPort', 'true');
  assert.equal((await look()).dcd, true);
  await call(page, 'setprotocol', '0');
  assert.deepEqual(await look(), { raw: true, id10: true, id11: false, dtr: false, rts: false, dcd: false, rowLocked: false, add: true });
  // The program's radio task clicks the radio: the page script follows it.
  assert.equal(await call(page, 'setradioval', 'radio_raw_protocol', '1'), 'true');
  assert.equal(await call(page, 'getradioval', 'radio_raw_protocol'), '1');
  assert.equal((await look()).id11, true);
  await page.close();
});

test('the server editor serves one client with Telnet and restores the maximum with RAW', { timeout: 30000 }, async () => {
  const { page } = await pages.open(pageIds['169']);
  const max = () => page.evaluate(() => {
    const m = document.getElementById('maxConnections');
    return [m.value, m.getAttribute('tmpval'), m.disabled];
  });
  await page.fill('#maxConnections', '40');
  await page.click('#radio_raw_protocol_1');
  assert.deepEqual(await max(), ['1', '40', true]);
  // A second Telnet click (the program's radio task) keeps the saved maximum.
  await call(page, 'setradioval', 'radio_raw_protocol', '1');
  assert.deepEqual(await max(), ['1', '40', true]);
  await page.click('#radio_raw_protocol_0');
  assert.deepEqual(await max(), ['40', '40', false]);
  await page.close();
});

test('"Create as virtual port" switches the serial settings, the DCD lines and the captions', { timeout: 30000 }, async () => {
  const { page } = await pages.open(pageIds['169']);
  const look = () => page.evaluate(() => {
    const on = (id) => !document.getElementById(id).disabled;
    return [on('baudrate'), on('parity'), on('dcdIfConnected'), on('isBaudrateStricted'), on('dynamic'),
      document.querySelector('label[for="open_real_port"]').textContent,
      document.querySelector('label[for="baudrate"]').classList.contains('disable')];
  });
  assert.deepEqual(await look(), [true, true, false, false, true, 'Open local real port only when at least 1 incoming connection is active', false]);
  await call(page, 'updateCheckState', 'isVirtualPort', 'true');
  assert.deepEqual(await look(), [false, false, true, true, false, 'Start listening for incoming connections only when local virtual port is open', true]);
  await page.close();
});

// (use proxy, proxy type, authorisation) -> enabled [type, authorisation box, user, password]
const proxyCases = [
  [false, '2', true, [false, false, false, false]],
  [true, '1', true, [true, false, true, false]],
  [true, '2', false, [true, true, false, false]],
  [true, '3', true, [true, true, true, true]]
];

test('the proxy block follows its box, its type and its authorisation box', { timeout: 120000 }, async () => {
  for (const [use, type, auth, want] of proxyCases) {
    const { page } = await pages.open(pageIds['164']);
    await page.click('#id_3');
    for (const t of await page.locator('.as_item_title').all()) await t.click();
    await call(page, 'updateCheckState', 'id_21', 'true');
    await page.click('#id_23');
    await page.click(`.jNiceOpen a[value="${type}"]`);
    await call(page, 'updateCheckState', 'id_26', String(auth));
    await call(page, 'updateCheckState', 'id_21', String(use));
    const got = await page.evaluate(() => ['id_23', 'id_26', 'id_28', 'id_29'].map((id) => !document.getElementById(id).disabled));
    assert.deepEqual(got, want, `proxy ${use} type ${type} auth ${auth}`);
    await page.close();
  }
});

test('a ticked box enables its fields with their wrappers and labels', { timeout: 120000 }, async () => {
  const cases = [
    ['164', 'id_34', ['id_4', 'id_5']],
    ['164', 'break_activity_checkbox', ['break_activity_timeout']],
    ['164', 'id_32', ['id_33']],
    ['164', 'options_send_out', ['options_send_out_param']],
    ['168', 'use_another_port', ['udp_income_port']],
    ['164', 'isConnectEvery', ['retryConnectEvery']]
  ];
  for (const [doc, box, fields] of cases) {
    const { page } = await pages.open(pageIds[doc]);
    const state = () => page.evaluate((ids) => ids.map((id) => {
      const el = document.getElementById(id);
      const w = el.closest('.jNiceInputWrapper, .jNiceSpinWrapper');
      return [!el.disabled, !/Disable/.test(w.className)];
    }), fields);
    const initial = await page.evaluate((id) => document.getElementById(id).checked, box);
    for (const want of [!initial, initial]) {
      await call(page, 'updateCheckState', box, String(want));
      assert.deepEqual(await state(), fields.map(() => [want, want]), `${box} ${want}`);
    }
    await page.close();
  }
});
