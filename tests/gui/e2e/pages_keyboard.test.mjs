// Styled lists and spin fields of the editors used from the keyboard, as system lists are: a closed
// list steps its value with the arrows, an open one is walked and chosen with Enter, an editable
// list keeps its typing; each carries the ARIA roles and states that assistive tools read.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPages } from './pages_fixture.mjs';

let pages, page;
before(async () => {
  pages = await startPages();
  ({ page } = await pages.open('server.html'));
  await page.click('#id_3');
  for (const t of await page.locator('.as_item_title').all()) await t.click();
  await page.evaluate(() => {
    window.__changes = {};
    document.addEventListener('change', (e) => {
      const id = e.target.id;
      window.__changes[id] = (window.__changes[id] || 0) + 1;
    });
  });
});
after(async () => { await pages?.close(); });

// What the program and a screen reader see of the list `id`.
const listState = (id) => page.evaluate((i) => {
  const box = document.getElementById(i);
  const w = box.closest('.jNiceSelectWrapper');
  const active = w.querySelector('.jNiceSelectList a.jNiceActive');
  return {
    box: box.value, select: document.getElementById('select_' + i).value,
    open: w.classList.contains('jNiceOpen'), expanded: box.getAttribute('aria-expanded'),
    active: active ? active.textContent : null,
    selected: [...w.querySelectorAll('.jNiceSelectList a[aria-selected="true"]')].map((a) => a.textContent),
    changes: window.__changes['select_' + i] || 0,
  };
}, id);

test('lists and spin fields carry their roles', async () => {
  const roles = await page.evaluate(() => {
    const box = document.getElementById('parity');
    const ul = box.closest('.jNiceSelectWrapper').querySelector('ul');
    const spin = document.getElementById('maxConnections');
    return {
      box: [box.getAttribute('role'), box.getAttribute('aria-haspopup'), box.getAttribute('aria-expanded')],
      list: ul.getAttribute('role'),
      options: [...ul.querySelectorAll('a')].map((a) => `${a.getAttribute('role')}:${a.getAttribute('aria-selected')}`),
      spin: ['role', 'aria-valuemin', 'aria-valuemax', 'aria-valuenow'].map((n) => spin.getAttribute(n)),
    };
  });
  assert.deepEqual(roles.box, ['combobox', 'listbox', 'false']);
  assert.equal(roles.list, 'listbox');
  assert.deepEqual(roles.options, ['option:true', 'option:false', 'option:false', 'option:false', 'option:false']);
  assert.deepEqual(roles.spin, ['spinbutton', '1', '1024', '25']);
});

test('a closed list steps its value with the arrows, Home and End, once per change', async () => {
  await page.focus('#parity');
  let changes = (await listState('parity')).changes;
  for (const [key, text, value, changed] of [['ArrowDown', 'Odd', '1', true], ['ArrowDown', 'Even', '2', true],
    ['ArrowUp', 'Odd', '1', true], ['End', 'Space', '4', true], ['ArrowDown', 'Space', '4', false],
    ['Home', 'None', '0', true], ['ArrowUp', 'None', '0', false]]) {
    await page.keyboard.press(key);
    const s = await listState('parity');
    if (changed) changes += 1;
    assert.deepEqual([s.box, s.select, s.open, s.selected, s.changes], [text, value, false, [text], changes], key);
  }
});

test('an open list is walked without changing the value and chosen with Enter; Tab closes it', async () => {
  await page.focus('#parity');
  for (const [key, open, active, text] of [['Enter', true, 'None', 'None'], ['ArrowDown', true, 'Odd', 'None'],
    ['ArrowDown', true, 'Even', 'None'], ['Enter', false, null, 'Even'], [' ', true, 'Even', 'Even'],
    ['ArrowUp', true, 'Odd', 'Even'], ['Tab', false, null, 'Even'], ['Alt+ArrowDown', true, 'Even', 'Even'],
    ['Alt+ArrowDown', false, null, 'Even']]) {
    if (key === 'Alt+ArrowDown') await page.focus('#parity');  // Tab took the focus away
    await page.keyboard.press(key);
    const s = await listState('parity');
    assert.deepEqual([s.open, s.expanded, s.active, s.box], [open, String(open), active, text], key);
  }
});

test('an editable list keeps its typing and opens on Down; a disabled list ignores keys', async () => {
  await page.focus('#buffer-size');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('64');
  assert.equal((await listState('buffer-size')).box, '64', 'typed text stays');
  await page.keyboard.press('ArrowDown');
  assert.equal((await listState('buffer-size')).open, true);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  const chosen = await listState('buffer-size');
  assert.deepEqual([chosen.open, chosen.box], [false, '4']);

  await page.click('#isVirtualPort');  // a virtual port has no serial settings: they are disabled
  const before = await listState('baudrate');
  await page.focus('#baudrate');
  for (const key of ['ArrowDown', 'Enter', 'End']) await page.keyboard.press(key);
  const after = await listState('baudrate');
  assert.deepEqual([after.box, after.open, after.changes], [before.box, false, before.changes]);
  await page.click('#isVirtualPort');
});

test('a spin field steps from the keyboard within its bounds and tells its value', async () => {
  await page.focus('#maxConnections');
  const now = () => page.evaluate(() => {
    const s = document.getElementById('maxConnections');
    return [s.value, s.getAttribute('aria-valuenow')];
  });
  for (const [key, value] of [['ArrowUp', '26'], ['PageDown', '16'], ['ArrowDown', '15']]) {
    await page.keyboard.press(key);
    assert.deepEqual(await now(), [value, value], key);
  }
  await page.fill('#maxConnections', '5000');
  await page.dispatchEvent('#maxConnections', 'change');
  assert.deepEqual(await now(), ['1024', '1024']);
  await page.keyboard.press('PageUp');
  assert.deepEqual(await now(), ['1024', '1024']);
});
