// UDP editor rules: the separate receive port and the shared enabling rules.
'use strict';

PV.ready(function () {
  EditorRules.common();
  EditorRules.enables('use_another_port', ['udp_income_port']);
  // The program answers a tick of the box with the first remote port, unless the user has typed a
  // receive port since (its answer may come after those keys): the field carries that mark.
  var box = document.getElementById('use_another_port');
  var port = document.getElementById('udp_income_port');
  box.addEventListener('click', function () { port.removeAttribute('data-typed'); }, true);
  port.addEventListener('input', function () { port.setAttribute('data-typed', '1'); });
  document.getElementById('change_status').textContent = '0';
});
