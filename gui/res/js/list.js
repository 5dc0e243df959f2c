// List page: makes the program's list items operable from the keyboard, and remembers, for the program, the id that a click walks up to (the clicked element or
// its nearest ancestor with an id), on the list container's "data-clicked-id". It runs while the
// click is dispatched, before the program handles the click the bridge reported.
'use strict';

document.addEventListener('click', function (e) {
  var list = document.getElementById('list_of_');
  if (!list) return;
  var t = e.target && e.target.nodeType === 1 ? e.target : (e.target && e.target.parentElement);
  while (t && !t.id) t = t.parentElement;
  list.setAttribute('data-clicked-id', t ? t.id : '');
}, true);

// Each item's name opens its information (Enter or Space, as a click); its details link says what it
// shows and whether the details are open. The program rewrites the list at will: every new item is
// marked as it arrives.
function markListItems() {
  PV.all('#list_of_ .con_item').forEach(function (item) {
    var name = item.querySelector('.con_item_title .con_param_click');
    if (name && !name.hasAttribute('tabindex')) {
      name.setAttribute('role', 'button');
      name.tabIndex = 0;
    }
    var details = item.querySelector('.btn-open');
    if (details) {
      var label = 'Details of ' + (name ? name.textContent.trim() : 'the connection');
      if (details.getAttribute('aria-label') !== label) details.setAttribute('aria-label', label);
      var open = String(item.classList.contains('open'));
      if (details.getAttribute('aria-expanded') !== open) details.setAttribute('aria-expanded', open);
    }
  });
}

// The program rewrites the list whole when connections come and go: the item control that had the
// focus (an item's name or its expand arrow) has it again under the same item when the item is
// still there and the page still has the window's focus, so the focus is never left on nothing.
var listFocus = null;  // {item, control}: the item's id and the control's class
function rememberListFocus(e) {
  var item = e.target.closest && e.target.closest('#list_of_ .con_item');
  var control = item && ['btn-open', 'con_param_click'].filter(function (c) { return e.target.classList.contains(c); })[0];
  listFocus = control ? { item: item.id, control: control } : null;
}
function restoreListFocus() {
  var a = document.activeElement;
  if (!listFocus || (a && a !== document.body) || !document.hasFocus()) return;
  var item = document.getElementById(listFocus.item);
  var control = item && item.querySelector('.con_item_title .' + listFocus.control);
  if (control) control.focus();
}

PV.ready(function () {
  var list = document.getElementById('list_of_');
  if (!list) return;
  markListItems();
  document.addEventListener('focusin', rememberListFocus);
  new MutationObserver(function (changes) {
    markListItems();
    if (changes.some(function (c) { return c.type === 'childList' && c.target === list; })) restoreListFocus();
  }).observe(list, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
});
