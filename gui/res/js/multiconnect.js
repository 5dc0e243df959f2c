// Remote-host rows of the client and UDP editors: the first row (".id_12_first") and further rows
// (".id_12") of the table "server_item_table", their numbering, the total text and locking.
'use strict';

function hostTable() { return document.getElementById('server_item_table'); }

function hostRows() { return PV.all('#server_item_table tr.id_12'); }

function ResetList() {
  hostRows().forEach(function (row) { row.parentNode.removeChild(row); });
  reindex();
  return 'true';
}

function ClearHostList() {
  ResetList();
  change_status();
  return 'true';
}

function setRowLocked(row, locked) {
  PV.all('input[type="text"]', row).forEach(function (input) {
    input.disabled = locked;
    var w = input.parentElement;
    if (w && w.classList.contains('jNiceInputWrapper')) w.classList.toggle('jNiceInputWrapperDisable', locked);
  });
  var del = row.querySelector('.id_11');
  if (del) del.classList.toggle('disable', locked);
}

// Adds a row after the others. Without arguments the new row has an empty host and the first row's port.
function CloneRow(host, port, flag) {
  var table = hostTable();
  var first = table ? table.querySelector('tr.id_12_first') : null;
  if (!first) return 'false';
  var row = first.cloneNode(true);
  row.className = 'id_12';
  row.removeAttribute('id');
  var hostBox = row.querySelector('.server_hostname');
  var portBox = row.querySelector('.server_port');
  var firstPort = first.querySelector('.server_port');
  hostBox.value = host === undefined ? '' : String(host);
  portBox.value = port === undefined ? (firstPort ? firstPort.value : '') : String(port);
  PV.all('[id]', row).forEach(function (el) { el.removeAttribute('id'); });
  var del = row.querySelector('.id_11');
  if (del) {
    del.classList.remove('disable');
    del.addEventListener('click', function (e) { e.preventDefault(); del_row(del); });
  }
  setRowLocked(row, String(flag) === 'true');
  first.parentNode.appendChild(row);
  PV.all('input[type="text"]', row).forEach(function (input) { setinput(input); });
  reindex();
  return 'true';
}

function del_row(element) {
  var el = PV.byId(element);
  if (!el || el.classList.contains('disable')) return false;
  var row = el.closest('tr');
  if (row && row.classList.contains('id_12')) {
    row.parentNode.removeChild(row);
    reindex();
  }
  return false;
}

// What assistive tools read for the fields and the remove button of the n-th host row.
function nameRow(row, n) {
  var what = 'Remote host ' + n;
  [['.server_hostname', what + ' name'], ['.server_port', what + ' port'], ['.id_11', 'Remove remote host ' + n]]
    .forEach(function (p) {
      var el = row.querySelector(p[0]);
      if (el) el.setAttribute('aria-label', p[1]);
    });
}

function reindex() {
  change_status();
  var rows = hostRows();
  rows.forEach(function (row, n) {
    var name = row.querySelector('.td_name');
    if (name) name.textContent = 'Remote hostname ' + (n + 2) + ':';
    var hostBox = row.querySelector('.server_hostname');
    var portBox = row.querySelector('.server_port');
    if (hostBox) hostBox.id = 'host_id_' + (n + 1);
    if (portBox) portBox.id = 'port_id_' + (n + 1);
    nameRow(row, n + 2);
  });
  var count = rows.length + 1;
  var total = document.getElementById('id_20');
  if (total) {
    var kind = document.body.classList.contains('udp') ? ' UDP client' : ' server';
    total.textContent = 'Total ' + count + kind + (count > 1 ? 's' : '');
  }
  var table = hostTable();
  if (table) table.setAttribute('total', String(rows.length));
  return 'true';
}

function close_open_port_list(element) {
  var el = PV.byId(element);
  if (el) {
    el.classList.toggle('open');
    el.setAttribute('aria-expanded', String(el.classList.contains('open')));
  }
  ['server_item_box', 'server_buttons_table', 'id_20'].forEach(function (id) {
    var box = document.getElementById(id);
    if (box) box.classList.toggle('hide');
  });
  resizeAndScroll();
  return false;
}

// Telnet uses only the first remote host: "false" locks the further rows and the add button.
function setMulticonnect(state) {
  var on = String(state) === 'true';
  hostRows().forEach(function (row) { setRowLocked(row, !on); });
  var add = document.getElementById('id_16');
  if (add) add.classList.toggle('disable', !on);
  return 'true';
}

PV.ready(function () {
  PV.all('#server_item_table .id_11').forEach(function (del) {
    del.addEventListener('click', function (e) { e.preventDefault(); del_row(del); });
  });
  var first = document.querySelector('#server_item_table tr.id_12_first');
  if (first) nameRow(first, 1);
  if (hostTable()) reindex();
  var flag = document.getElementById('change_status');
  if (flag) flag.textContent = '0';
});
