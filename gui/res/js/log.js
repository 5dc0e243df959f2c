// The activity-log panel: the program hands it lines in batches; its context menu's commands and
// its close button go back to the program as clicks. The list draws only the rows in sight, so it
// stays quick with as many lines as the program's store keeps.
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
  // Scrolls the list so that line `index` is in sight.
  function reveal(index) {
    var list = $('log_list');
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
    $('log_autoscroll').classList.toggle('log-checked', !!state.follow);
    return 'true';
  };
  window.logLines = function () { return JSON.stringify(lines); };

  function hideMenu() { $('log_menu').classList.add('log-hidden'); }

  document.addEventListener('DOMContentLoaded', function () {
    var menu = $('log_menu');
    var list = $('log_list');
    document.addEventListener('contextmenu', function (e) {
      e.preventDefault();
      $('log_saveas').classList.toggle('log-disabled', lines.length === 0);
      menu.classList.remove('log-hidden');
      var x = Math.min(e.clientX, window.innerWidth - menu.offsetWidth - 2);
      var y = Math.min(e.clientY, window.innerHeight - menu.offsetHeight - 2);
      menu.style.left = Math.max(0, x) + 'px';
      menu.style.top = Math.max(0, y) + 'px';
    });
    document.addEventListener('click', function (e) {
      if (!menu.contains(e.target)) hideMenu();
    });
    menu.addEventListener('click', function () { hideMenu(); });
    list.addEventListener('click', function (e) {
      var row = e.target.closest('.log-line');
      if (row) select(Number(row.dataset.index));
    });
    list.addEventListener('scroll', redraw);
    window.addEventListener('resize', redraw);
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
