// The page documents served by the program and driven through the real bridge: each reports ready,
// the program's element walks and reads see the styled markup, its script calls work, and the
// clicks and '#' commands it binds arrive with the ids it expects.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, startFixture, openThroughLaunch } from './browser.mjs';
import { pageIds } from './pages_fixture.mjs';

let browser, fixture;
const open = {};

before(async () => {
  fixture = await startFixture();
  browser = await launchChromium();
  const first = await browser.newPage();
  await openThroughLaunch(first, fixture);
  for (const file of Object.values(pageIds)) {
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    await page.goto(`${fixture.origin}/${file}`);
    open[file] = { page, problems, key: `/${file}` };
  }
  for (const file of Object.values(pageIds)) {
    await fixture.event(open[file].key, (e) => e.ev === 'ready', `ready of ${file}`);
  }
});
after(async () => {
  await browser?.close();
  await fixture?.stop();
});

const settle = (key) => fixture.settle(key);

function values(reply) {
  assert.equal(reply.code, 0, JSON.stringify(reply));
  return reply.values;
}

test('all nine documents load from the program without script errors', () => {
  for (const file of Object.values(pageIds)) {
    assert.deepEqual(open[file].problems, [], file);
    assert.equal(fixture.events(open[file].key).filter((e) => e.ev === 'ready').length, 1, file);
  }
});

test('the program walks a styled list to its option links and reads the chosen value', async () => {
  const v = values(await fixture.run('/client.html', [
    { op: 'byId', id: 'parity' },                 // 0 the text box
    { op: 'get', e: { ref: 0 }, name: 'readonly' },
    { op: 'parent', e: { ref: 0 } },              // 2
    { op: 'next', e: { ref: 2 } },                // 3
    { op: 'first', e: { ref: 3 } },               // 4 the ul
    { op: 'children', e: { ref: 4 } },            // 5 the li items
    { op: 'first', e: { ref: 4 } },               // 6 first li
    { op: 'first', e: { ref: 6 } },               // 7 its a
    { op: 'get', e: { ref: 7 }, name: 'index' },
    { op: 'get', e: { ref: 7 }, name: 'value' },
    { op: 'get', e: { ref: 7 }, name: 'className' },
    { op: 'byId', id: 'select_parity' },
    { op: 'byId', id: 'id_19' },                  // 12 the COM-port field
    { op: 'get', e: { ref: 12 }, name: 'readonly' }
  ]));
  assert.equal(v[1], true);
  assert.equal(v[5].length, 5);
  assert.deepEqual(v.slice(8, 11), ['0', '0', 'selected']);
  assert.ok(v[11] > 0);
  assert.equal(v[13], false);
});

test('a click on a styled check box reaches the program with its id and a value of "1"', async () => {
  const { page, key } = open['server.html'];
  const before = fixture.events(key).length;
  await page.click('#isNagleDisable');
  await settle(key);
  const clicks = fixture.events(key).slice(before).filter((e) => e.ev === 'click').map((e) => e.id);
  assert.ok(clicks.includes('isNagleDisable'), JSON.stringify(clicks));
  const v = values(await fixture.run(key, [
    { op: 'byId', id: 'isNagleDisable' },
    { op: 'get', e: { ref: 0 }, name: 'value' },
    { op: 'byId', id: 'change_status' },
    { op: 'getText', e: { ref: 2 } }
  ]));
  assert.deepEqual([v[1], v[3]], ['1', '1']);
});

test('script calls from the program: host rows and totals', async () => {
  const v = values(await fixture.run('/udp.html', [
    { op: 'call', fn: 'CloneRow', args: ['10.0.0.2', '6002', 'true'] },
    { op: 'call', fn: 'CloneRow', args: ['10.0.0.3', '6003', 'false'] },
    { op: 'byId', id: 'port_id_1' },
    { op: 'get', e: { ref: 2 }, name: 'disabled' },
    { op: 'byId', id: 'host_id_2' },
    { op: 'get', e: { ref: 4 }, name: 'value' },
    { op: 'byId', id: 'server_item_table' },
    { op: 'get', e: { ref: 6 }, name: 'total' },
    { op: 'call', fn: 'ResetList', args: [] },
    { op: 'byId', id: 'id_20' },
    { op: 'getText', e: { ref: 9 } },
    { op: 'call', fn: 'noSuchFunction', args: [] }
  ]));
  assert.deepEqual([v[3], v[5], v[7], v[10]], [true, '10.0.0.3', '2', 'Total 1 UDP client']);
  assert.deepEqual(v[11], { code: 101 });
});

test('the visible buttons click the hidden elements and cause no navigation', async () => {
  const { page, key } = open['client.html'];
  const before = fixture.events(key).length;
  await page.click('#id_apply');
  await page.click('#id_discard');
  await settle(key);
  const after = fixture.events(key).slice(before);
  assert.deepEqual(after.filter((e) => e.ev === 'navigate'), []);
  const ids = after.filter((e) => e.ev === 'click').map((e) => e.id);
  assert.ok(ids.includes('edit') && ids.includes('accept'), JSON.stringify(ids));
});

test('a port item the program adds on the mirror page arrives as a # command', async () => {
  const { page, key } = open['mirror.html'];
  const url = values(await fixture.run(key, [{ op: 'url' }]))[0];
  values(await fixture.run(key, [
    { op: 'byId', id: 'id_19' },
    { op: 'parent', e: { ref: 0 } },
    { op: 'next', e: { ref: 1 } },
    { op: 'first', e: { ref: 2 } },
    { op: 'create', tag: 'li' },
    { op: 'setHtml', e: { ref: 4 }, value: `<a class="check_change_status" href="${url}#id_19nv_comCOM5" value="COM5">COM5</a>` },
    { op: 'insert', e: { ref: 3 }, child: { ref: 4 } }
  ]));
  const before = fixture.events(key).length;
  await page.click('#id_19 ~ .jNiceSelectOpen');
  await page.click('a[value="COM5"]');
  await settle(key);
  const navs = fixture.events(key).slice(before).filter((e) => e.ev === 'navigate').map((e) => e.url);
  assert.deepEqual(navs, [`${url}#id_19nv_comCOM5`]);
});

test('the chooser ignores clicks while disabled and sends its command once enabled', async () => {
  const { page, key } = open['chooser.html'];
  const before = fixture.events(key).length;
  await page.click('#udp_conn', { force: true });
  await settle(key);
  assert.deepEqual(fixture.events(key).slice(before).filter((e) => e.ev === 'navigate'), []);
  values(await fixture.run(key, [{ op: 'byId', id: 'global_table' }, { op: 'set', e: { ref: 0 }, name: 'class', value: '' }]));
  await page.click('#udp_conn h2');
  await settle(key);
  const navs = fixture.events(key).slice(before).filter((e) => e.ev === 'navigate').map((e) => e.url);
  assert.deepEqual(navs, [`${fixture.origin}/chooser.html#upd`]);
});
