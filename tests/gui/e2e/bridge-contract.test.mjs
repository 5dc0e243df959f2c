// The contract table of document operations, run through the real bridge in Chromium (the fake
// document runs the same table in tests/gui/core/FakeDocumentTest.cpp).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launchChromium, startFixture, openThroughLaunch, mismatch } from './browser.mjs';

const table = JSON.parse(readFileSync(path.join(process.env.PVX_SOURCE_DIR || '.',
  'tests/gui/contract/bridge-contract.json'), 'utf8'));
let browser, fixture;

before(async () => {
  fixture = await startFixture();
  browser = await launchChromium();
  const page = await browser.newPage();
  await openThroughLaunch(page, fixture, table.page);
  await fixture.event(table.page, (e) => e.ev === 'ready', 'ready of the contract page');
});
after(async () => {
  await browser?.close();
  await fixture?.stop();
});

test('the contract table holds in Chromium', async (t) => {
  for (const c of table.cases) {
    await t.test(c.name, async () => {
      const reply = await fixture.run(table.page, c.ops);
      assert.equal(reply.code, 0);
      assert.equal(reply.values.length, c.expect.length);
      const wrong = c.expect.map((e, i) => {
        const m = mismatch(reply.values[i], e, fixture.origin);
        return m && `op ${i} (${JSON.stringify(c.ops[i])}): ${m}`;
      }).filter(Boolean);
      assert.deepEqual(wrong, []);
    });
  }
});
