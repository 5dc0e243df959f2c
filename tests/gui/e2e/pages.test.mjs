// The nine page documents: they load under the content policy without errors, carry the titles,
// body classes and element ids the page classes use, and hold no inline script, handler or style.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startPages, pageIds, resDir, assembledDir, servedFile, call } from './pages_fixture.mjs';

let pages;
before(async () => { pages = await startPages(); });
after(async () => { await pages?.close(); });

const documents = [
  { id: '161', title: 'Welcome', body: 'welcome', ids: ['id_1', 'id_2', 'link_more', 'id_12', 'show_again'] },
  { id: '163', title: 'Incoming requests', body: '', ids: ['list_of_', 'table_buttons', 'id_delete', 'delete1', 'delete2', 'delete3', 'add1_1', 'add1_2'] },
  { id: '164', title: 'Create connection', body: 'create server right-block', change: true,
    ids: ['connectionName', 'id_19', 'serial_port_id_19', 'isVirtualPort', 'isBaudrateStricted', 'baudrate', 'dataBits', 'flowControl', 'parity', 'stopBits', 'buffer-size', 'writeAccess', 'readAccess',
      'options_add_pause', 'options_add_pause_param', 'options_sending_wait_param', 'options_send_out_param', 'options_send_data_param',
      'connectLocalPortOpened', 'isNagleDisable', 'isConnectEvery', 'retryConnectEvery', 'radio_raw_protocol_0', 'radio_raw_protocol_1',
      'dtrIfDisconnected', 'rtsIfDisconnected', 'dcdIfDisconnected', 'dtrIfConnected', 'rtsIfConnected', 'dcdIfConnected', 'dtrTelnet', 'rtsTelnet', 'dcdTelnet', 'telnetLines',
      'id_21', 'id_23', 'id_24', 'id_25', 'id_26', 'id_28', 'id_29', 'id_30', 'id_31', 'id_32', 'id_33', 'id_34', 'id_4', 'id_5',
      'break_activity_checkbox', 'break_activity_timeout', 'dynamic', 'paired', 'host_id_0', 'port_id_0', 'server_item_table', 'id_16', 'id_16_1', 'id_16_2',
      'id_18', 'id_20', 'server_item_box', 'server_buttons_table', 'save_list', 'load_list', 'reset_list', 'apply2', 'discart2', 'label_conn', 'edit', 'accept', 'id_3', 'as_items'] },
  { id: '165', title: 'Mirror connection', body: 'information right-block', change: true,
    ids: ['infograph', 'host_view_text', 'link_punct_text', 'remote_host_view_text', 'remote_host', 'id_19', 'serial_port_id_19', 'isVirtualPort', 'id_discard', 'id_apply', 'accept', 'edit'] },
  { id: '166', title: 'Incoming requests', body: 'incoming right-block',
    ids: ['RadioGroup1_0', 'RadioGroup1_1', 'RadioGroup1_2', 'IncomigRequests', 'id_4', 'id_5', 'id_6', 'accept', 'cancel', 'editCon'] },
  { id: '167', title: 'Incoming requests', body: 'information right-block',
    ids: ['info_graph', 'host_view_text', 'link_punct_text', 'remote_host_view_text', 'label_conn', 'general_info', 'comm_name', 'comm_type', 'comm_status', 'port_settings',
      'sent_bytes', 'received_bytes', 'baudrate_label', 'baudrate', 'program_label', 'program', 'general_info_proto', 'hosts_list_table',
      'id_5', 'delete2', 'delete3', 'delete4', 'mirror', 'mirror2', 'mirror3', 'mirror4', 'id_3', 'edit2', 'edit3', 'edit4'] },
  { id: '168', title: 'Create new UDP connection', body: 'create server right-block udp', change: true,
    ids: ['connectionName', 'id_19', 'isVirtualPort', 'use_another_port', 'udp_income_port', 'dtrIfConnected', 'rtsIfConnected', 'dcdIfConnected', 'host_id_0', 'port_id_0',
      'server_item_table', 'id_16', 'id_20', 'save_list', 'load_list', 'reset_list', 'apply2', 'discart2', 'label_conn', 'edit', 'accept'] },
  { id: '169', title: 'Create server', body: 'create server right-block', change: true,
    ids: ['connectionName', 'id_19', 'isVirtualPort', 'tcpPort', 'open_real_port', 'isNagleDisable', 'maxConnections', 'radio_raw_protocol_0', 'radio_raw_protocol_1',
      'dtrTelnet', 'rtsTelnet', 'dcdTelnet', 'id_31', 'id_32', 'id_33', 'id_34', 'id_4', 'id_5', 'break_activity_checkbox', 'break_activity_timeout', 'dynamic', 'paired',
      'buffer-size', 'apply2', 'discart2', 'label_conn', 'edit', 'accept', 'id_10', 'id_11'] },
  { id: '170', title: 'Wizard', body: 'wizard', ids: ['global_table', 'server_conn', 'client_conn', 'udp_conn', 'test_conn'] }
];

