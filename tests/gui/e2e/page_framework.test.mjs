// The page framework on the client editor in chromium through the real bridge: the COM-port
// selector's items in name order and a click on one filling the box, and an update task's writes
// landing after the page's own content of the same cycle.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, startFixture, openThroughLaunch } from './browser.mjs';

let browser, fixture, page;

before(async () => {
  fixture = await startFixture('pvx_pages_fixture', []);
  browser = await launchChromium();
  page = await browser.newPage();
  await openThroughLaunch(page, fixture, '/client.html');
  const attached = await fixture.next((l) => 'attached' in l, 'attached line');
  assert.equal(attached.attached, true);
  assert.deepEqual(attached.ports, ['COM1', 'COM2', 'COM10']);
});
after(async () => {
  await browser?.close();
  await fixture?.stop();
});

test('the port items stand in name order and a clicked item fills the box', async () => {
  const wrapper = page.locator('.jNiceSelectWrapper', { has: page.locator('#id_19') });
  assert.deepEqual(await wrapper.locator('li a').allTextContents(), ['COM1', 'COM2', 'COM10']);
  assert.equal(await page.inputValue('#id_19'), 'COM10');  // the first added became the selection
  await wrapper.locator('.jNiceSelectOpen').click();
  await wrapper.locator('li a', { hasText: /^COM2$/ }).click();
  const chosen = await fixture.next((l) => 'chosen' in l, 'chosen line');
  assert.equal(chosen.chosen, 'COM2');
  await page.waitForFunction(() => document.getElementById('id_19').value === 'COM2');
  assert.equal(await wrapper.locator('a.selected').textContent(), 'COM2');
  assert.equal(await wrapper.evaluate((w) => w.classList.contains('jNiceOpen')), false);
});

test("a task's writes land after the cycle's content", async () => {
  const rows = Array.from({ length: 12 }, (_, i) => [`host${i}.test`, 7000 + i]);
  fixture.send({ cmd: 'update', rows });
  const content = await fixture.next((l) => 'content' in l, 'content line');
  const done = await fixture.next((l) => 'done' in l, 'done line');
  assert.equal(done.done, content.content);
  assert.equal(done.scrolls, 2);  // after the tenth clone and at the end
  assert.equal(await page.inputValue('#host_id_0'), 'host0.test');
  assert.equal(await page.inputValue('#port_id_0'), '7000');
  const cloned = await page.$$eval('#server_item_table tr.id_12 .server_hostname', (b) => b.map((x) => x.value));
  assert.deepEqual(cloned, rows.slice(1).map((r) => r[0]));
});
