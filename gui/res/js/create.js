// Form pages (welcome, mirror, incoming requests, editors): styles the forms, opens and closes the
// advanced-settings sections, marks the page changed, forwards the visible buttons to the hidden
// elements the program listens to, and offers the enabling rules the editors share.
'use strict';

function close_and_scroll() {
  var items = document.getElementById('as_items');
  if (items) items.classList.remove('open');
  var more = document.getElementById('id_3');
  if (more) {
    more.classList.remove('eb-down');
    more.setAttribute('aria-expanded', 'false');
  }
  PV.all('.as_item_title').forEach(function (t) { setSection(t, false); });
  resizeAndScroll();
  return 'true';
}

function scroll_to_top() {
  var area = document.querySelector('.scrollbar-content');
  var mark = document.querySelector('.height_50');
  if (!area) return 'false';
  area.scrollTop = mark ? Math.max(0, mark.offsetTop - area.offsetTop) : 0;
  return 'true';
}

// Binds the COM-port list's items that the program added, keeping the items themselves.
function select_combo_upate() {
  var sel = document.getElementById('select_id_19');
  return sel && NiceForms.refresh(sel) ? 'true' : 'false';
}

function setSection(title, open) {
  title.classList.toggle('as_item_open', open);
  title.setAttribute('aria-expanded', String(open));
  var icon = title.querySelector('.icon-chevron-right-b, .icon-chevron-down-b');
  if (icon) {
    icon.classList.toggle('icon-chevron-down-b', open);
    icon.classList.toggle('icon-chevron-right-b', !open);
  }
}

// Clicks the hidden element the program binds, instead of following the visible link.
function forwardClick(fromId, toId) {
  var from = document.getElementById(fromId);
  if (!from) return;
  from.addEventListener('click', function (e) {
    e.preventDefault();
    if (from.classList.contains('disable')) return;
    var to = document.getElementById(toId);
    if (to) to.click();
  });
}

// The name the page gives the field `id` (its label, else what assistive tools read for it),
// without a closing colon; "" when it has none.
function fieldName(id) {
  var el = document.getElementById(id);
  if (!el) return '';
  var text = el.getAttribute('aria-label') || '';
  var label = text ? null : PV.labelFor(id);
  if (label) text = label.textContent;
  if (!text && el.hasAttribute('aria-labelledby')) {
    text = el.getAttribute('aria-labelledby').split(/\s+/).map(function (ref) {
      var part = document.getElementById(ref);
      return part ? part.textContent : '';
    }).join(' ');
  }
  return text.trim().replace(/\s+/g, ' ').replace(/:$/, '');
}

// Puts the focus in the field `id`, which the program refused: opens the advanced settings and the
// section that hold it, scrolls it into sight and selects its text. The field is marked invalid
// for assistive tools (and the eye) until it is changed.
function focusField(id) {
  var el = document.getElementById(id);
  if (!el) return 'false';
  var items = el.closest('#as_items');
  var more = document.getElementById('id_3');
  if (items && !items.classList.contains('open')) {
    items.classList.add('open');
    if (more) {
      more.classList.add('eb-down');
      more.setAttribute('aria-expanded', 'true');
    }
  }
  var body = el.closest('.as_item_body');
  var title = body ? body.previousElementSibling : null;
  if (title && title.classList.contains('as_item_title')) setSection(title, true);
  resizeAndScroll();
  el.setAttribute('aria-invalid', 'true');
  el.addEventListener('input', function changed() {
    el.removeAttribute('aria-invalid');
    el.removeEventListener('input', changed);
  });
  el.scrollIntoView({ block: 'nearest' });
  window.focus();
  el.focus();
  if (typeof el.select === 'function' && !el.readOnly) el.select();
  return document.activeElement === el ? 'true' : 'false';
}

// A field of the page's form: Enter in it presses the page's default button.
function isFormField(el) {
  if (!el || el.tagName !== 'INPUT' || el.disabled || !el.closest('form')) return false;
  return /^(text|password|number|checkbox|radio)$/.test(el.type);
}