test('every resource number names a document of gui/res or an assembled one', () => {
  assert.deepEqual(Object.keys(pageIds).sort(), documents.map((d) => d.id).sort());
  for (const file of Object.values(pageIds)) assert.ok(servedFile(file), file);
});

test('documents carry no inline script, handler or style, and name only files that exist', () => {
  const files = [resDir, assembledDir].flatMap((dir) =>
    fs.readdirSync(dir).filter((f) => f.endsWith('.html')).map((f) => path.join(dir, f)));
  for (const file of files) {
    const f = path.basename(file);
    const html = fs.readFileSync(file, 'utf8');
    assert.doesNotMatch(html, /<script(?![^>]*\ssrc=)[^>]*>/i, `${f}: inline script`);
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i, `${f}: inline handler`);
    assert.doesNotMatch(html, /\sstyle\s*=/i, `${f}: inline style`);
    for (const m of html.matchAll(/\s(?:src|href)="([^"#][^"]*)"/g)) {
      assert.ok(fs.existsSync(path.join(resDir, m[1])), `${f}: ${m[1]}`);
    }
  }
  for (const css of fs.readdirSync(path.join(resDir, 'css'))) {
    const text = fs.readFileSync(path.join(resDir, 'css', css), 'utf8');
    for (const m of text.matchAll(/url\(([^)]+)\)/g)) {
      assert.ok(fs.existsSync(path.join(resDir, 'css', m[1])), `${css}: ${m[1]}`);
    }
  }
});

for (const d of documents) {
  test(`document ${d.id} loads cleanly with its title, body class and element ids, each id once`, { timeout: 30000 }, async () => {
    const { page, problems } = await pages.open(pageIds[d.id]);
    assert.equal(await page.title(), d.title);
    assert.equal(await page.evaluate(() => document.body.className), d.body);
    assert.equal(await page.evaluate(() => document.body.getAttribute('scroll')), 'no');
    const missing = await page.evaluate((ids) => ids.filter((id) => !document.getElementById(id)), d.ids);
    assert.deepEqual(missing, []);
    // A section placed twice still passes the look-ups above: the program would then read only the first.
    const repeated = await page.evaluate(() => {
      const seen = new Set();
      return [...document.querySelectorAll('[id]')].map((e) => e.id).filter((id) => seen.has(id) || !seen.add(id));
    });
    assert.deepEqual(repeated, []);
    const flag = await page.evaluate(() => {
      const f = document.getElementById('change_status');
      return f ? [f.textContent, f.classList.contains('hide')] : null;
    });
    assert.deepEqual(flag, d.change ? ['0', true] : null);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

test('the chooser has no page script: calls of resizeAndScroll fail there and work elsewhere', { timeout: 30000 }, async () => {
  const chooser = await pages.open(pageIds['170']);
  await assert.rejects(call(chooser.page, 'resizeAndScroll'), /no function/);
  const list = await pages.open(pageIds['163']);
  assert.equal(await call(list.page, 'resizeAndScroll'), 'true');
  await chooser.page.close();
  await list.page.close();
});
