// The client and server editors in the whole program against a stand-in service on the control
// socket that records every request: the exact ADD of a filled page, refusals that send nothing,
// the protocol question, and the server's suggested port and Telnet client limit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startApp, waitFor } from './app_harness.mjs';

const reply = (type) => `<proto version="6.0"><operation type="${type}"/></proto>\n`;

// Answers LIST, STAT and SUCCESS; keeps the text of every other request.
function fakeService(socketPath) {
  const requests = [];
  const server = net.createServer((s) => {
    let buf = '';
    s.on('data', (d) => {
      buf += d.toString('utf8');
      let end;
      while ((end = buf.indexOf('</proto>')) >= 0) {
        const text = buf.slice(0, end + 8);
        buf = buf.slice(end + 8);
        const type = (text.match(/<operation type="([A-Z]+)"/) || [])[1];
        if (type === 'GETLIST') s.write(reply('LIST'));
        else if (type === 'GETSTAT') s.write(reply('STAT'));
        else { requests.push(text); s.write(reply('SUCCESS')); }
      }
    });
    s.on('error', () => {});
  });
  return new Promise((resolve) => server.listen(socketPath, () => resolve({ server, requests })));
}

let app;
let fake;
before(async () => {
  app = await startApp({
    service: false,
    async beforePvx(env) {
      mkdirSync(env.PVX_RUNTIME_DIR, { recursive: true });
      fake = await fakeService(path.join(env.PVX_RUNTIME_DIR, 'PVX_PIPE6'));
    },
  });
  await app.waitStarted();
});
after(async () => { await app?.stop(); fake?.server.close(); });

// Opens a new-connection editor and waits for its refresh: the proposed name, and on the client
// page the saved mark its refresh writes when all of its tasks are done (clicks before that are not
// taken). The marks left by an earlier test are cleared first, so only this refresh counts.
async function openEditor(key) {
  await waitFor(async () => !(await app.page.isDisabled('#cmd_new')), 'the link to the service');
  const f = app.frame(key);
  await f.locator('#connectionName').evaluate((e) => { e.value = ''; });
  await f.locator('#change_status').evaluate((e) => { e.textContent = ''; });
  await app.click(`cmd_new_${key}`, 'cmd_new');
  await waitFor(() => app.frameVisible(key), key);
  await waitFor(async () => (await f.locator('#connectionName').inputValue()).length > 0, 'the proposed name');
  if (key === 'client') {
    await waitFor(async () => (await f.locator('#change_status').textContent()) === '0', 'the end of the refresh');
  }
  return f;
}

test('a filled client page sends exactly its hosts and proxy; a long name is cut', async () => {
  const f = await openEditor('client');
  await f.locator('#id_16').click();
  await f.locator('#host_id_0').fill('127.0.0.1');
  await f.locator('#port_id_0').fill('5001');
  await f.locator('#host_id_1').fill('::1');
  await f.locator('#port_id_1').fill('6001');
  await f.locator('#id_3').click();
  await f.locator('.as_item_title', { hasText: 'Proxy' }).click();
  await f.locator('#id_21').click();
  await f.locator('#id_23').click();
  await f.locator('.jNiceSelectList a[value="2"]').filter({ hasText: 'SOCKS5' }).click();
  await f.locator('#id_24').fill('127.0.0.1');
  await f.locator('#id_25').fill('1080');
  await f.locator('#id_26').click();
  await f.locator('#id_28').fill('me');
  await f.locator('#id_29').fill('pw');
  await f.locator('#connectionName').evaluate((el) => { el.removeAttribute('maxlength'); el.value = 'n'.repeat(150); });
  const before = fake.requests.length;
  await f.locator('#id_apply').click();
  await waitFor(() => fake.requests.length > before, 'the ADD');
  const add = fake.requests.at(-1);
  assert.match(add, /<operation type="ADD">/);
  const element = (name) => (add.match(new RegExp(`<${name}[ >][\\s\\S]*?</${name}>`)) || [''])[0];
  assert.equal(element('network'), ['<network>', '<host name="127.0.0.1" port="5001" />', '<host name="::1" port="6001" />',
    '<nagle enable="1" />', '<keepalive timeout="7000" noreply="1000" units="msec" enable="0" />',
    '<break timeout="10000" enable="0" />', '<incomeport port="5001" />', '</network>'].join('\n'));
  assert.equal(element('proxy'), ['<proxy type="SOCKS5" dns="0">', '<host name="127.0.0.1" port="1080" />',
    '<auth user="me" pwd="2a2d" />', '</proxy>'].join('\n'));
  assert.equal(await f.locator('#connectionName').inputValue(), 'n'.repeat(100));
  assert.ok(add.includes(`<name>${'n'.repeat(100)}</name>`));
  assert.ok(!add.includes('n'.repeat(101)));
});

const refusals = [
  { what: 'a host port "80x"', host: null, port: '80x', text: 'One or more fields contain non-numeric values.' },
  // Typed as ":5001": a client without a host would never connect.
  { what: 'a host without a name', host: '', port: '5001', text: '"Remote host name/port" field cannot be empty' },
];
for (const r of refusals) test(`${r.what} shows its message and sends nothing`, async () => {
  const f = await openEditor('client');
  if (r.host !== null) await f.locator('#host_id_0').fill(r.host);
  await f.locator('#port_id_0').fill(r.port);
  const before = fake.requests.length;
  // Apply waits until the page's refresh has finished: click until the answer shows.
  await waitFor(async () => {
    if (await app.page.isVisible('#shell_msgbox')) return true;
    await f.locator('#id_apply').click({ timeout: 1000 }).catch(() => {});
    return app.page.waitForSelector('#shell_msgbox', { state: 'visible', timeout: 1000 }).then(() => true, () => false);
  }, 'the message box');
  const box = await app.messageBox();
  assert.equal(box.text, r.text);
  await app.answer('ok');
  assert.equal(fake.requests.length, before);
});

test('switching to Telnet with three servers asks, and No keeps raw', async () => {
  const f = await openEditor('client');
  await f.locator('#id_16').click();
  await f.locator('#id_16').click();
  await f.locator('#radio_raw_protocol_1').click();
  const box = await app.messageBox();
  assert.match(box.text, /^NOTE: currently you are using more than one remote server/);
  await app.answer('no');
  await waitFor(() => f.locator('#radio_raw_protocol_0').isChecked(), 'raw again');
  assert.equal(await f.locator('#server_item_table tr').count(), 3);
});

test('a new server page proposes its port; Telnet serves one client and the ADD carries it', async () => {
  const f = await openEditor('server');
  assert.equal(await f.locator('#tcpPort').inputValue(), '5001');
  // The page's refresh may still set the protocol back once: click until the field has followed.
  const choose = (radio, value) =>
    waitFor(async () => {
      await f.locator(radio).click();
      return (await f.locator('#maxConnections').inputValue()) === value;
    }, `maximum ${value}`);
  await choose('#radio_raw_protocol_1', '1');
  await choose('#radio_raw_protocol_0', '25');
  await choose('#radio_raw_protocol_1', '1');
  const before = fake.requests.length;
  await f.locator('#id_apply').click();
  await waitFor(() => fake.requests.length > before, 'the ADD');
  const add = fake.requests.at(-1);
  assert.match(add, /<type>SERVER<\/type>/);
  assert.match(add, /<type>TELNET<\/type>/);
  assert.match(add, /<maxconnections value="1" \/>/);
});