// Enabling rules of the editors. Each rule runs once now and again on every click of its box.
var EditorRules = {
  checked: function (id) {
    var el = document.getElementById(id);
    return !!(el && el.checked);
  },
  onBox: function (id, fn) {
    var box = document.getElementById(id);
    if (!box) return;
    box.addEventListener('click', function () { fn(box.checked); });
    fn(box.checked);
  },
  enables: function (boxId, ids) {
    EditorRules.onBox(boxId, function (on) {
      ids.forEach(function (id) { PV.setEnabled(id, on); });
    });
  },
  telnetMode: function () {
    var r = document.getElementById('radio_raw_protocol_1');
    return !!(r && r.checked);
  },
  // The serial settings follow "Create as virtual port".
  virtualPort: function () {
    EditorRules.onBox('isVirtualPort', function (virt) {
      ['baudrate', 'dataBits', 'flowControl', 'parity', 'stopBits'].forEach(function (id) {
        PV.setEnabled(id, !virt);
      });
      ['dcdIfDisconnected', 'dcdIfConnected', 'isBaudrateStricted'].forEach(function (id) {
        PV.setEnabled(id, virt);
      });
      PV.setEnabled('dcdTelnet', virt && EditorRules.telnetMode());
      PV.all('.real_virtual').forEach(function (el) {
        var text = el.getAttribute(virt ? 'virtual' : 'real');
        if (text !== null) el.textContent = text;
      });
      PV.setEnabled('dynamic', !virt);
    });
  },
  // The Telnet control-line selects.
  telnetLines: function (on) {
    PV.setEnabled('telnetLines', on);
    PV.setEnabled('dtrTelnet', on);
    PV.setEnabled('rtsTelnet', on);
    PV.setEnabled('dcdTelnet', on && EditorRules.checked('isVirtualPort'));
  },
  common: function () {
    EditorRules.virtualPort();
    EditorRules.enables('id_32', ['id_33']);
    EditorRules.enables('id_34', ['id_4', 'id_5']);
    EditorRules.enables('break_activity_checkbox', ['break_activity_timeout']);
    EditorRules.enables('isConnectEvery', ['retryConnectEvery']);
    EditorRules.enables('send_options_cb', ['send_options', 'send_options_param']);
    ['select_send_options', 'select_errortype'].forEach(function (id) {
      var sel = document.getElementById(id);
      if (!sel) return;
      sel.addEventListener('change', function () {
        var out = document.getElementById('errortypetext');
        var opt = sel.options[sel.selectedIndex];
        if (out) out.textContent = opt ? opt.title : '';
      });
    });
    var toggle = document.getElementById('id_18');
    if (toggle) toggle.addEventListener('click', function (e) { e.preventDefault(); close_open_port_list(toggle); });
  }
};

PV.ready(function () {
  var more = document.getElementById('id_3');
  if (more) {
    more.addEventListener('click', function (e) {
      e.preventDefault();
      var items = document.getElementById('as_items');
      if (items) items.classList.toggle('open');
      more.classList.toggle('eb-down');
      more.setAttribute('aria-expanded', String(more.classList.contains('eb-down')));
      resizeAndScroll();
    });
  }
  // Section titles open and close their section from the keyboard too (Enter, Space).
  PV.all('.as_item_title').forEach(function (title) {
    title.setAttribute('role', 'button');
    title.tabIndex = 0;
    title.setAttribute('aria-expanded', String(title.classList.contains('as_item_open')));
  });
  PV.delegate('click', '.as_item_title', function (e, title) {
    setSection(title, !title.classList.contains('as_item_open'));
    resizeAndScroll();
  });

  PV.all('form.cssform').forEach(function (f) {
    f.addEventListener('submit', function (e) { e.preventDefault(); });
    NiceForms.style(f);
  });
  PV.all('input.spin-button').forEach(function (s) { SpinButton.attach(s, { min: 1, reset: 1 }); });

  // A packet or break option enables the fields of its own cell.
  PV.all('.activity_checkbox').forEach(function (box) {
    function apply() {
      var cell = box.closest('td, .cell') || box.parentElement;
      PV.all('input[type="text"]', cell).forEach(function (t) {
        if (t.id) PV.setEnabled(t.id, box.checked);
        else t.disabled = !box.checked;
      });
    }
    box.addEventListener('click', apply);
    apply();
  });

  rebind_changeStatus();

  PV.delegate('click', 'label.clicked', function (e, label) {
    var target = document.getElementById(label.getAttribute('name') || '');
    if (target) { e.preventDefault(); target.click(); }
  });

  var portList = document.getElementById('select_id_19');
  if (portList) {
    portList.addEventListener('change', function () {
      var hook = document.getElementById('serial_port_id_19');
      if (hook) hook.click();
    });
  }

  forwardClick('id_apply', 'edit');
  forwardClick('id_discard', 'accept');

  // As in a dialog: Enter in a field presses the default button (an open list or a key a field
  // uses itself comes first), and Escape leaves the page through the hidden element "leave" (the
  // program asks about unsaved changes), once no list or menu of the page is open to close.
  var defaultButton = document.querySelector('[data-default]');
  if (defaultButton) {
    document.addEventListener('keydown', function (e) {
      if (e.key !== 'Enter' || e.defaultPrevented || e.repeat || e.isComposing) return;
      if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || !isFormField(e.target)) return;
      e.preventDefault();
      defaultButton.click();
    });
  }
  var leave = document.getElementById('leave');
  var bridge = window.__pvxBridge;
  if (leave && bridge) {
    var closeMenus = bridge.onEscape;
    bridge.onEscape = function () {
      if (typeof closeMenus === 'function' && closeMenus()) return true;
      leave.click();
      return true;
    };
  }
});
