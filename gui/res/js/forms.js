// Styled form elements. Check boxes keep their attribute "value" at "1" (checked) or "0"; a list
// (select) hands its id to a text box, followed by a drop-down of option links
// (div > ul > li > a[index][value], the chosen one of class "selected"); the select keeps the id
// "select_" + its former id. List-only selects get a read-only box; a select of class "combo"
// (the COM-port field) keeps an editable box. Text fields sit in a "jNiceInputWrapper".
'use strict';

var NiceForms = (function () {
  function wrap(el, className, tag) {
    var w = document.createElement(tag || 'span');
    w.className = className;
    el.parentNode.insertBefore(w, el);
    w.appendChild(el);
    return w;
  }

  function checkbox(box) {
    if (box.dataset.nice) { syncCheckbox(box); return; }
    box.dataset.nice = '1';
    var w = wrap(box, 'jNiceCheckbox');
    if (box.disabled) w.classList.add('jNiceCheckboxDisable');
    // Capture: the value and the look are current before any other click listener runs.
    box.addEventListener('click', function () { syncCheckbox(box); }, true);
    box.addEventListener('change', function () { syncCheckbox(box); });
    syncCheckbox(box);
  }

  function input(el) {
    if (el.dataset.nice || el.classList.contains('jNiceSelectBox')) return;
    el.dataset.nice = '1';
    if (el.classList.contains('spin-button')) return; // spinbtn.js wraps these
    wrap(el, 'jNiceInputWrapper' + (el.disabled ? ' jNiceInputWrapperDisable' : ''));
  }

  function linksOf(w) { return Array.prototype.slice.call(w.querySelectorAll('.jNiceSelectList a')); }

  function markSelected(w, link) {
    linksOf(w).forEach(function (a) {
      a.classList.toggle('selected', a === link);
    });
  }

  // A click on an option link chooses it and fires "change" on the hidden select.
  function bindLink(w, a) {
    if (a.dataset.bound) return;
    a.dataset.bound = '1';
    a.addEventListener('click', function (e) {
      e.preventDefault();
      if (w.classList.contains('jNiceSelectWrapperDisable')) return;
      var box = w.querySelector('.jNiceSelectBox');
      var sel = w.querySelector('select');
      markSelected(w, a);
      var value = a.getAttribute('value');
      box.value = sel.classList.contains('combo') ? value : a.textContent;
      if (Array.prototype.some.call(sel.options, function (o) { return o.value === value; })) sel.value = value;
      w.classList.remove('jNiceOpen');
      sel.dispatchEvent(new Event('change', { bubbles: true }));
    });
  }

  function fillList(w, sel) {
    var ul = w.querySelector('.jNiceSelectList ul');
    while (ul.firstChild) ul.removeChild(ul.firstChild);
    Array.prototype.forEach.call(sel.options, function (o, i) {
      var li = document.createElement('li');
      var a = document.createElement('a');
      a.setAttribute('index', String(i));
      a.setAttribute('value', o.value);
      if (o.title) a.setAttribute('title', o.title);
      a.textContent = o.textContent;
      if (o.selected) a.className = 'selected';
      li.appendChild(a);
      ul.appendChild(li);
      bindLink(w, a);
    });
    var box = w.querySelector('.jNiceSelectBox');
    var chosen = sel.options[sel.selectedIndex];
    if (chosen) box.value = sel.classList.contains('combo') ? chosen.value : chosen.textContent;
  }

  function select(sel) {
    if (sel.dataset.nice) {
      var old = sel.closest('.jNiceSelectWrapper');
      if (old) fillList(old, sel);
      return;
    }
    sel.dataset.nice = '1';
    var id = sel.id;
    var combo = sel.classList.contains('combo');
    var w = document.createElement('div');
    w.className = 'jNiceSelectWrapper' + (sel.disabled ? ' jNiceSelectWrapperDisable' : '');
    sel.parentNode.insertBefore(w, sel);
    var text = document.createElement('div');
    text.className = 'jNiceSelectText';
    var box = document.createElement('input');
    box.type = 'text';
    box.className = 'jNiceSelectBox';
    box.autocomplete = 'off';
    box.readOnly = !combo;
    box.disabled = sel.disabled;
    var opener = document.createElement('span');
    opener.className = 'jNiceSelectOpen';
    text.appendChild(box);
    text.appendChild(opener);
    var list = document.createElement('div');
    list.className = 'jNiceSelectList';
    list.appendChild(document.createElement('ul'));
    w.appendChild(text);
    w.appendChild(list);
    w.appendChild(sel);
    if (id) {
      sel.id = 'select_' + id;
      box.id = id;
      var lab = document.querySelector('label[for="' + CSS.escape(id) + '"]');
      if (lab) box.setAttribute('aria-label', lab.textContent);
    }
    fillList(w, sel);
    function toggle(e) {
      e.preventDefault();
      if (w.classList.contains('jNiceSelectWrapperDisable')) return;
      var open = !w.classList.contains('jNiceOpen');
      closeAll();
      w.classList.toggle('jNiceOpen', open);
    }
    opener.addEventListener('click', toggle);
    if (!combo) box.addEventListener('click', toggle);
  }

  function closeAll(except) {
    Array.prototype.forEach.call(document.querySelectorAll('.jNiceSelectWrapper.jNiceOpen'), function (w) {
      if (w !== except) w.classList.remove('jNiceOpen');
    });
  }

  document.addEventListener('click', function (e) {
    var w = e.target.closest ? e.target.closest('.jNiceSelectWrapper') : null;
    closeAll(w);
  });

  // Binds the option links added since the list was styled (the program adds COM-port items).
  function refresh(sel) {
    var w = sel.closest('.jNiceSelectWrapper');
    if (!w) return false;
    linksOf(w).forEach(function (a) { bindLink(w, a); });
    return true;
  }

  function setSelectValue(sel, value) {
    var w = sel.closest('.jNiceSelectWrapper');
    if (!w) { sel.value = value; return true; }
    var link = linksOf(w).filter(function (a) { return a.getAttribute('value') === value; })[0];
    if (!link) return false;
    if (Array.prototype.some.call(sel.options, function (o) { return o.value === value; })) sel.value = value;
    markSelected(w, link);
    var box = w.querySelector('.jNiceSelectBox');
    box.value = sel.classList.contains('combo') ? value : link.textContent;
    return true;
  }

  // Styles every element of a form: check boxes, lists and text fields.
  function style(root) {
    Array.prototype.forEach.call(root.querySelectorAll('select'), select);
    Array.prototype.forEach.call(root.querySelectorAll('input[type="checkbox"]'), checkbox);
    Array.prototype.forEach.call(root.querySelectorAll('input[type="text"], input[type="password"]'), input);
  }

  return { checkbox: checkbox, select: select, input: input, style: style, refresh: refresh,
           setSelectValue: setSelectValue, closeAll: closeAll };
})();
