// The activity-log panel: the program hands it lines in batches; its context menu's commands and
// its close button go back to the program as clicks. The list draws only the rows in sight, so it
// stays quick with as many lines as the program's store keeps. The context menu is a desktop's: the
// right button, Shift+F10 or the menu key open it, the arrows, Home and End walk it, Enter or Space
// chooses, and Escape, Tab or leaving the panel closes it, the focus going back where it was.
(function () {
  'use strict';
  var MAX_LINES = 50000; // the program's store keeps as many
  var ROW = 16;          // height of one row in pixels, as log.css sets it
  var lines = [];
  var selected = -1;
  var widest = 0;        // longest line so far, in characters
  var drawPending = false;
  function $(id) { return document.getElementById(id); }

  // Draws the rows that the list's scroll position shows, and sizes the area to every line.
  function draw() {
    drawPending = false;
    var list = $('log_list');
    var sizer = $('log_sizer');
    sizer.style.height = lines.length * ROW + 'px';
    sizer.style.width = 'calc(' + widest + 'ch + 8px)';
    var first = Math.max(0, Math.floor(list.scrollTop / ROW));
    var last = Math.min(lines.length, first + Math.ceil(list.clientHeight / ROW) + 1);
    var rows = sizer.children;
    var n = Math.max(0, last - first);
    while (rows.length < n) {
      var r = document.createElement('div');
      r.className = 'log-line';
      r.setAttribute('role', 'option');
      sizer.appendChild(r);
    }
    while (rows.length > n) sizer.removeChild(sizer.lastElementChild);
    for (var i = 0; i < n; i++) {
      var row = rows[i];
      var index = first + i;
      row.textContent = lines[index];
      row.dataset.index = String(index);
      row.style.top = index * ROW + 'px';
      row.classList.toggle('log-selected', index === selected);
      row.setAttribute('aria-selected', index === selected ? 'true' : 'false');
    }
  }
  function redraw() {
    if (drawPending) return;
    drawPending = true;
    window.requestAnimationFrame(draw);
  }
  // Scrolls the list so that line `index` is in sight. A list that shows nothing (the panel is
  // closed) has no height to scroll by: the selected line is brought in sight once it has one.
  var revealSelected = false;
  function reveal(index) {
    var list = $('log_list');
    revealSelected = list.clientHeight === 0;
    if (revealSelected) return;
    var top = index * ROW;
    if (top < list.scrollTop) list.scrollTop = top;
    else if (top + ROW > list.scrollTop + list.clientHeight) list.scrollTop = top + ROW - list.clientHeight;
  }
  function select(index) {
    selected = index;
    redraw();
  }

  // lines: a JSON array of texts; follow "true": the last line is selected and scrolled to.
  window.logAppend = function (json, follow) {
    var added = JSON.parse(json);
    for (var i = 0; i < added.length; i++) {
      var text = String(added[i]);
      lines.push(text);
      if (text.length > widest) widest = text.length;
    }
    var excess = lines.length - MAX_LINES;
    if (excess > 0) {
      lines.splice(0, excess);
      selected = selected >= excess ? selected - excess : -1;
    }
    if (follow === 'true' && lines.length > 0) {
      selected = lines.length - 1;
      $('log_sizer').style.height = lines.length * ROW + 'px';
      reveal(selected);
    }
    redraw();
    return lines.length;
  };
  window.logClear = function () {
    lines = [];
    selected = -1;
    widest = 0;
    $('log_list').scrollTop = 0;
    redraw();
    return 0;
  };
  // state: {"follow": bool}
  window.logState = function (json) {
    var state = JSON.parse(json);
    var item = $('log_autoscroll');
    item.classList.toggle('log-checked', !!state.follow);
    item.setAttribute('aria-checked', String(!!state.follow));
    return 'true';
  };
  window.logLines = function () { return JSON.stringify(lines); };

  // ---- the context menu
  var menuFrom = null;  // the element that had the focus when the menu opened
  function menuShown() { return !$('log_menu').classList.contains('log-hidden'); }
  function menuItems() { return Array.prototype.slice.call($('log_menu').querySelectorAll('[role^="menuitem"]')); }
  // Closes the menu; with `refocus`, the focus goes back where the menu was opened from.
  function hideMenu(refocus) {
    if (!menuShown()) return false;
    $('log_menu').classList.add('log-hidden');
    var back = menuFrom;
    menuFrom = null;
    if (refocus && back && back.isConnected) back.focus();
    return true;
  }
  // Opens the menu at (x, y) in the window; `first`: the focus on its first item (opened from the
  // keyboard), else on the menu itself, where the keys work as well.
  function showMenu(x, y, first) {
    var menu = $('log_menu');
    var saveAs = $('log_saveas');
    var none = lines.length === 0;
    saveAs.classList.toggle('log-disabled', none);
    if (none) saveAs.setAttribute('aria-disabled', 'true');
    else saveAs.removeAttribute('aria-disabled');
    if (!menuShown()) menuFrom = document.activeElement && document.activeElement !== document.body ? document.activeElement : $('log_list');
    menu.classList.remove('log-hidden');
    menu.style.left = Math.max(0, Math.min(x, window.innerWidth - menu.offsetWidth - 2)) + 'px';
    menu.style.top = Math.max(0, Math.min(y, window.innerHeight - menu.offsetHeight - 2)) + 'px';
    if (first) menuItems()[0].focus();
    else menu.focus();
  }
  // Where a menu opened from the keyboard shows: under the selected line when it is in sight, else
  // under the top of the focused control.
  function keyMenuPlace() {
    var list = $('log_list');
    var row = list.querySelector('.log-selected');
    var from = document.activeElement === list && row ? row : document.activeElement;
    var box = (from && from !== document.body ? from : list).getBoundingClientRect();
    var listBox = list.getBoundingClientRect();
    return { x: Math.max(box.left, listBox.left) + 16, y: Math.min(box.bottom, listBox.bottom) };
  }
  // A chosen item: disabled ones do nothing; the menu closes and gives the focus back first, so that
  // a dialog the command opens gives it back there in turn, and the program hears the click.
  function choose(item) {
    if (item.getAttribute('aria-disabled') === 'true') return;
    hideMenu(true);
    item.click();
  }
  function keyInMenu(e) {
    var items = menuItems();
    var at = items.indexOf(document.activeElement);
    var to = { ArrowDown: at + 1, ArrowUp: at < 0 ? items.length - 1 : at - 1, Home: 0, End: items.length - 1 }[e.key];
    if (to !== undefined) {
      e.preventDefault();
      items[(to + items.length) % items.length].focus();
    } else if ((e.key === 'Enter' || e.key === ' ') && at >= 0) {
      e.preventDefault();
      choose(items[at]);
    } else if (e.key === 'Tab') {
      hideMenu(true);  // the key then moves on from there
    }
  }

  document.addEventListener('DOMContentLoaded', function () {
    var menu = $('log_menu');
    var list = $('log_list');
    document.addEventListener('contextmenu', function (e) {
      e.preventDefault();
      // The right button's menu shows at the pointer; one the browser raises for a key shows as the
      // keys' own below.
      var byKey = e.button !== 2;
      var at = byKey ? keyMenuPlace() : { x: e.clientX, y: e.clientY };
      showMenu(at.x, at.y, byKey);
    });
    document.addEventListener('keydown', function (e) {
      if (menuShown() && menu.contains(document.activeElement)) {
        keyInMenu(e);
        return;
      }
      if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey)) {
        e.preventDefault();
        var at = keyMenuPlace();
        showMenu(at.x, at.y, true);
      }
    });
    document.addEventListener('click', function (e) {
      if (!menu.contains(e.target)) hideMenu(false);
    });
    menu.addEventListener('click', function (e) {
      var item = e.target.closest('[role^="menuitem"]');
      if (item && e.detail !== 0) hideMenu(true);  // a pointer's choice; the keys' go through choose
    });
    // Left for another page, another panel or the program's dialog, the menu closes.
    window.addEventListener('blur', function () { hideMenu(false); });
    menu.addEventListener('focusout', function (e) {
      if (!menu.contains(e.relatedTarget) && document.hasFocus()) hideMenu(false);
    });
    // Inside the program Escape never reaches the page's handlers: the bridge offers it here.
    if (window.__pvxBridge) window.__pvxBridge.onEscape = function () { return hideMenu(true); };
    list.addEventListener('click', function (e) {
      var row = e.target.closest('.log-line');
      if (row) select(Number(row.dataset.index));
    });
    list.addEventListener('scroll', redraw);
    window.addEventListener('resize', redraw);
    // The panel opened again (or made higher): the rows drawn while it was closed were those of no
    // height; every row that fits is drawn now, the line to follow in sight.
    new ResizeObserver(function () {
      if (list.clientHeight === 0) return;
      if (revealSelected && selected >= 0) reveal(selected);
      draw();
    }).observe(list);
    // The selection moves with the arrow keys, Page Up/Down, Home and End, as in a list box.
    list.addEventListener('keydown', function (e) {
      if (lines.length === 0) return;
      var page = Math.max(1, Math.floor(list.clientHeight / ROW) - 1);
      var to = { ArrowUp: selected - 1, ArrowDown: selected + 1, PageUp: selected - page, PageDown: selected + page,
        Home: 0, End: lines.length - 1 }[e.key];
      if (to === undefined) return;
      e.preventDefault();
      if (selected < 0) to = e.key === 'Home' || e.key === 'ArrowDown' || e.key === 'PageDown' ? 0 : lines.length - 1;
      to = Math.max(0, Math.min(lines.length - 1, to));
      select(to);
      reveal(to);
    });
    redraw();
  });
})();
