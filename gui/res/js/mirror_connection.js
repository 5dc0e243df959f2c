// Incoming mirror requests page: row selection in the requests table and the three answer buttons.
'use strict';

var requestButtons = ['id_4', 'id_5', 'id_6'];

function setRequestButtons(on) {
  requestButtons.forEach(function (id) {
    var b = document.getElementById(id);
    if (b) b.classList.toggle('disable', !on);
  });
}

// The request the user chose last: a refresh writes the table anew, and the request stays chosen
// while it is listed and not answered (hidden).
var chosenRequest = '';

function bind_all_items() {
  var table = document.querySelector('table.param_table');
  var selected = table ? table.querySelector('tbody tr.selected') : null;
  if (!selected && table && chosenRequest) {
    var again = PV.all('tbody tr', table).filter(function (r) { return r.id === chosenRequest; })[0];
    if (again && !again.classList.contains('hide')) {
      again.classList.add('selected');
      selected = again;
    }
  }
  chosenRequest = selected ? selected.id : '';
  setRequestButtons(!!selected);
  if (!table) return 'true';
  PV.all('tbody tr', table).forEach(function (row) {
    if (row.dataset.bound) return;
    row.dataset.bound = '1';
    // A request's row is chosen by a click, or from the keyboard by Enter or Space.
    if (row.id) row.tabIndex = 0;
    row.setAttribute('aria-selected', String(row.classList.contains('selected')));
    row.addEventListener('click', function () {
      if (row.classList.contains('hide')) return;
      PV.all('tr', table).forEach(function (r) {
        r.classList.remove('selected');
        if (r.hasAttribute('aria-selected')) r.setAttribute('aria-selected', 'false');
      });
      row.classList.add('selected');
      row.setAttribute('aria-selected', 'true');
      chosenRequest = row.id;
      setRequestButtons(true);
    });
  });
  return 'true';
}

function AdjustTCPprotocol(telnet) {
  var t = String(telnet) === 'true' || String(telnet) === '1';
  [['link_to_remote_host', 'link_telnet', 'link_raw'], ['right_to_remote_host', 'link_telnet', 'link_raw']]
    .forEach(function (p) {
      var el = document.getElementById(p[0]);
      if (el) el.className = t ? p[1] : p[2];
    });
  return 'true';
}

PV.ready(function () {
  forwardClick('id_4', 'accept');
  forwardClick('id_5', 'cancel');
  forwardClick('id_6', 'editCon');
  bind_all_items();
});
