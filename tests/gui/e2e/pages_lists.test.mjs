// Scripts of the list, information, incoming-requests and welcome pages: item clicks on markup the
// program inserts later, the add drop-down, request rows and buttons, and the welcome check box.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPages, pageIds, call } from './pages_fixture.mjs';

let pages;
before(async () => { pages = await startPages(); });
after(async () => { await pages?.close(); });

const item = (key, open) => `<div class="con_item${open ? ' open' : ''}" id="${key}">
  <div class="con_item_title" id="">
     <a href="#open" class="btn-open"><i class="icon ${open ? 'icon-chevron-down' : 'icon-chevron-right'}"></i></a><span class="con_param_click"><i class="icon icon-server"></i>Name ${key}</span>
  </div>
  <div class="con_item_body" id="">
    <ul>
      <li class="con_param_click" id="${key}_localport"><span class="con_param_click">COM3 [Real]: 9600-N-8-1</span></li>
    </ul>
  </div><br class="clearfloat">
</div>
`;

test('list items inserted later open, close and take the active mark on clicks', { timeout: 30000 }, async () => {
  const { page } = await pages.open(pageIds['163']);
  await page.evaluate((html) => { document.getElementById('list_of_').innerHTML = html; }, item('k1', false) + item('k2', true));
  const look = () => page.evaluate(() => [...document.querySelectorAll('.con_item')].map((i) =>
    [i.className, i.querySelector('.btn-open i').className, location.hash]));
  await page.click('#k1 .btn-open');
  assert.deepEqual(await look(), [
    ['con_item open active', 'icon icon-chevron-down', ''],
    ['con_item open', 'icon icon-chevron-down', '']
  ]);
  await page.click('#k2_localport');
  assert.deepEqual((await look()).map((x) => x[0]), ['con_item open', 'con_item open active']);
  await page.click('#k2 .btn-open');
  assert.deepEqual((await look())[1].slice(0, 2), ['con_item active', 'icon icon-chevron-right']);
  await page.close();
});

test('the caret opens the add drop-down and any other click closes it', { timeout: 30000 }, async () => {
  const { page } = await pages.open(pageIds['163']);
  const open = () => page.evaluate(() => document.querySelector('.dropdown').classList.contains('open-menu'));
  await page.click('#add1_2');
  assert.equal(await open(), true);
  assert.equal(await page.isVisible('a[href="#udp"]'), true);
  await page.click('#add1_1');
  assert.equal(await open(), false);
  await page.click('#add1_1');
  await page.click('h1');
  assert.equal(await open(), false);
  await page.close();
});

const requests = `<table width="100%" cellpadding="0" cellspacing="0" border="0" class="param_table">
<thead>
<tr class="tr_header">
\t<th scope="col" align="left">Type</th>
\t<th scope="col" align="left">Port</th>
\t<th scope="col" align="left">[Remote Host:]TCP port</th>
\t<th scope="col" align="left">Protocol</th>
</tr>
\t</thead>
<tbody>
<tr id="req one"><td hosttype="client">Client</td><td  port="virtual">COM3 [Virtual]</td><td>h:5001</td><td protocol="raw">RAW</td></tr>
<tr id="req2"><td hosttype="server">Server</td><td  port="real">COM1 [Real]</td><td>5002</td><td protocol="telnet">Telnet</td></tr>
</tbody>
</table>`;

