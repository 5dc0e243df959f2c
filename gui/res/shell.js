// The shell window's own functions, called by the program: page frames, splash, message boxes,
// the file dialog and the toolbar. Answers go back to the program as "answer" events.
(function () {
  'use strict';
  var MB = { ok: [1], okcancel: [1, 2], yesno: [6, 7], yesnocancel: [6, 7, 2] };
  var BUTTON = { 1: 'shell_btn_ok', 2: 'shell_btn_cancel', 6: 'shell_btn_yes', 7: 'shell_btn_no' };
  var open = null; // { kind, token }

  function $(id) { return document.getElementById(id); }
  function answer(token, value) {
    open = null;
    $('shell_modal').classList.add('shell-hidden');
    $('shell_msgbox').classList.add('shell-hidden');
    $('shell_filedlg').classList.add('shell-hidden');
    window.__pvxBridge.answer(token, value);
  }

  window.shellAddPage = function (key, url) {
    var id = 'frame-' + key;
    if ($(id)) return 'false';
    var f = document.createElement('iframe');
    f.id = id;
    f.name = key;
    f.className = 'shell-hidden';
    f.src = url;
    $('shell_pages').appendChild(f);
    return 'true';
  };
  window.shellShowPage = function (key) {
    var target = $('frame-' + key);
    if (!target) return 'false';
    var frames = $('shell_pages').children;
    for (var i = 0; i < frames.length; i++) frames[i].classList.toggle('shell-hidden', frames[i] !== target);
    return 'true';
  };
  window.shellSplash = function (on) { $('shell_splash').classList.toggle('shell-hidden', on !== 'true'); };
  window.shellMessageBox = function (token, text, caption, buttons) {
    var set = MB[buttons] || MB.ok;
    if (open) return 'false';
    open = { kind: 'msgbox', token: token };
    $('shell_msgbox_caption').textContent = caption;
    $('shell_msgbox_text').textContent = text;
    Object.keys(BUTTON).forEach(function (v) {
      $(BUTTON[v]).classList.toggle('shell-hidden', set.indexOf(Number(v)) < 0);
    });
    $('shell_modal').classList.remove('shell-hidden');
    $('shell_msgbox').classList.remove('shell-hidden');
    $(BUTTON[set[0]]).focus();
    return 'true';
  };
  // mode "open" or "save"; entries: the program's listing as JSON [{name, dir}] (may be "").
  window.shellFileDialog = function (token, title, mode, path) {
    if (open) return 'false';
    open = { kind: 'file', token: token };
    $('shell_filedlg_caption').textContent = title;
    $('shell_filedlg_ok').textContent = mode === 'save' ? 'Save' : 'Open';
    $('shell_filedlg_path').value = path;
    $('shell_filedlg_list').textContent = '';
    $('shell_modal').classList.remove('shell-hidden');
    $('shell_filedlg').classList.remove('shell-hidden');
    $('shell_filedlg_path').focus();
    return 'true';
  };
  // Fills the file dialog's list with the entries of one folder (a JSON array of {name, dir}).
  window.shellFileList = function (json) {
    var list = $('shell_filedlg_list');
    list.textContent = '';
    var entries = [];
    try { entries = JSON.parse(json); } catch (e) { return 'false'; }
    entries.forEach(function (entry) {
      var li = document.createElement('li');
      li.textContent = entry.dir ? entry.name + '/' : entry.name;
      li.dataset.name = entry.name;
      li.dataset.dir = entry.dir ? '1' : '0';
      list.appendChild(li);
    });
    return 'true';
  };
  window.shellFileDialogPath = function () { return $('shell_filedlg_path').value; };
  // The toolbar: a JSON array of {id, text, disabled} or {sep: true}; clicks are plain click events.
  window.shellToolbar = function (json) {
    var bar = $('shell_toolbar');
    var items = [];
    try { items = JSON.parse(json); } catch (e) { return 'false'; }
    bar.textContent = '';
    items.forEach(function (item) {
      if (item.sep) {
        var s = document.createElement('span');
        s.className = 'shell-sep';
        bar.appendChild(s);
        return;
      }
      var b = document.createElement('button');
      b.type = 'button';
      b.id = item.id;
      b.className = 'shell-tool';
      b.textContent = item.text;
      b.disabled = !!item.disabled;
      bar.appendChild(b);
    });
    return 'true';
  };

  document.addEventListener('DOMContentLoaded', function () {
    Object.keys(BUTTON).forEach(function (v) {
      $(BUTTON[v]).addEventListener('click', function () { if (open && open.kind === 'msgbox') answer(open.token, Number(v)); });
    });
    $('shell_filedlg').addEventListener('submit', function (e) {
      e.preventDefault();
      if (open && open.kind === 'file') answer(open.token, $('shell_filedlg_path').value);
    });
    $('shell_filedlg_cancel').addEventListener('click', function () { if (open && open.kind === 'file') answer(open.token, ''); });
    $('shell_filedlg_list').addEventListener('click', function (e) {
      var li = e.target.closest('li');
      if (!li) return;
      var input = $('shell_filedlg_path');
      var base = input.value.replace(/[^/]*$/, '');
      input.value = base + li.dataset.name + (li.dataset.dir === '1' ? '/' : '');
      window.__pvxBridge.answer(open ? 'browse:' + open.token : 'browse', input.value);
    });
    document.addEventListener('keydown', function (e) {
      if (!open) return;
      if (e.key === 'Enter' && open.kind === 'msgbox' && document.activeElement && document.activeElement.dataset.answer) {
        e.preventDefault();
        answer(open.token, Number(document.activeElement.dataset.answer));
      }
    });
  });
})();
