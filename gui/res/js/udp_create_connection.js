// UDP editor rules: the separate receive port and the shared enabling rules.
'use strict';

PV.ready(function () {
  EditorRules.common();
  EditorRules.enables('use_another_port', ['udp_income_port']);
  document.getElementById('change_status').textContent = '0';
});
