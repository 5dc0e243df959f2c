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

  var unnamed = 0;  // numbers the list boxes of selects without an id

  // The options of a list box as assistive tools read them: each link an option, its list item
  // only a holder.
  function markOptions(ul) {
    Array.prototype.forEach.call(ul.children, function (li) {
      if (li.getAttribute('role') !== 'none') li.setAttribute('role', 'none');
      var a = li.querySelector('a');
      if (a && a.getAttribute('role') !== 'option') a.setAttribute('role', 'option');
    });
  }

  function linksOf(w) { return Array.prototype.slice.call(w.querySelectorAll('.jNiceSelectList a')); }

  function markSelected(w, link) {
    linksOf(w).forEach(function (a) {
      a.classList.toggle('selected', a === link);
      a.setAttribute('aria-selected', a === link ? 'true' : 'false');
    });
  }

  // Opens or closes a list's drop-down (only one is open at a time).
  function setOpen(w, open) {
    closeAll();
    w.classList.toggle('jNiceOpen', open);
    var box = w.querySelector('.jNiceSelectBox');
    if (box) box.setAttribute('aria-expanded', open ? 'true' : 'false');
    linksOf(w).forEach(function (a) { a.classList.remove('jNiceActive'); });
  }

  // The option the keyboard points at in an open list.
  function highlight(w, link) {
    linksOf(w).forEach(function (a) { a.classList.toggle('jNiceActive', a === link); });
    if (link && link.scrollIntoView) link.scrollIntoView({ block: 'nearest' });
  }

  // Keys on a list's box, as on the system's own lists: Up and Down (Home, End) choose the
  // neighbouring option of a closed list, or point at it in an open one; Alt+Down or F4 opens and
  // closes; Enter (and Space on a list that takes no typing) opens the list, or chooses the option
  // pointed at; Tab and Escape close. An editable box (the COM-port field) keeps its typing keys and opens on Down.
  function keyOnBox(w, e) {
    if (w.classList.contains('jNiceSelectWrapperDisable')) return;
    var links = linksOf(w);
    var combo = w.querySelector('select').classList.contains('combo');
    var open = w.classList.contains('jNiceOpen');
    var active = w.querySelector('.jNiceSelectList a.jNiceActive') || w.querySelector('.jNiceSelectList a.selected');
    var at = links.indexOf(active);
    var k = e.key;
    if (k === 'Tab') { if (open) setOpen(w, false); return; }
    if (k === 'Escape' || k === 'Esc') { if (open) { e.preventDefault(); setOpen(w, false); } return; }
    if ((k === 'ArrowDown' && e.altKey) || k === 'F4') {
      e.preventDefault();
      setOpen(w, !open);
      if (!open) highlight(w, active);
      return;
    }
    var to = { ArrowDown: at + 1, ArrowUp: at < 0 ? 0 : at - 1, Home: 0, End: links.length - 1 }[k];
    if (to !== undefined) {
      if (links.length === 0 || (combo && !open && k !== 'ArrowDown')) return;
      e.preventDefault();
      to = Math.max(0, Math.min(links.length - 1, to));
      if (open) { highlight(w, links[to]); return; }
      if (combo) { setOpen(w, true); highlight(w, active || links[0]); return; }
      if (to !== at) links[to].click();
      return;
    }
    if (k === 'Enter' || (k === ' ' && !combo)) {
      if (!open && combo) return;
      e.preventDefault();
      if (!open) { setOpen(w, true); highlight(w, active); return; }
      var pointed = w.querySelector('.jNiceSelectList a.jNiceActive');
      if (pointed) pointed.click();
      else setOpen(w, false);
    }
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
      setOpen(w, false);
      // The choice made with the mouse leaves the focus on the field, as the keyboard's does.
      if (!box.disabled && document.activeElement !== box) box.focus();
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
      a.setAttribute('role', 'option');
      a.setAttribute('aria-selected', o.selected ? 'true' : 'false');
      a.textContent = o.textContent;
      if (o.selected) a.className = 'selected';
      li.setAttribute('role', 'none');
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
    box.setAttribute('role', 'combobox');
    box.setAttribute('aria-haspopup', 'listbox');
    box.setAttribute('aria-expanded', 'false');
    var opener = document.createElement('span');
    opener.className = 'jNiceSelectOpen';
    opener.setAttribute('aria-hidden', 'true');  // the mouse's way in; the box is the control
    text.appendChild(box);
    text.appendChild(opener);
    var list = document.createElement('div');
    list.className = 'jNiceSelectList';
    var options = document.createElement('ul');
    options.setAttribute('role', 'listbox');
    options.id = 'dropdown_' + (id || String(++unnamed));
    list.appendChild(options);
    box.setAttribute('aria-controls', options.id);
    w.appendChild(text);
    w.appendChild(list);
    w.appendChild(sel);
    if (id) {
      sel.id = 'select_' + id;
      box.id = id;
      var lab = document.querySelector('label[for="' + CSS.escape(id) + '"]');
      if (lab) box.setAttribute('aria-label', lab.textContent);
    }
    // A list without a label of its own names itself on the select; the box takes that name over.
    ['aria-label', 'aria-labelledby'].forEach(function (name) {
      if (sel.hasAttribute(name)) box.setAttribute(name, sel.getAttribute(name));
    });
    // The drop-down is called what its box is called.
    ['aria-label', 'aria-labelledby'].forEach(function (name) {
      if (box.hasAttribute(name)) options.setAttribute(name, box.getAttribute(name));
    });
    // Items the program adds to the list (the COM ports) are options of the list box too: their
    // list items are no list items of their own for assistive tools.
    new MutationObserver(function () { markOptions(options); }).observe(options, { childList: true });
    // The select only keeps the value: neither Tab nor assistive tools stop at it.
    sel.tabIndex = -1;
    sel.setAttribute('aria-hidden', 'true');
    fillList(w, sel);
    function toggle(e) {
      e.preventDefault();
      if (w.classList.contains('jNiceSelectWrapperDisable')) return;
      setOpen(w, !w.classList.contains('jNiceOpen'));
    }
    opener.addEventListener('click', toggle);
    if (!combo) box.addEventListener('click', toggle);
    box.addEventListener('keydown', function (e) { keyOnBox(w, e); });
  }

  function closeAll(except) {
    Array.prototype.forEach.call(document.querySelectorAll('.jNiceSelectWrapper.jNiceOpen'), function (w) {
      if (w === except) return;
      w.classList.remove('jNiceOpen');
      var box = w.querySelector('.jNiceSelectBox');
      if (box) box.setAttribute('aria-expanded', 'false');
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
    linksOf(w).forEach(function (a) {
      bindLink(w, a);
      a.setAttribute('role', 'option');
      a.setAttribute('aria-selected', a.classList.contains('selected') ? 'true' : 'false');
    });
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
