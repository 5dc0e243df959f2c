// The editor of an existing connection fills itself in when it opens, and some of its steps click
// (the protocol radio, check boxes) as a user would: that filling is no edit of the user's, so a
// user who leaves the editor while it is still filling in is not asked about unsaved changes. The
// real service holds one connection for each editor with a protocol choice, and one more to go to.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './app_harness.mjs';
import { clickIn, frame, freePort, openInfo, serverXml } from './journey_support.mjs';

const clientXml = (name, com, host) => '<proto version="6.0"><operation type="ADD"><connection><type>CLIENT</type>' +
  `<name>${name}</name><network><host name="127.0.0.1" port="${host}"/></network>` +
  `<port><name>${com}</name><type>Virtual</type></port><protocol><type>RAW</type></protocol></connection></operation></proto>`;

// The connections edited, with the editor each opens in.
const EDITED = [
  { name: 'Alpha', com: 'COM61', editor: 'server' },
  { name: 'Gamma', com: 'COM63', editor: 'client' },
];

let app;
before(async () => {
  app = await startApp({
    connections: [
      serverXml('Alpha', 'COM61', await freePort(), { virtual: true }),
      serverXml('Beta', 'COM62', await freePort(), { virtual: true }),
      clientXml('Gamma', 'COM63', await freePort()),
    ],
  });
  await app.waitStarted();
});
after(async () => { await app?.stop(); });

for (const { name, com, editor } of EDITED) {
  test(`leaving the ${editor} editor of ${name} while it fills itself in asks nothing`, async () => {
    await openInfo(app, name, com);
    // The user clicks another connection in the list the moment the program has set the protocol.
    await frame(app, editor).evaluate(() => {
      const set = window.setradioval;
      window.setradioval = function (...args) {
        const result = set.apply(this, args);
        window.setradioval = set;
        const list = window.parent.frames.list.document;
        [...list.querySelectorAll('#list_of_ .con_item_title .con_param_click')]
          .find((e) => e.textContent.trim() === 'Beta').click();
        return result;
      };
    });
    await clickIn(app, 'info', 'id_3');
    // A question would come before the page changes: once Beta's information shows, none came.
    await waitFor(async () => (await app.page.isVisible('#shell_msgbox')) ||
      ((await app.frameVisible('info')) && (await frame(app, 'info').textContent('#comm_name')).includes('COM62')),
    'the information of Beta, or a question');
    if (await app.page.isVisible('#shell_msgbox')) {
      const { text } = await app.messageBox();
      await app.answer('no');
      assert.fail(`asked: ${text}`);
    }
  });
}
