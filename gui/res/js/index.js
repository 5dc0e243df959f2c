// Shared page script: DOM helpers, the scroll area, check box and list calls made by the program,
// the change flag, and the list page's item clicks. Every function the program calls takes and
// returns text ("true"/"false" for booleans).
'use strict';

var PV = (function () {
  function byId(id) { return typeof id === 'string' ? document.getElementById(id) : id; }
  function all(selector, root) { return Array.prototype.slice.call((root || document).querySelectorAll(selector)); }
  // Deferred scripts run before DOMContentLoaded, while the state already reads "interactive":
  // handlers wait for the event so that every script of the page is defined when they run.
  var loaded = false;
  document.addEventListener('DOMContentLoaded', function () { loaded = true; });
  function ready(fn) {
    if (loaded) fn();
    else document.addEventListener('DOMContentLoaded', fn);
  }
  // Runs fn(event, matched) for events whose target lies inside an element matching selector.
  function delegate(type, selector, fn, capture) {
    document.addEventListener(type, function (e) {
      var t = e.target && e.target.closest ? e.target.closest(selector) : null;
      if (t) fn(e, t);
    }, !!capture);
  }
  function labelFor(id) {
    return document.querySelector('label[for="' + CSS.escape(id) + '"]');
  }
  function isTrue(text) { return String(text) === 'true'; }
  // The wrapper a styled element sits in, with the class that marks it disabled.
  var wrappers = [
    ['jNiceSelectWrapper', 'jNiceSelectWrapperDisable'],
    ['jNiceSpinWrapper', 'jNiceSpinWrapperDisable'],
    ['jNiceInputWrapper', 'jNiceInputWrapperDisable'],
    ['jNiceCheckbox', 'jNiceCheckboxDisable']
  ];
  function wrapperOf(el) {
    for (var p = el.parentElement, depth = 0; p && depth < 3; p = p.parentElement, depth++) {
      for (var i = 0; i < wrappers.length; i++) {
        if (p.classList.contains(wrappers[i][0])) return { el: p, off: wrappers[i][1] };
      }
    }
    return null;
  }
  // Enables or disables a field with its label and styled wrapper; a block disables what it holds.
  function setEnabled(id, on) {
    var el = byId(id);
    if (!el) return;
    var field = /^(INPUT|SELECT|TEXTAREA|BUTTON)$/.test(el.tagName);
    if (field) {
      el.disabled = !on;
      var sel = el.id ? document.getElementById('select_' + el.id) : null;
      if (sel) sel.disabled = !on;
      var w = wrapperOf(el);
      if (w) w.el.classList.toggle(w.off, !on);
      if (w && !on) w.el.classList.remove('jNiceOpen');
      var lab = el.id ? labelFor(el.id) : null;
      if (lab) lab.classList.toggle('disable', !on);
    } else {
      el.classList.toggle('disable', !on);
      all('input, select', el).forEach(function (f) {
        if (f.id && f.id.indexOf('select_') !== 0) setEnabled(f.id, on);
        else if (!f.id) f.disabled = !on;
      });
    }
  }
  function show(id, on) {
    var el = byId(id);
    if (el) el.classList.toggle('hide', !on);
  }
  return {
    byId: byId, all: all, ready: ready, delegate: delegate, labelFor: labelFor, isTrue: isTrue,
    setEnabled: setEnabled, show: show, wrapperOf: wrapperOf
  };
})();

/* ---- scroll area ---------------------------------------------------------------------------- */

function resizeAndScroll() {
  PV.all('.scrollbar-content, .scroll-bar, .viewport').forEach(function (el) { el.style.height = 'auto'; });
  PV.all('.scrollbar-content').forEach(function (area) {
    // The area fills what the page leaves below its top; keep the position inside the new height.
    area.style.height = '';
    var max = Math.max(0, area.scrollHeight - area.clientHeight);
    if (area.scrollTop > max) area.scrollTop = max;
  });
  return 'true';
}