test('incoming requests: buttons wait for a selected row and then click the hidden elements', { timeout: 30000 }, async () => {
  const { page } = await pages.open(pageIds['166']);
  const buttons = () => page.evaluate(() => ['id_4', 'id_5', 'id_6'].map((id) => document.getElementById(id).classList.contains('disable')));
  await page.evaluate(() => {
    window.__clicked = [];
    for (const id of ['accept', 'cancel', 'editCon']) document.getElementById(id).addEventListener('click', () => window.__clicked.push(id));
  });
  assert.deepEqual(await buttons(), [true, true, true]);
  assert.equal(await call(page, 'gettableselectrow', 'IncomigRequests'), null);
  await page.evaluate((html) => { document.getElementById('IncomigRequests').innerHTML = html; }, requests);
  assert.equal(await call(page, 'bind_all_items'), 'true');
  assert.deepEqual(await buttons(), [true, true, true]);
  await page.evaluate(() => document.getElementById('id_4').click());
  assert.deepEqual(await page.evaluate(() => window.__clicked), []);
  await page.click('td:has-text("COM1 [Real]")');
  await page.click('td:has-text("COM3 [Virtual]")');
  assert.equal(await call(page, 'gettableselectrow', 'IncomigRequests'), 'req one');
  assert.equal(await page.evaluate(() => document.querySelectorAll('tr.selected').length), 1);
  assert.deepEqual(await buttons(), [false, false, false]);
  for (const id of ['id_4', 'id_5', 'id_6']) await page.click(`#${id}`);
  assert.deepEqual(await page.evaluate(() => [window.__clicked, location.hash]), [['accept', 'cancel', 'editCon'], '']);
  // The program hides an answered row and rebinds: nothing is selected, the buttons lock again.
  await page.evaluate(() => { document.getElementById('req one').className = 'hide'; });
  await call(page, 'bind_all_items');
  assert.deepEqual(await buttons(), [true, true, true]);
  assert.equal(await call(page, 'gettableselectrow', 'IncomigRequests'), null);
  // The policy radios are checked and clicked by the program's refresh.
  await page.evaluate(() => { window.__radio = []; document.getElementById('RadioGroup1_2').addEventListener('click', () => window.__radio.push('3')); });
  assert.equal(await call(page, 'setradioval', 'RadioGroup1', '3'), 'true');
  assert.deepEqual(await page.evaluate(() => [window.__radio, getradioval('RadioGroup1')]), [['3'], '3']);
  await page.close();
});

test('mirror and editor buttons click the hidden "edit" and "accept" instead of following their links', { timeout: 30000 }, async () => {
  for (const doc of ['165', '164', '169', '168']) {
    const { page } = await pages.open(pageIds[doc]);
    await page.evaluate(() => {
      window.__clicked = [];
      for (const id of ['edit', 'accept']) document.getElementById(id).addEventListener('click', () => window.__clicked.push(id));
    });
    await page.click('#id_apply');
    await page.click('#id_discard');
    assert.deepEqual(await page.evaluate(() => [window.__clicked, location.hash]), [['edit', 'accept'], ''], doc);
    await page.close();
  }
});

test('the welcome check box shows the stored state without raising a click', { timeout: 30000 }, async () => {
  const { page } = await pages.open(pageIds['161']);
  await page.evaluate(() => { window.__clicks = 0; document.getElementById('show_again').addEventListener('click', () => window.__clicks++); });
  const state = () => page.evaluate(() => {
    const b = document.getElementById('show_again');
    return [b.checked, b.getAttribute('value'), b.parentElement.classList.contains('jNiceChecked'), window.__clicks];
  });
  assert.deepEqual(await state(), [false, '0', false, 0]);
  await call(page, 'change_checked', 'show_again', 'true');
  assert.deepEqual(await state(), [true, '1', true, 0]);
  await page.click('label[for="show_again"]');
  assert.deepEqual(await state(), [false, '0', false, 1]);
  await page.close();
});

test('scroll_to_top and resizeAndScroll keep the scroll area in range', { timeout: 30000 }, async () => {
  const { page } = await pages.open(pageIds['164']);
  await page.click('#id_3');
  for (const t of await page.locator('.as_item_title').all()) await t.click();
  const area = () => page.evaluate(() => {
    const a = document.querySelector('.scrollbar-content');
    return [a.scrollTop, a.scrollHeight - a.clientHeight];
  });
  await page.evaluate(() => { document.querySelector('.scrollbar-content').scrollTop = 100000; });
  const [top, max] = await area();
  assert.ok(max > 0 && top === max);
  await call(page, 'close_and_scroll');
  const [top2, max2] = await area();
  assert.ok(top2 <= max2);
  await call(page, 'scroll_to_top');
  assert.equal((await area())[0], 0);
  await page.close();
});
