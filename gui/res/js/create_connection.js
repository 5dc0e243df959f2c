// Client editor rules: the protocol switch, the proxy block and the shared enabling rules.
'use strict';

function setprotocol(param) {
  var telnet = String(param) === '1';
  var radio = document.getElementById(telnet ? 'radio_raw_protocol_1' : 'radio_raw_protocol_0');
  if (radio) radio.checked = true;
  PV.show('id_10', !telnet);
  PV.show('id_11', telnet);
  EditorRules.telnetLines(telnet);
  setMulticonnect(telnet ? 'false' : 'true');
  resizeAndScroll();
  return 'true';
}

// The proxy type: 1 SOCKS4 (user id only), 2 SOCKS5, 3 HTTP.
function proxyType() {
  var box = document.getElementById('id_23');
  var w = box ? PV.wrapperOf(box) : null;
  var chosen = w ? w.el.querySelector('.jNiceSelectList a.selected') : null;
  if (chosen) return chosen.getAttribute('value');
  var sel = document.getElementById('select_id_23');
  return sel ? sel.value : '1';
}

function applyProxyRules() {
  var use = EditorRules.checked('id_21');
  ['id_23', 'id_24', 'id_25', 'id_30'].forEach(function (id) { PV.setEnabled(id, use); });
  PV.setEnabled('proxy_block', use);
  if (!use) {
    PV.setEnabled('id_26', false);
    PV.setEnabled('id_28', false);
    PV.setEnabled('id_29', false);
    return;
  }
  if (proxyType() === '1') {
    PV.setEnabled('id_26', false);
    PV.setEnabled('id_28', true);
    PV.setEnabled('id_29', false);
    return;
  }
  PV.setEnabled('id_26', true);
  var auth = EditorRules.checked('id_26');
  PV.setEnabled('id_28', auth);
  PV.setEnabled('id_29', auth);
}

PV.ready(function () {
  PV.all('input[name="radio_raw_protocol"]').forEach(function (r) {
    r.addEventListener('click', function () { setprotocol(r.value); change_status(r); });
  });
  EditorRules.common();
  ['id_21', 'id_26'].forEach(function (id) {
    var box = document.getElementById(id);
    if (box) box.addEventListener('click', applyProxyRules);
  });
  var type = document.getElementById('select_id_23');
  if (type) type.addEventListener('change', applyProxyRules);
  applyProxyRules();
  setprotocol(getradioval('radio_raw_protocol') === '1' ? '1' : '0');
  document.getElementById('change_status').textContent = '0';
});
