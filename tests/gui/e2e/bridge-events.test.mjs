// What bridge.js reports and how batches behave, through the real bridge in Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, startFixture, openThroughLaunch } from './browser.mjs';

const PAGE = '/t/contract.html';
let browser, fixture, page;

const readies = () => fixture.events(PAGE).filter((e) => e.ev === 'ready').length;
// Every event the page sent before it has been printed.
const settle = () => fixture.settle(PAGE);

before(async () => {
  fixture = await startFixture();
  browser = await launchChromium();
  page = await browser.newPage();
  await openThroughLaunch(page, fixture, PAGE);
  await fixture.event(PAGE, (e) => e.ev === 'ready', 'ready');
});
after(async () => {
  await browser?.close();
  await fixture?.stop();
});

test('a repeated click on a # link is reported each time and never moves the page', async () => {
  const url = page.url();
  await page.click('#frag');
  await page.click('#frag');
  await settle();
  const navs = fixture.events(PAGE).filter((e) => e.ev === 'navigate');
  assert.deepEqual(navs.map((e) => e.url), [fixture.origin + PAGE + '#server', fixture.origin + PAGE + '#server']);
  assert.equal(page.url(), url);
  assert.equal((await fixture.run(PAGE, [{ op: 'url' }])).values[0], url);
  assert.equal(readies(), 1, '# navigation is not a document load');
});

test('a # link whose click a script cancelled is no navigation; one whose click was stopped still is', async () => {
  const before = fixture.events(PAGE).length;
  await page.click('#cancelled');
  await page.click('#stopped');
  await settle();
  const after = fixture.events(PAGE).slice(before);
  assert.deepEqual(after.map((e) => e.ev + ':' + (e.id ?? e.url)), [
    'click:cancelled', 'click:stopped', 'navigate:' + fixture.origin + PAGE + '#stopped']);
  assert.equal(await page.evaluate(() => location.hash), '');
});

test('clicks carry the clicked element itself: its id and whole class', async () => {
  const before = fixture.events(PAGE).length;
  await page.click('#inner');
  await page.click('#btn', { position: { x: 3, y: 3 } });
  await settle();
  const clicks = fixture.events(PAGE).slice(before).filter((e) => e.ev === 'click');
  assert.deepEqual(clicks.map((e) => [e.id, e.className]), [['inner', ''], ['btn', 'tool big']]);
});

test('keys come with the active element; Ctrl+P, F5 and Escape are swallowed', async () => {
  await page.focus('#name');
  const before = fixture.events(PAGE).length;
  await page.keyboard.press('x');
  await page.keyboard.press('F5');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+p');
  await page.keyboard.press('Backspace');
  await settle();
  const keys = fixture.events(PAGE).slice(before).filter((e) => e.ev === 'key');
  const of = (type) => keys.filter((e) => e.type === type).map((e) => e.key);
  assert.deepEqual(of('down'), ['x', 'Control', 'Backspace'], 'no keydown of F5, Escape or Ctrl+P');
  assert.deepEqual(of('char'), ['x']);
  assert.ok(keys.every((e) => e.active === 'name'));
  assert.deepEqual(keys.filter((e) => e.key === 'p').map((e) => e.ctrl), [true], 'only the key-up of Ctrl+P');
  assert.deepEqual(await page.evaluate(() => window.__keysSeen), ['x', 'Ctrl+Control', 'Backspace'], 'the page never saw the swallowed keys');
  assert.equal((await fixture.run(PAGE, [{ op: 'activeId' }])).values[0], 'name');
  assert.equal(readies(), 1, 'F5 did not reload');
});

test('events raised while the program waits for a reply run after it, in order', async () => {
  const from = fixture.lines().length;
  const reply = await fixture.run(PAGE, [{ op: 'call', fn: 'clickButton', args: [] }]);
  assert.deepEqual(reply.values[0], { code: 0, value: 'clicked' });
  await settle();
  const lines = fixture.lines().slice(from);
  const replyAt = lines.findIndex((l) => l.reply);
  const clickAt = lines.findIndex((l) => l.event && l.event.ev === 'click' && l.event.id === 'btn');
  assert.ok(replyAt >= 0 && clickAt > replyAt, JSON.stringify(lines));
});

test('a page that does not answer in time gives 102; its late answer is dropped', async () => {
  const slow = await fixture.run(PAGE, [{ op: 'call', fn: 'busy', args: ['600'] }, { op: 'url' }], 100);
  assert.equal(slow.code, 102);
  assert.equal(slow.values[0].code, 102);
  assert.equal(slow.values[1], null);
  const next = await fixture.run(PAGE, [{ op: 'call', fn: 'echoArgs', args: ['after'] }]);
  assert.deepEqual(next, { code: 0, values: [{ code: 0, value: 'after' }] });
});

test('a page without a live document gives 100 to every call', async () => {
  const reply = await fixture.run('/t/second.html', [{ op: 'call', fn: 'anything', args: [] }, { op: 'byId', id: 'x' }]);
  assert.deepEqual(reply, { code: 100, values: [{ code: 100 }, null] });
});

test('a reload is a new full load: one more ready, on a new session', async () => {
  await page.reload();
  await fixture.event(PAGE, (e) => e.ev === 'ready', 'ready after reload');
  await settle();
  assert.equal(readies(), 2);
  const kinds = fixture.events(PAGE).map((e) => e.ev).filter((k) => k === 'open' || k === 'closed');
  assert.deepEqual(kinds, ['open', 'closed', 'open']);
  assert.deepEqual((await fixture.run(PAGE, [{ op: 'call', fn: 'echoArgs', args: ['again'] }])).values[0],
    { code: 0, value: 'again' });
});