PV.ready(function () {
  var lastHeight = window.innerHeight;
  var timer = null;
  window.addEventListener('resize', function () {
    if (window.innerHeight === lastHeight) return;
    lastHeight = window.innerHeight;
    if (timer) clearTimeout(timer);
    timer = setTimeout(function () { timer = null; resizeAndScroll(); }, 100);
  });
});

/* ---- lists (styled selects) ------------------------------------------------------------------ */

function setNiceSelect(id) {
  var sel = document.getElementById(id) || document.getElementById('select_' + id);
  if (!sel) return 'false';
  sel.classList.toggle('jsnice');
  if (window.NiceForms) NiceForms.select(sel);
  return 'true';
}

function setselect(id) { return setNiceSelect(id); }

function setvalue(selector, value) {
  if (String(value) === 'undefined') return 'false';
  var el = /^[#.\[]/.test(selector) ? document.querySelector(selector) : document.getElementById(selector);
  if (!el) return 'false';
  if (el.tagName !== 'SELECT') el = document.getElementById('select_' + el.id) || el;
  if (window.NiceForms) return NiceForms.setSelectValue(el, String(value)) ? 'true' : 'false';
  el.value = String(value);
  return 'true';
}

function HideSelectCombo(id) {
  var box = document.getElementById(id);
  var w = box ? PV.wrapperOf(box) : null;
  if (w) w.el.classList.remove('jNiceOpen');
  return 'true';
}

/* ---- check boxes ----------------------------------------------------------------------------- */

function setcheckbox(id) {
  var box = document.getElementById(id);
  if (!box) return 'false';
  box.classList.toggle('jsnice');
  if (window.NiceForms) NiceForms.checkbox(box);
  return 'true';
}

// Shows the box's state on its styled box and keeps its "value" at "1" or "0".
function syncCheckbox(box) {
  box.setAttribute('value', box.checked ? '1' : '0');
  var w = box.parentElement;
  if (w && w.classList.contains('jNiceCheckbox')) w.classList.toggle('jNiceChecked', box.checked);
}

function updateCheckState(id, state) {
  var box = document.getElementById(id);
  if (!box) return 'false';
  var want = PV.isTrue(state);
  if (box.checked === want) return 'true';
  // A click toggles the box and fires its click and change events, as a user's click does.
  var wasDisabled = box.disabled;
  box.disabled = false;
  box.click();
  box.disabled = wasDisabled;
  return 'true';
}

function updateCheckSpanOnly(id, state) {
  var box = document.getElementById(id);
  if (!box) return 'false';
  box.checked = PV.isTrue(state);
  syncCheckbox(box);
  return 'true';
}

function updateCheckStateEx(id, state, disable) {
  var box = document.getElementById(id);
  if (!box) return 'false';
  if (disable === undefined) return updateCheckState(id, state);
  var lock = PV.isTrue(disable);
  if (!lock) box.disabled = false;
  updateCheckState(id, state);
  box.disabled = lock;
  var w = box.parentElement;
  if (w && w.classList.contains('jNiceCheckbox')) w.classList.toggle('jNiceCheckboxDisable', lock);
  var lab = PV.labelFor(id);
  if (lab) lab.classList.toggle('disable', lock);
  return 'true';
}

function change_checked(id, state) {
  return updateCheckSpanOnly(id, state);
}

/* ---- radios, tables, inputs -------------------------------------------------------------------- */

function setradioval(name, value) {
  var radio = PV.all('input[type="radio"]').filter(function (r) {
    return r.name === String(name) && r.value === String(value);
  })[0];
  if (!radio) return 'false';
  radio.checked = true;
  radio.click();
  return 'true';
}

function getradioval(name) {
  var radio = PV.all('input[type="radio"]').filter(function (r) { return r.name === String(name) && r.checked; })[0];
  return radio ? radio.value : undefined;
}

function gettableselectrow(id) {
  var holder = document.getElementById(id);
  if (!holder) return undefined;
  var row = holder.tagName === 'TABLE' ? holder.querySelector('tr.selected') : holder.querySelector('table tr.selected');
  return row ? row.id : undefined;
}

function setinput(element) {
  var el = PV.byId(element);
  if (el && window.NiceForms) NiceForms.input(el);
  return 'true';
}

/* ---- the change flag --------------------------------------------------------------------------- */

function change_status(element) {
  var flag = document.getElementById('change_status');
  if (flag) flag.textContent = '1';
  return 'true';
}

var changeStatusBound = false;

// Marks the page changed on every user edit; bound once, by delegation, so later rows count too.
function rebind_changeStatus() {
  if (changeStatusBound) return 'true';
  changeStatusBound = true;
  document.addEventListener('change', function (e) {
    var t = e.target;
    if (!t || !t.tagName) return;
    if (t.tagName === 'SELECT' || (t.tagName === 'INPUT' && /^(text|password|checkbox|radio|number)$/.test(t.type))) {
      change_status(t);
    }
  });
  // Typing marks the page at once, not only when the field is left: a key that leaves the page
  // (Escape) must find the change.
  document.addEventListener('input', function (e) {
    var t = e.target;
    if (t && t.tagName === 'INPUT' && /^(text|password|number)$/.test(t.type)) change_status(t);
  });
  document.addEventListener('click', function (e) {
    var t = e.target;
    if (!t || !t.closest) return;
    if (t.closest('.check_change_status, .spin-button') || (t.tagName === 'INPUT' && t.type === 'checkbox')) {
      change_status(t);
    }
  });
  return 'true';
}

function bind_text_inputs() { return rebind_changeStatus(); }

function local_rebind() {
  if (typeof bind_all_items === 'function') bind_all_items();
  return 'true';
}

function AdjustLeftPortInfoGraph(isVirtual) { return false; }

/* ---- list page items and drop-downs ------------------------------------------------------------ */

PV.ready(function () {
  PV.delegate('click', '.btn-open', function (e, link) {
    e.preventDefault();
    var item = link.closest('.con_item');
    if (item) item.classList.toggle('open');
    var icon = link.querySelector('.icon-chevron-right, .icon-chevron-down');
    if (icon) {
      var right = icon.classList.contains('icon-chevron-right');
      icon.classList.toggle('icon-chevron-right', !right);
      icon.classList.toggle('icon-chevron-down', right);
    }
    PV.all('.dropdown.open-menu').forEach(function (d) { d.classList.remove('open-menu'); });
    resizeAndScroll();
  });
  PV.delegate('click', '.con_item', function (e, item) {
    PV.all('.con_item.active').forEach(function (o) { if (o !== item) o.classList.remove('active'); });
    item.classList.add('active');
    resizeAndScroll();
  });
  document.addEventListener('click', function (e) {
    var toggle = e.target.closest ? e.target.closest('.dropdown-toggle') : null;
    PV.all('.dropdown').forEach(function (d) {
      if (toggle && d.contains(toggle)) d.classList.toggle('open-menu');
      else d.classList.remove('open-menu');
      var own = d.querySelector('.dropdown-toggle');
      if (own) own.setAttribute('aria-expanded', String(d.classList.contains('open-menu')));
    });
  });
  resizeAndScroll();
});

/* ---- keyboard: pseudo-buttons, menus, Escape ------------------------------------------------- */

// A focusable element that acts as a button or link without being one (a link without an address,
// a span, a section title, a table row to choose) is clicked by Enter and Space, as a button is,
// unless it is marked "disable".
var NATIVE_KEYS = /^(A|BUTTON|INPUT|SELECT|TEXTAREA|SUMMARY)$/;
function keyClicks(el) {
  if (!el || !el.hasAttribute || !el.hasAttribute('tabindex') || el.tabIndex < 0) return false;
  if (NATIVE_KEYS.test(el.tagName) && !(el.tagName === 'A' && !el.hasAttribute('href'))) return false;
  return el.tagName === 'TR' || /^(button|link|menuitem)$/.test(el.getAttribute('role') || '');
}

// An element of role "button", or a command link, that the page marks "disable" is unavailable:
// assistive tools are told (aria-disabled) and Tab passes it, as it passes a disabled button. One in
// a part the page marks "disable_init" (while the service is not running) is told unavailable too,
// and keeps its place in the Tab order, so that the focus is not lost when the service comes back.
// The program toggles the classes, so the state follows every change of them.
var PSEUDO_CONTROLS = '[role="button"], a[data-href]';
function syncPseudoButton(el) {
  var own = el.classList.contains('disable');
  var off = own || !!el.closest('.disable_init');
  if (el.getAttribute('aria-disabled') !== String(off)) el.setAttribute('aria-disabled', String(off));
  var tab = own ? -1 : 0;
  if (el.tabIndex !== tab) el.tabIndex = tab;
}

// The open drop-down menus and lists of the page, closed; returns whether one was open. A menu
// closed this way gives the focus back to its opener.
function closeOpenMenus() {
  var closed = false;
  PV.all('.dropdown.open-menu').forEach(function (d) {
    d.classList.remove('open-menu');
    var toggle = d.querySelector('.dropdown-toggle');
    if (toggle) {
      toggle.setAttribute('aria-expanded', 'false');
      if (d.contains(document.activeElement)) toggle.focus();
    }
    closed = true;
  });
  PV.all('.jNiceSelectWrapper.jNiceOpen').forEach(function (w) {
    w.classList.remove('jNiceOpen');
    var box = w.querySelector('.jNiceSelectBox');
    if (box) box.setAttribute('aria-expanded', 'false');
    closed = true;
  });
  return closed;
}

// The items of a drop-down menu the keyboard walks: its links that are not marked "disable".
function menuItems(menu) {
  return PV.all('a, [role="menuitem"]', menu).filter(function (a) { return !a.classList.contains('disable'); });
}

function openMenu(dropdown) {
  PV.all('.dropdown.open-menu').forEach(function (d) { if (d !== dropdown) d.classList.remove('open-menu'); });
  dropdown.classList.add('open-menu');
  var toggle = dropdown.querySelector('.dropdown-toggle');
  if (toggle) toggle.setAttribute('aria-expanded', 'true');
  var first = menuItems(dropdown.querySelector('.dropdown-menu'))[0];
  if (first) first.focus();
}

PV.ready(function () {
  PV.all(PSEUDO_CONTROLS).forEach(syncPseudoButton);
  new MutationObserver(function (changes) {
    changes.forEach(function (c) {
      if (c.type !== 'attributes') return;
      if (c.target.matches(PSEUDO_CONTROLS)) syncPseudoButton(c.target);
      else PV.all(PSEUDO_CONTROLS, c.target).forEach(syncPseudoButton);
    });
  }).observe(document.body, { attributes: true, attributeFilter: ['class'], subtree: true });

  document.addEventListener('keydown', function (e) {
    var t = e.target;
    var toggle = t.closest ? t.closest('.dropdown-toggle') : null;
    if (toggle && (e.key === 'Enter' || e.key === ' ' || e.key === 'ArrowDown')) {
      e.preventDefault();
      var d = toggle.closest('.dropdown');
      if (d.classList.contains('open-menu') && e.key !== 'ArrowDown') closeOpenMenus();
      else openMenu(d);
      return;
    }
    var menu = t.closest ? t.closest('.dropdown-menu') : null;
    if (menu) {
      var items = menuItems(menu);
      var at = items.indexOf(t);
      var to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 }[e.key];
      if (to !== undefined && items.length) {
        e.preventDefault();
        items[(to + items.length) % items.length].focus();
        return;
      }
      if (e.key === 'Tab') { closeOpenMenus(); return; }
    }
    if ((e.key === 'Escape' || e.key === 'Esc') && closeOpenMenus()) { e.preventDefault(); return; }
    if ((e.key === 'Enter' || e.key === ' ') && !e.repeat && keyClicks(t)) {
      e.preventDefault();
      if (!t.classList.contains('disable')) t.click();
    }
  });
  // Inside the program Escape never reaches the page's handlers: the bridge offers it here first.
  if (window.__pvxBridge) window.__pvxBridge.onEscape = closeOpenMenus;
});
