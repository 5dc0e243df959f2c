// The editors' links and titles that act as buttons, used from the keyboard: Enter and Space do what
// a click does, each says whether what it opens is open, a button the page marks unavailable is
// passed by Tab and ignores the keys, and Escape closes an open styled list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { call, startPages } from './pages_fixture.mjs';

let pages, page;
before(async () => {
  pages = await startPages();
  ({ page } = await pages.open('client.html'));
  await page.evaluate(() => {
    window.__clicks = {};
    document.addEventListener('click', (e) => {
      const id = e.target.id || e.target.className;
      window.__clicks[id] = (window.__clicks[id] || 0) + 1;
    }, true);
  });
});
after(async () => { await pages?.close(); });

const clicks = (id) => page.evaluate((i) => window.__clicks[i] || 0, id);

test('Enter and Space open and close what a title or link opens, and say so', async () => {
  const cases = [
    ['#id_3', () => page.evaluate(() => document.getElementById('as_items').classList.contains('open'))],
    ['.as_item_title >> nth=1', () => page.evaluate(() => document.querySelectorAll('.as_item_title')[1].classList.contains('as_item_open'))],
    ['#id_18', () => page.evaluate(() => !document.getElementById('server_item_box').classList.contains('hide'))],
  ];
  for (const [selector, isOpen] of cases) {
    // The sections lie in the advanced settings, which the first case leaves closed.
    if (selector.startsWith('.as_item_title')) await page.click('#id_3');
    const before = await isOpen();
    for (const [key, open] of [['Enter', !before], [' ', before]]) {
      await page.focus(selector);
      await page.keyboard.press(key);
      assert.equal(await isOpen(), open, `${selector} after ${key}`);
      assert.equal(await page.getAttribute(selector, 'aria-expanded'), String(open), `${selector} tells it after ${key}`);
    }
  }
});

test('the host list\'s tools are clicked by Enter and Space, once per press', async () => {
  for (const id of ['id_16', 'save_list', 'load_list', 'reset_list']) {
    const n = await clicks(id);
    await page.focus(`#${id}`);
    await page.keyboard.press('Enter');
    await page.keyboard.press(' ');
    assert.equal(await clicks(id), n + 2, id);
  }
});

test('an unavailable button is passed by Tab and ignores the keys', async () => {
  await page.click('#radio_raw_protocol_1');  // Telnet has one remote host: no adding
  const state = () => page.evaluate(() => {
    const add = document.getElementById('id_16');
    return [add.getAttribute('aria-disabled'), add.tabIndex];
  });
  assert.deepEqual(await state(), ['true', -1]);
  const n = await clicks('id_16');
  await page.focus('#id_16');
  await page.keyboard.press('Enter');
  assert.equal(await clicks('id_16'), n);
  await page.click('#radio_raw_protocol_0');
  assert.deepEqual(await state(), ['false', 0]);
});

test('a further host row is named for assistive tools and removed from the keyboard', async () => {
  await call(page, 'CloneRow', 'second.example', '5002', 'false');
  const names = await page.evaluate(() => [...document.querySelectorAll('#server_item_table tr.id_12 [aria-label]')]
    .map((e) => e.getAttribute('aria-label')));
  assert.deepEqual(names, ['Remote host 2 name', 'Remote host 2 port', 'Remove remote host 2']);
  await page.focus('#server_item_table tr.id_12 .id_11');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#server_item_table tr.id_12').count(), 0);
});

test('Escape closes an open styled list and leaves its value', async () => {
  await page.focus('#writeAccess');
  await page.keyboard.press('Enter');
  await page.keyboard.press('ArrowDown');
  const open = () => page.evaluate(() => document.getElementById('writeAccess').closest('.jNiceSelectWrapper').classList.contains('jNiceOpen'));
  assert.equal(await open(), true);
  await page.keyboard.press('Escape');
  assert.equal(await open(), false);
  assert.equal(await page.inputValue('#writeAccess'), 'All hosts');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'writeAccess');
});
