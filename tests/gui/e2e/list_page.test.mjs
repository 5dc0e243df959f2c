// The list page's script tells the program which item a click belongs to: the id that the click
// walks up to, left on the list container while the click is dispatched.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPages, pageIds } from './pages_fixture.mjs';

let pages;
before(async () => { pages = await startPages(); });
after(async () => { await pages?.close(); });

const item = (key) => `<div class="con_item" id="${key}">
  <div class="con_item_title" id="">
     <a href="#open" class="btn-open"><i class="icon icon-chevron-right"></i></a><span class="con_param_click"><i class="icon icon-udp"></i>Name</span>
  </div>
  <div class="con_item_body" id="">
    <ul>
      <li class="con_param_click" id="${key}_sent">Sent: <span class="con_param_click">0 B</span></li>
    </ul>
  </div><br class="clearfloat">
</div>
`;

test('a click anywhere in an item leaves the id it walks up to', { timeout: 30000 }, async () => {
  const { page, problems } = await pages.open(pageIds['163']);
  await page.evaluate((html) => { document.getElementById('list_of_').innerHTML = html; }, item('12345'));
  const clicked = () => page.evaluate(() => document.getElementById('list_of_').getAttribute('data-clicked-id'));
  await page.click('.btn-open');  // opens the item, so that its lines can be clicked
  assert.equal(await clicked(), '12345');
  for (const [selector, id] of [
    ['.con_item_title .con_param_click', '12345'],
    ['li.con_param_click', '12345_sent'],
    ['li.con_param_click span', '12345_sent'],
    ['h1', '']
  ]) {
    await page.click(selector);
    assert.equal(await clicked(), id, selector);
  }
  assert.deepEqual(problems, []);
  await page.close();
});
