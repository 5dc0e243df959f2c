// Server editor rules: the protocol radios (Telnet serves one client) and the shared enabling rules.
'use strict';

function setServerProtocol(telnet) {
  var max = document.getElementById('maxConnections');
  PV.show('id_10', !telnet);
  PV.show('id_11', telnet);
  if (telnet) {
    if (max && !max.disabled) max.setAttribute('tmpval', max.value);
    if (max) max.value = '1';
    PV.setEnabled('maxConnections', false);
  } else {
    PV.setEnabled('id_28', false);
    if (max && max.disabled && max.hasAttribute('tmpval')) max.value = max.getAttribute('tmpval');
    PV.setEnabled('maxConnections', true);
  }
  EditorRules.telnetLines(telnet);
  resizeAndScroll();
}

PV.ready(function () {
  PV.all('input[name="radio_raw_protocol"]').forEach(function (r) {
    r.addEventListener('click', function () { setServerProtocol(r.value === '1'); change_status(r); });
  });
  EditorRules.common();
  setServerProtocol(getradioval('radio_raw_protocol') === '1');
  document.getElementById('change_status').textContent = '0';
});
