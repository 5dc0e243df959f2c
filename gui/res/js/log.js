// The activity-log panel: the program hands it lines in batches; its context menu's commands and
// its close button go back to the program as clicks.
(function () {
  'use strict';
  var MAX_LINES = 50000; // the program's store keeps as many
  function $(id) { return document.getElementById(id); }

  function select(row) {
    var old = $('log_list').querySelector('.log-selected');
    if (old) old.classList.remove('log-selected');
    if (row) row.classList.add('log-selected');
  }

  // lines: a JSON array of texts; follow "true": the last line is selected and scrolled to.
  window.logAppend = function (json, follow) {
    var lines = JSON.parse(json);
    var list = $('log_list');
    var part = document.createDocumentFragment();
    lines.forEach(function (text) {
      var row = document.createElement('div');
      row.className = 'log-line';
      row.textContent = text;
      part.appendChild(row);
    });
    list.appendChild(part);
    while (list.childElementCount > MAX_LINES) list.removeChild(list.firstElementChild);
    if (follow === 'true' && list.lastElementChild) {
      select(list.lastElementChild);
      list.scrollTop = list.scrollHeight;
    }
    return list.childElementCount;
  };
  window.logClear = function () { $('log_list').textContent = ''; return 0; };
  // state: {"follow": bool}
  window.logState = function (json) {
    var state = JSON.parse(json);
    $('log_autoscroll').classList.toggle('log-checked', !!state.follow);
    return 'true';
  };
  window.logLines = function () {
    return JSON.stringify(Array.prototype.map.call($('log_list').children, function (r) { return r.textContent; }));
  };

  function hideMenu() { $('log_menu').classList.add('log-hidden'); }

  document.addEventListener('DOMContentLoaded', function () {
    var menu = $('log_menu');
    document.addEventListener('contextmenu', function (e) {
      e.preventDefault();
      $('log_saveas').classList.toggle('log-disabled', $('log_list').childElementCount === 0);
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
    $('log_list').addEventListener('click', function (e) {
      var row = e.target.closest('.log-line');
      if (row) select(row);
    });
  });
})();
