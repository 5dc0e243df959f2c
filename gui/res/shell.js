// The shell window's own functions, called by the program: page frames, splash, message boxes,
// the file dialog and the toolbar. Answers go back to the program as "answer" events.
(function () {
  'use strict';
  var MB = { ok: [1], okcancel: [1, 2], yesno: [6, 7], yesnocancel: [6, 7, 2] };
  var BUTTON = { 1: 'shell_btn_ok', 2: 'shell_btn_cancel', 6: 'shell_btn_yes', 7: 'shell_btn_no' };
  var ICON = { information: 'Information', warning: 'Warning', error: 'Error', question: 'Question' };
  var open = null; // { kind, token, buttons, back }
  // What assistive tools call each page frame (by its key); another key is called by itself.
  var FRAME_TITLE = { welcome: 'Welcome', chooser: 'New connection', list: 'Connections',
    client: 'Client connection', server: 'Server connection', udp: 'UDP connection',
    mirror: 'Mirror connection', incoming: 'Incoming requests', info: 'Connection information' };

  function $(id) { return document.getElementById(id); }
  function answer(token, value) {
    var back = open && open.back;
    open = null;
    markHolding();
    $('shell_modal').classList.add('shell-hidden');
    $('shell_msgbox').classList.add('shell-hidden');
    $('shell_filedlg').classList.add('shell-hidden');
    $('shell_about').classList.add('shell-hidden');
    setModal(false);
    giveFocusBack(back);
    // The keys typed after the answer wait until the program has followed it (it may put the
    // focus in a field, open another page or dialog).
    var bridge = window.__pvxBridge;
    var hold = typeof bridge.holdForCommand === 'function' ? bridge.holdForCommand() : 0;
    if (hold) armHoldTimer();
    bridge.answer(token, value, hold);
  }

  // The focus goes back to the control that opened a dialog when it still shows; else to the first
  // control of the page it was in, when that page still shows, else of the page on screen. Never
  // to nothing: the next Tab would start again from the window's first control.
  function giveFocusBack(back) {
    if (back && back.isConnected && back.ownerDocument.defaultView && tabbable(back)) {
      back.ownerDocument.defaultView.focus();
      back.focus();
      return;
    }
    var frames = shownFrames();
    var own = back && back.ownerDocument !== document && frames.filter(function (f) {
      try { return f.contentDocument === back.ownerDocument; } catch (e) { return false; }
    })[0];
    if (own) { focusPage(own); return; }
    frames.sort(function (a, b) { return b.getBoundingClientRect().width - a.getBoundingClientRect().width; });
    if (frames.length) focusPage(frames[0]);
  }

  // The element that has the focus, looked for inside the page frames too.
  function focusedElement() {
    var el = document.activeElement;
    try {
      while (el && el.tagName === 'IFRAME' && el.contentDocument && el.contentDocument.activeElement) el = el.contentDocument.activeElement;
    } catch (e) { /* a frame of another origin */ }
    return el;
  }

  // While a dialog is open nothing behind it takes the mouse, the focus or keys; the splash, when
  // it shows, keeps the toolbar and the pages shut as well.
  function setModal(on) {
    var splash = !$('shell_splash').classList.contains('shell-hidden');
    $('shell_toolbar').inert = on || splash;
    $('shell_pages').inert = on || splash;
    var log = $('shell_log');
    if (log) log.inert = on;
  }

  // The control a dialog opened from: the focused one, or the button of the toolbar menu whose item
  // was chosen (the menu closes with the choice).
  function opener() {
    var el = focusedElement();
    var menu = el && el.closest ? el.closest('.shell-menu') : null;
    return menu && $(menu.dataset.opener) ? $(menu.dataset.opener) : el;
  }

  // Opens the dialog `id` of kind `kind` (token answered later), remembering where the focus was.
  function openDialog(kind, token, id, extra) {
    open = { kind: kind, token: token, back: opener() };
    Object.keys(extra || {}).forEach(function (k) { open[k] = extra[k]; });
    setModal(true);
    $('shell_modal').classList.remove('shell-hidden');
    $(id).classList.remove('shell-hidden');
    markHolding();
  }
  // A dialog the program opened while keys were held gets them once it has put its focus.
  function dialogShown() { setTimeout(function () { giveKeys(false); }, 0); }

  // The controls of the open dialog that Tab goes through, in order.
  function dialogStops() {
    var box = document.querySelector('.shell-dialog:not(.shell-hidden)');
    if (!box) return [];
    var all = box.querySelectorAll('button, input, select, [tabindex]');
    return Array.prototype.filter.call(all, function (el) {
      return el.tabIndex >= 0 && !el.disabled && el.offsetParent !== null;
    });
  }

  window.shellAddPage = function (key, url) {
    var id = 'frame-' + key;
    if ($(id)) return 'false';
    var f = document.createElement('iframe');
    f.id = id;
    f.name = key;
    f.className = 'shell-hidden';
    f.title = FRAME_TITLE[key] || key;
    f.src = url;
    $('shell_pages').appendChild(f);
    return 'true';
  };
  window.shellShowPage = function (key) {
    var target = $('frame-' + key);
    if (!target) return 'false';
    var wasShown = shownFrames();
    var frames = $('shell_pages').children;
    for (var i = 0; i < frames.length; i++) frames[i].classList.toggle('shell-hidden', frames[i] !== target);
    focusNewPage(wasShown);
    return 'true';
  };

  function shownFrames() {
    return Array.prototype.filter.call($('shell_pages').children, function (f) {
      return !f.classList.contains('shell-hidden') && !f.classList.contains('shell-covered');
    });
  }
  // A control that Tab stops at and that can be seen.
  function tabbable(el) {
    return el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0 &&
      el.ownerDocument.defaultView.getComputedStyle(el).visibility === 'visible' && !el.closest('[aria-hidden="true"], [inert]');
  }
  // Puts the focus on a page frame's first control: the one the page marks (data-focus-first), else
  // the first field of its form, else the first control it has.
  function focusPage(frameEl) {
    var doc;
    try { doc = frameEl.contentDocument; } catch (e) { return; }
    if (!doc || !doc.body) return;
    var pick = function (selector) { return Array.prototype.filter.call(doc.querySelectorAll(selector), tabbable)[0]; };
    var first = pick('[data-focus-first]') || pick('form input, form select, form [tabindex]') ||
      pick('a[href], button, input, select, textarea, [tabindex]');
    frameEl.contentWindow.focus();
    if (!first) return;
    first.focus();
    // As Tab into a text field, the focus selects its text: what is typed replaces it.
    if (typeof first.select === 'function' && /^(text|search|password|number|email|url|tel)$/.test(first.type)) first.select();
  }
  // After the program changed which pages show: the widest page that was not shown before gets the
  // focus (an editor opened beside the list, the chooser), unless a dialog holds it, or a control
  // that opens and closes a part of its own page (a list item's expand arrow) has it and its page
  // stays on screen: the page shown beside it does not take the focus from it.
  function focusNewPage(wasShown) {
    if (focusStays()) return;
    var fresh = shownFrames().filter(function (f) { return wasShown.indexOf(f) < 0; });
    // The page the program opened is being written: it takes the focus when it is done, and no
    // page shown beside it takes it meanwhile.
    if (fresh.some(isBusy)) return;
    fresh.sort(function (a, b) { return b.getBoundingClientRect().width - a.getBoundingClientRect().width; });
    if (fresh.length) focusPage(fresh[0]);
  }
  // Whether the focus stays where it is when the program shows other pages: a dialog or the splash
  // holds it, or a control that opens and closes a part of its own page has it and its page stays.
  function focusStays() {
    if (open || !$('shell_splash').classList.contains('shell-hidden')) return true;
    var active = focusedElement();
    return !!(active && active.ownerDocument !== document && active.hasAttribute('aria-expanded') &&
      shownFrames().some(function (f) { return f.contentDocument === active.ownerDocument; }));
  }
  // A page the program is still filling in (shellLayout's `busy`) is marked busy and takes no focus
  // until shellPageReady: what the user types there is never overwritten by the page's refresh.
  var heldShown = null;  // the frames shown before the layout that held the focus
  function isBusy(frameEl) { return frameEl.getAttribute('aria-busy') === 'true'; }
  window.shellPageReady = function (key) {
    var done = $('frame-' + key);
    if (done) done.removeAttribute('aria-busy');
    if (heldShown === null || shownFrames().some(isBusy)) return 'true';
    var was = heldShown;
    heldShown = null;
    // A control of a new page that the user clicked meanwhile keeps the focus.
    var active = focusedElement();
    var clicked = active && active.ownerDocument !== document && active !== active.ownerDocument.body &&
      shownFrames().some(function (f) { return f.contentDocument === active.ownerDocument && was.indexOf(f) < 0; });
    if (!clicked) focusNewPage(was);
    keysFree('page');
    return 'true';
  };

  // ---- keys typed while the program works on what the user asked (see bridge.js)
  // Held from a command of the user (a command link, a page's button, a toolbar button, Enter in an
  // editor's field, the answer to a message box) until the program says it has followed it
  // (shellKeysFree), and from the showing of a page the program fills in until it is written
  // (shellPageReady): then they go, in order, to the control that has the focus, as a desktop gives
  // keys typed while a dialog opens to that dialog. A dialog the program opens meanwhile gets them
  // at once, up to the key that answers it; the rest wait again until the program has followed
  // that answer. No key waits longer than HOLD_MS in a row.
  var HOLD_MS = 10000;
  var held = { reasons: {}, keys: [], down: {}, next: 1, timer: null, pending: {} };
  function holding() { return Object.keys(held.reasons).length > 0; }
  // Whether held keys may go now: nothing holds them, or a dialog is open to take them.
  function flowing() { return !holding() || !!open; }
  function splashShown() { return !$('shell_splash').classList.contains('shell-hidden'); }
  // While keys are held, or a command of the user has not been answered yet, the page area is
  // marked busy (and the pointer shows it): the program is working on what was asked.
  // The pointer shows the wait once it lasts WAIT_SHOWN_MS, so that a quick command does not
  // make it flicker; a command the program never answers stops counting after PENDING_MS.
  var WAIT_SHOWN_MS = 250;
  var PENDING_MS = 60000;
  var waitShown = { timer: null, on: false };
  function showWait(on) {
    waitShown.on = on;
    document.documentElement.classList.toggle('shell-waiting', on);
    Array.prototype.forEach.call($('shell_pages').children, function (f) {
      try { f.contentDocument.documentElement.style.cursor = on ? 'progress' : ''; } catch (e) { /* not loaded */ }
    });
  }
  function markHolding() {
    // A dialog open waits for the user, not the program: the window is not busy meanwhile.
    var busy = !open && (holding() || Object.keys(held.pending).length > 0);
    if (busy) $('shell_pages').setAttribute('aria-busy', 'true');
    else $('shell_pages').removeAttribute('aria-busy');
    if (!busy) {
      if (waitShown.timer !== null) clearTimeout(waitShown.timer);
      waitShown.timer = null;
      if (waitShown.on) showWait(false);
    } else if (!waitShown.on && waitShown.timer === null) {
      waitShown.timer = setTimeout(function () { waitShown.timer = null; showWait(true); }, WAIT_SHOWN_MS);
    }
  }
  function armHoldTimer() {
    if (held.timer !== null) clearTimeout(held.timer);
    held.timer = setTimeout(function () { held.timer = null; giveKeys(true); }, HOLD_MS);
  }
  function holdKeys(reason) {
    held.reasons[reason] = true;
    markHolding();
    if (held.timer === null) armHoldTimer();
  }
  function keysFree(reason) {
    if (reason.indexOf('command ') === 0) delete held.pending[reason];
    if (!Object.prototype.hasOwnProperty.call(held.reasons, reason)) { markHolding(); return; }
    delete held.reasons[reason];
    if (!holding()) giveKeys(true);
    else markHolding();
  }
  // Gives the keys held to the control that has the focus now, while they may go; with `all`
  // every hold ends first.
  function giveKeys(all) {
    if (all) {
      held.reasons = {};
      if (held.timer !== null) clearTimeout(held.timer);
      held.timer = null;
    }
    markHolding();
    // A key that gives a command (Enter on a link) or answers a dialog holds the keys after it again.
    while (held.keys.length && flowing()) {
      var k = held.keys.shift();
      var el = focusedElement();
      var doc = el ? el.ownerDocument : document;
      var its = doc.defaultView && doc.defaultView.__pvxBridge;
      if (its && typeof its.replayKey === 'function') its.replayKey(k);
    }
    if (!holding() && held.timer !== null) {
      clearTimeout(held.timer);
      held.timer = null;
    }
  }
  var bridge = window.__pvxBridge;
  if (bridge) {
    // Whether the key event `e`, typed in any document of the window, is held: a key pressed
    // while holding (or while keys held before it still wait), and the rest of the presses of a
    // key held (its character, its release).
    bridge.holdKey = function (e) {
      var code = e.code || e.key;
      if (e.type === 'keyup') {
        if (!held.down[code]) return false;
        delete held.down[code];
        return true;
      }
      if (e.type === 'keypress') return held.down[code] === true;
      // Behind the splash keys reach nothing, later neither.
      if (splashShown() || (flowing() && !held.keys.length)) return false;
      // A paste goes through to the browser, which hands its text to holdPaste.
      if (isPaste(e)) return false;
      held.down[code] = true;
      held.keys.push({ key: e.key, code: e.code, location: e.location, keyCode: e.keyCode || e.which || 0,
        ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey, meta: e.metaKey });
      return true;
    };
    // The text of a paste made while keys are held waits with them; true when it was taken.
    bridge.holdPaste = function (text) {
      if (splashShown() || (flowing() && !held.keys.length)) return false;
      held.keys.push({ paste: text });
      return true;
    };
    bridge.holdForCommand = function () {
      if (splashShown()) return 0;
      var id = held.next++;
      held.pending['command ' + id] = true;
      setTimeout(function () {
        if (!held.pending['command ' + id]) return;
        delete held.pending['command ' + id];
        markHolding();
      }, PENDING_MS);
      holdKeys('command ' + id);
      return id;
    };
    bridge.keysFree = function (id) { keysFree('command ' + id); };
  }
  function isPaste(e) {
    return (e.ctrlKey && !e.altKey && !e.metaKey && (e.key === 'v' || e.key === 'V')) ||
      (e.shiftKey && !e.ctrlKey && !e.altKey && e.key === 'Insert');
  }
  window.shellKeysFree = function (id) {
    keysFree('command ' + id);
    return 'true';
  };
  // The splash covers the window until the program hides it; meanwhile the toolbar and the pages
  // take no clicks, focus or keys.
  window.shellSplash = function (on) {
    var shown = on === 'true';
    $('shell_splash').classList.toggle('shell-hidden', !shown);
    setModal(!!open);
    if (!shown) {
      reportSize();
      focusNewPage([]);
    }
    return 'true';
  };
  // icon: "information", "warning", "error", "question", or "none" (also when absent or unknown);
  // defaultButton: the index of the button that takes the focus (the one Enter answers), 0 when
  // absent or out of range.
  window.shellMessageBox = function (token, text, caption, buttons, icon, defaultButton) {
    var set = MB[buttons] || MB.ok;
    if (open) return 'false';
    openDialog('msgbox', token, 'shell_msgbox', { buttons: set });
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
    $(BUTTON[set[Number(defaultButton) || 0] || set[0]]).focus();
    dialogShown();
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
    var hadFocus = list.contains(document.activeElement);
    list.textContent = '';
    rows.forEach(function (entry, i) {
      var li = document.createElement('li');
      li.textContent = entry.dir ? entry.name + '/' : entry.name;
      li.dataset.name = entry.name;
      li.dataset.dir = entry.dir ? '1' : '0';
      li.className = entry.dir ? 'shell-file-dir' : 'shell-file';
      li.setAttribute('role', 'option');
      li.tabIndex = i === 0 ? 0 : -1;
      list.appendChild(li);
    });
    // A folder opened from the keyboard keeps the focus in the list.
    if ((hadFocus || fileDlg.keyOpened) && list.firstChild) {
      fileDlg.keyOpened = false;
      list.firstChild.focus();
    }
  }
  // Keys in the file list: Up and Down (Home, End) go through the entries; Enter opens a folder or
  // chooses a file (as a double click does); Space puts the entry in the name field (as a click).
  function keyInFileList(e) {
    var items = Array.prototype.slice.call($('shell_filedlg_list').children);
    var at = items.indexOf(document.activeElement);
    var to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 }[e.key];
    if (to !== undefined && items.length) {
      e.preventDefault();
      to = Math.max(0, Math.min(items.length - 1, to));
      items.forEach(function (li, i) { li.tabIndex = i === to ? 0 : -1; });
      items[to].focus();
      return;
    }
    var li = items[at];
    if (!li || (e.key !== 'Enter' && e.key !== ' ')) return;
    e.preventDefault();
    e.stopPropagation();
    fileDlg.keyOpened = li.dataset.dir === '1';
    li.click();
    if (e.key === 'Enter' && li.dataset.dir === '0') li.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  }
  window.shellFileDialog = function (token, title, mode, path, filters) {
    if (open) return 'false';
    openDialog('file', token, 'shell_filedlg');
    fileDlg.keyOpened = false;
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
    $('shell_filedlg_path').focus();
    if (path.charAt(0) === '/') browse(folderOf(path));
    dialogShown();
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
  // Closes every toolbar menu; returns whether one was open. With `refocus` the focus goes back from
  // the closed menu to the button that opened it.
  function closeMenus(refocus) {
    var shut = false;
    var menus = document.querySelectorAll('.shell-menu');
    for (var i = 0; i < menus.length; i++) {
      var menu = menus[i];
      if (menu.classList.contains('shell-hidden')) continue;
      shut = true;
      menu.classList.add('shell-hidden');
      var opener = $(menu.dataset.opener);
      if (!opener) continue;
      opener.setAttribute('aria-expanded', 'false');
      if (refocus === true && menu.contains(document.activeElement)) opener.focus();
    }
    return shut;
  }
  function menuItems(menu) {
    return Array.prototype.filter.call(menu.querySelectorAll('.shell-menu-item'), function (m) { return !m.disabled; });
  }
  // Keys in an open toolbar menu: Up and Down (Home, End) go through its items, Tab closes it.
  // Escape closes it too: the bridge hands that key to escapeDialog.
  function keyInMenu(menu, e) {
    var items = menuItems(menu);
    var at = items.indexOf(document.activeElement);
    var to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 }[e.key];
    if (to !== undefined && items.length) {
      e.preventDefault();
      items[(to + items.length) % items.length].focus();
    } else if (e.key === 'Tab') {
      closeMenus();
    }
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
  // The toolbar is written anew whenever a caption or an enabling changes: the control that had the
  // focus gets it again under its id. One that is disabled meanwhile (the service toggle while it
  // works) gets it back once it is enabled again, unless the focus went elsewhere.
  var toolFocus = null;
  function rememberToolFocus(bar) {
    var had = bar.contains(document.activeElement) ? document.activeElement : null;
    var menu = had && had.closest('.shell-menu');
    if (menu) had = $(menu.dataset.opener);  // the menu is written closed
    if (had && had.id) toolFocus = had.id;
    else if (toolFocus && !nothingFocused()) toolFocus = null;
  }
  function nothingFocused() {
    var el = document.activeElement;
    return !el || el === document.body || el === document.documentElement;
  }
  function restoreToolFocus() {
    var el = toolFocus && $(toolFocus);
    if (!el || !nothingFocused() || open) return;
    if (!el.disabled && tabbable(el)) {
      el.focus();
      toolFocus = null;
    }
  }
  window.shellToolbar = function (json) {
    var bar = $('shell_toolbar');
    var items = [];
    try { items = JSON.parse(json); } catch (e) { return 'false'; }
    rememberToolFocus(bar);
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
      menu.setAttribute('role', 'menu');
      item.menu.forEach(function (entry) {
        var m = toolButton(entry, entry.checked ? 'shell-menu-item shell-checked' : 'shell-menu-item');
        m.setAttribute('role', entry.checked === undefined ? 'menuitem' : 'menuitemcheckbox');
        if (entry.checked !== undefined) m.setAttribute('aria-checked', String(!!entry.checked));
        // A chosen item gives the focus back to the menu's button, as a desktop menu does: the
        // dialog the command may open gives it back there in turn.
        m.addEventListener('click', function () { closeMenus(true); });
        menu.appendChild(m);
      });
      menu.addEventListener('keydown', function (e) { keyInMenu(menu, e); });
      var opener = b;
      group.appendChild(b);
      if (item.split) {
        opener = toolButton({ id: item.id + '_arrow', text: '\u25BE', disabled: item.disabled }, 'shell-tool shell-arrow');
        group.appendChild(opener);
      } else {
        b.textContent = (item.text || '') + ' \u25BE';
        b.disabled = false;
      }
      menu.dataset.opener = opener.id;
      opener.setAttribute('aria-haspopup', 'menu');
      opener.setAttribute('aria-expanded', 'false');
      if (!opener.textContent.replace(/[\s\u25BE]/g, '')) opener.setAttribute('aria-label', (item.text || item.title || '') + ' menu');
      // A menu opened from the keyboard (Enter, Space: a click without a pointer; Down) puts the
      // focus on its first item.
      function show(first) {
        closeMenus();
        menu.classList.remove('shell-hidden');
        opener.setAttribute('aria-expanded', 'true');
        if (first && menuItems(menu)[0]) menuItems(menu)[0].focus();
      }
      opener.addEventListener('click', function (e) {
        e.stopPropagation();
        if (menu.classList.contains('shell-hidden')) show(e.detail === 0);
        else closeMenus();
      });
      opener.addEventListener('keydown', function (e) {
        if (e.key !== 'ArrowDown' || opener.disabled) return;
        e.preventDefault();
        show(true);
      });
      group.appendChild(menu);
      bar.appendChild(group);
    });
    restoreToolFocus();
    return 'true';
  };
  // Places the page frames: a JSON array of {key, x, y, w, h, z, visible}; `busy`, when given, is
  // the key of the page the program fills in next (see shellPageReady).
  window.shellLayout = function (json, busy) {
    var frames = [];
    try { frames = JSON.parse(json); } catch (e) { return 'false'; }
    var wasShown = shownFrames();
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
    var filling = busy ? $('frame-' + busy) : null;
    if (filling) {
      filling.setAttribute('aria-busy', 'true');
      heldShown = wasShown;
      // Until the page is written the keys typed wait for it, and its document has the focus:
      // nothing typed reaches the page left, nor a field the program is about to write.
      if (!focusStays() && shownFrames().indexOf(filling) >= 0 && wasShown.indexOf(filling) < 0) {
        holdKeys('page');
        try {
          var last = filling.contentDocument.activeElement;  // from the page's last showing
          if (last && last !== filling.contentDocument.body) last.blur();
          filling.contentWindow.focus();
        } catch (e) { /* not loaded */ }
      }
    }
    focusNewPage(wasShown);
    return 'true';
  };
  // The window's status line, a live region: how the service answers and what became of a request
  // it had not answered in time ("" when there is nothing to say).
  window.shellStatus = function (text) {
    if ($('shell_status').textContent !== text) $('shell_status').textContent = text;
    return 'true';
  };
  // Closing the window over an editor's unsaved work asks first, as leaving the page does.
  window.addEventListener('beforeunload', function (e) {
    var unsaved = ['client', 'server', 'udp'].some(function (key) {
      var f = $('frame-' + key);
      if (!f || f.classList.contains('shell-hidden')) return false;
      try {
        var mark = f.contentDocument.getElementById('change_status');
        return !!mark && mark.textContent === '1';
      } catch (err) { return false; }
    });
    if (!unsaved) return;
    e.preventDefault();
    e.returnValue = '';
  });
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
    openDialog('about', token, 'shell_about');
    $('shell_about_version').textContent = versionLine;
    $('shell_about').focus();
    dialogShown();
    return 'true';
  };
  // Escape closes the open toolbar menu, else the open dialog: a message box as its Cancel, else its No, else its OK; the file
  // dialog as Cancel; the about box. Returns whether a dialog took the key.
  function escapeDialog() {
    if (!open) return closeMenus(true);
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
    $('shell_filedlg_list').addEventListener('keydown', keyInFileList);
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
      // Tab and Shift+Tab go round the dialog's own controls and never leave it.
      if (e.key === 'Tab') {
        var stops = dialogStops();
        var at = stops.indexOf(document.activeElement);
        e.preventDefault();
        if (!stops.length) return;
        var to = at < 0 ? 0 : (at + (e.shiftKey ? -1 : 1) + stops.length) % stops.length;
        stops[to].focus();
        return;
      }
      // Left and Right go from button to button of a message box, as on a desktop, round at the ends.
      if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && open.kind === 'msgbox') {
        var buttons = dialogStops();
        var from = buttons.indexOf(document.activeElement);
        e.preventDefault();
        if (!buttons.length) return;
        var next = from < 0 ? 0 : (from + (e.key === 'ArrowLeft' ? -1 : 1) + buttons.length) % buttons.length;
        buttons[next].focus();
        return;
      }
      if (e.key === 'Enter' && open.kind === 'about') { e.preventDefault(); answer(open.token, 1); return; }
      if (e.key === 'Enter' && open.kind === 'msgbox' && document.activeElement && document.activeElement.dataset.answer) {
        e.preventDefault();
        answer(open.token, Number(document.activeElement.dataset.answer));
      }
    });
  });
})();
