// The shell window's own functions, called by the program: page frames, splash, message boxes,
// the file dialog and the toolbar. Answers go back to the program as "answer" events.
(function () {
  'use strict';
  var MB = { ok: [1], okcancel: [1, 2], yesno: [6, 7], yesnocancel: [6, 7, 2] };
  var BUTTON = { 1: 'shell_btn_ok', 2: 'shell_btn_cancel', 6: 'shell_btn_yes', 7: 'shell_btn_no' };
  var ICON = { information: 'Information', warning: 'Warning', error: 'Error', question: 'Question' };
  var open = null; // { kind, token, buttons }

  function $(id) { return document.getElementById(id); }
  function answer(token, value) {
    open = null;
    $('shell_modal').classList.add('shell-hidden');
    $('shell_msgbox').classList.add('shell-hidden');
    $('shell_filedlg').classList.add('shell-hidden');
    $('shell_about').classList.add('shell-hidden');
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
  // The splash covers the window until the program hides it; meanwhile the toolbar and the pages
  // take no clicks, focus or keys.
  window.shellSplash = function (on) {
    var shown = on === 'true';
    $('shell_splash').classList.toggle('shell-hidden', !shown);
    $('shell_toolbar').inert = shown;
    $('shell_pages').inert = shown;
    if (!shown) reportSize();
    return 'true';
  };
  // icon: "information", "warning", "error", "question", or "none" (also when absent or unknown).
  window.shellMessageBox = function (token, text, caption, buttons, icon) {
    var set = MB[buttons] || MB.ok;
    if (open) return 'false';
    open = { kind: 'msgbox', token: token, buttons: set };
    $('shell_msgbox_caption').textContent = caption;
    $('shell_msgbox_text').textContent = text;
    var picture = $('shell_msgbox_icon');
    var known = Object.prototype.hasOwnProperty.call(ICON, icon);
    picture.className = 'shell-msgbox-icon' + (known ? ' shell-msgbox-' + icon : ' shell-hidden');
    picture.setAttribute('aria-label', known ? ICON[icon] : '');
    $('shell_msgbox').setAttribute('role', icon === 'error' || icon === 'warning' ? 'alertdialog' : 'dialog');
    Object.keys(BUTTON).forEach(function (v) {
      $(BUTTON[v]).classList.toggle('shell-hidden', set.indexOf(Number(v)) < 0);
    });
    $('shell_modal').classList.remove('shell-hidden');
    $('shell_msgbox').classList.remove('shell-hidden');
    $(BUTTON[set[0]]).focus();
    return 'true';
  };
  // The file dialog: the folder list the program fills on request ("browse:TOKEN" answers with the
  // folder), the file types of the program's filter, and the typed name. mode "open" or "save";
  // filters: JSON [{label, patterns}] ("" or [] offers every file).
  var fileDlg = { folder: '', entries: [], filters: [] };
  function folderOf(p) { return p.replace(/[^/]*$/, ''); }
  function browse(folder) {
    fileDlg.folder = folder;
    fileDlg.entries = [];
    $('shell_filedlg_folder').textContent = folder;
    showEntries();
    if (open && open.kind === 'file') window.__pvxBridge.answer('browse:' + open.token, folder);
  }
  function patternTest(p) {
    if (p === '*' || p === '*.*') return function () { return true; };
    var re = new RegExp('^' + p.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.') + '$', 'i');
    return function (name) { return re.test(name); };
  }
  function showEntries() {
    var list = $('shell_filedlg_list');
    var chosen = fileDlg.filters[Number($('shell_filedlg_filter').value)] || { patterns: ['*'] };
    var tests = chosen.patterns.map(patternTest);
    var rows = fileDlg.folder !== '/' && fileDlg.folder !== '' ? [{ name: '..', dir: true }] : [];
    fileDlg.entries.forEach(function (e) {
      if (e.dir || tests.some(function (t) { return t(e.name); })) rows.push(e);
    });
    list.textContent = '';
    rows.forEach(function (entry) {
      var li = document.createElement('li');
      li.textContent = entry.dir ? entry.name + '/' : entry.name;
      li.dataset.name = entry.name;
      li.dataset.dir = entry.dir ? '1' : '0';
      li.className = entry.dir ? 'shell-file-dir' : 'shell-file';
      list.appendChild(li);
    });
  }
  window.shellFileDialog = function (token, title, mode, path, filters) {
    if (open) return 'false';
    open = { kind: 'file', token: token };
    try { fileDlg.filters = JSON.parse(filters || '[]'); } catch (e) { fileDlg.filters = []; }
    if (!Array.isArray(fileDlg.filters) || !fileDlg.filters.length) fileDlg.filters = [{ label: 'All files', patterns: ['*'] }];
    var select = $('shell_filedlg_filter');
    select.textContent = '';
    fileDlg.filters.forEach(function (f, i) {
      var o = document.createElement('option');
      o.value = String(i);
      o.textContent = f.label;
      select.appendChild(o);
    });
    $('shell_filedlg_caption').textContent = title;
    $('shell_filedlg_ok').textContent = mode === 'save' ? 'Save' : 'Open';
    $('shell_filedlg_path').value = path;
    $('shell_modal').classList.remove('shell-hidden');
    $('shell_filedlg').classList.remove('shell-hidden');
    $('shell_filedlg_path').focus();
    if (path.charAt(0) === '/') browse(folderOf(path));
    return 'true';
  };
  // Fills the file dialog's list with the entries of the folder last asked for (JSON [{name, dir}]).
  window.shellFileList = function (json) {
    var entries;
    try { entries = JSON.parse(json); } catch (e) { return 'false'; }
    if (!Array.isArray(entries)) return 'false';
    fileDlg.entries = entries;
    showEntries();
    return 'true';
  };
  window.shellFileDialogPath = function () { return $('shell_filedlg_path').value; };
  // The toolbar: a JSON array of {id, text, disabled, title, menu, split} or {sep: true} or
  // {spacer: true} (pushes what follows to the right end). A menu is a list of {id, text, disabled,
  // checked}; it opens from the button (or from its arrow when split). Every button and menu item
  // click is a plain click event with its id.
  function closeMenus() {
    var open = document.querySelectorAll('.shell-menu');
    for (var i = 0; i < open.length; i++) open[i].classList.add('shell-hidden');
  }
  function toolButton(item, cls) {
    var b = document.createElement('button');
    b.type = 'button';
    b.id = item.id;
    b.className = cls;
    b.textContent = item.text || '';
    if (item.title) b.title = item.title;
    b.disabled = !!item.disabled;
    return b;
  }
  window.shellToolbar = function (json) {
    var bar = $('shell_toolbar');
    var items = [];
    try { items = JSON.parse(json); } catch (e) { return 'false'; }
    bar.textContent = '';
    items.forEach(function (item) {
      if (item.sep || item.spacer) {
        var s = document.createElement('span');
        s.className = item.spacer ? 'shell-spacer' : 'shell-sep';
        bar.appendChild(s);
        return;
      }
      var b = toolButton(item, item.icon ? 'shell-tool shell-icon-' + item.icon : 'shell-tool');
      if (!item.menu) { bar.appendChild(b); return; }
      var group = document.createElement('span');
      group.className = 'shell-tool-group';
      var menu = document.createElement('div');
      menu.id = item.id + '_menu';
      menu.className = 'shell-menu shell-hidden';
      item.menu.forEach(function (entry) {
        var m = toolButton(entry, entry.checked ? 'shell-menu-item shell-checked' : 'shell-menu-item');
        m.addEventListener('click', closeMenus);
        menu.appendChild(m);
      });
      var opener = b;
      group.appendChild(b);
      if (item.split) {
        opener = toolButton({ id: item.id + '_arrow', text: '\u25BE', disabled: item.disabled }, 'shell-tool shell-arrow');
        group.appendChild(opener);
      } else {
        b.textContent = (item.text || '') + ' \u25BE';
        b.disabled = false;
      }
      opener.addEventListener('click', function (e) {
        e.stopPropagation();
        var hidden = menu.classList.contains('shell-hidden');
        closeMenus();
        if (hidden) menu.classList.remove('shell-hidden');
      });
      group.appendChild(menu);
      bar.appendChild(group);
    });
    return 'true';
  };
  // Places the page frames: a JSON array of {key, x, y, w, h, z, visible}.
  window.shellLayout = function (json) {
    var frames = [];
    try { frames = JSON.parse(json); } catch (e) { return 'false'; }
    frames.forEach(function (f) {
      var el = $('frame-' + f.key);
      if (!el) return;
      el.style.left = f.x + 'px';
      el.style.top = f.y + 'px';
      el.style.width = Math.max(0, f.w) + 'px';
      el.style.height = Math.max(0, f.h) + 'px';
      el.style.zIndex = String(f.z);
      el.classList.toggle('shell-hidden', !f.visible);
      el.classList.add('shell-placed');
    });
    // A frame that a higher one covers wholly shows nothing; it is hidden, so that neither the mouse
    // nor the wheel can reach it through the frame above.
    var shown = frames.filter(function (f) { return f.visible && $('frame-' + f.key); });
    shown.forEach(function (f) {
      var covered = shown.some(function (g) {
        return g !== f && g.z > f.z && g.x <= f.x && g.y <= f.y && g.x + g.w >= f.x + f.w && g.y + g.h >= f.y + f.h;
      });
      $('frame-' + f.key).classList.toggle('shell-covered', covered);
    });
    return 'true';
  };
  // Brings the window forward when another start of the program asked for it.
  window.shellFocus = function () {
    window.focus();
    return 'true';
  };
  // The window caption and the version line of the splash and the about box.
  window.shellCaption = function (caption, versionLine) {
    document.title = caption;
    $('shell_version').textContent = versionLine;
    $('shell_about_version').textContent = versionLine;
    return 'true';
  };
  // The about box: closed by a click anywhere on it or Enter; answers its token with 1.
  window.shellAbout = function (token, versionLine) {
    if (open) return 'false';
    open = { kind: 'about', token: token };
    $('shell_about_version').textContent = versionLine;
    $('shell_modal').classList.remove('shell-hidden');
    $('shell_about').classList.remove('shell-hidden');
    $('shell_about').focus();
    return 'true';
  };
  // Escape closes the open dialog: a message box as its Cancel, else its No, else its OK; the file
  // dialog as Cancel; the about box. Returns whether a dialog took the key.
  function escapeDialog() {
    if (!open) return false;
    if (open.kind === 'msgbox') {
      var set = open.buttons;
      answer(open.token, set.indexOf(2) >= 0 ? 2 : set.indexOf(7) >= 0 ? 7 : set[0]);
    } else if (open.kind === 'file') {
      answer(open.token, '');
    } else {
      answer(open.token, 1);
    }
    return true;
  }

  function reportSize() {
    var area = $('shell_pages');
    if (window.__pvxBridge && area) window.__pvxBridge.answer('layout:size', area.clientWidth + ',' + area.clientHeight);
  }

  if (window.__pvxBridge) window.__pvxBridge.onEscape = escapeDialog;

  document.addEventListener('DOMContentLoaded', function () {
    $('shell_toolbar').inert = true;
    $('shell_pages').inert = true;
    $('shell_about').addEventListener('click', function () { if (open && open.kind === 'about') answer(open.token, 1); });
    document.addEventListener('click', closeMenus);
    window.addEventListener('resize', reportSize);
    // The page area also changes without the window: the toolbar wraps to a second row when its
    // captions change, the log panel opens or is resized. The program lays the frames out anew.
    if (window.ResizeObserver) {
      var last = '';
      new ResizeObserver(function () {
        var area = $('shell_pages');
        var size = area.clientWidth + ',' + area.clientHeight;
        if (size !== last) { last = size; reportSize(); }
      }).observe($('shell_pages'));
    }
    window.addEventListener('load', reportSize);
    ['keydown', 'keypress', 'keyup'].forEach(function (type) {
      document.addEventListener(type, function (e) {
        if (!$('shell_splash').classList.contains('shell-hidden')) { e.preventDefault(); e.stopImmediatePropagation(); }
      }, true);
    });
    Object.keys(BUTTON).forEach(function (v) {
      $(BUTTON[v]).addEventListener('click', function () { if (open && open.kind === 'msgbox') answer(open.token, Number(v)); });
    });
    // A typed folder (ending in '/') is opened, not chosen.
    $('shell_filedlg').addEventListener('submit', function (e) {
      e.preventDefault();
      if (!open || open.kind !== 'file') return;
      var typed = $('shell_filedlg_path').value;
      if (typed.charAt(0) === '/' && typed.charAt(typed.length - 1) === '/') browse(typed);
      else answer(open.token, typed);
    });
    $('shell_filedlg_cancel').addEventListener('click', function () { if (open && open.kind === 'file') answer(open.token, ''); });
    $('shell_filedlg_filter').addEventListener('change', showEntries);
    // A folder opens (".." its parent), keeping the typed file name; a file is chosen by name, and
    // a double click on it answers.
    $('shell_filedlg_list').addEventListener('click', function (e) {
      var li = e.target.closest('li');
      if (!li || !open || open.kind !== 'file') return;
      var input = $('shell_filedlg_path');
      var typedName = input.value.slice(folderOf(input.value).length);
      if (li.dataset.dir === '1') {
        var next = li.dataset.name === '..' ? folderOf(fileDlg.folder.slice(0, -1)) : fileDlg.folder + li.dataset.name + '/';
        input.value = next + typedName;
        browse(next);
      } else {
        input.value = fileDlg.folder + li.dataset.name;
      }
    });
    $('shell_filedlg_list').addEventListener('dblclick', function (e) {
      var li = e.target.closest('li');
      if (li && li.dataset.dir === '0' && open && open.kind === 'file') answer(open.token, fileDlg.folder + li.dataset.name);
    });
    document.addEventListener('keydown', function (e) {
      if (!open) return;
      if (e.key === 'Enter' && open.kind === 'about') { e.preventDefault(); answer(open.token, 1); return; }
      if (e.key === 'Enter' && open.kind === 'msgbox' && document.activeElement && document.activeElement.dataset.answer) {
        e.preventDefault();
        answer(open.token, Number(document.activeElement.dataset.answer));
      }
    });
  });
})();
