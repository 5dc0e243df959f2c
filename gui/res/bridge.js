// Bridge between this document and the program: reports the document's events and serves the
// program's element operations and script calls over one WebSocket to the local bridge server.
(function () {
  'use strict';
  if (window.__pvxBridge) return;

  var socket = null;
  var opened = false;
  var attempts = 0;
  var outbox = [];
  var readySent = false;
  var loaded = false;
  var nextHandle = 1;
  var elements = new Map();    // handle -> element
  var handles = new WeakMap(); // element -> handle
  var state = { status: 'connecting', sessions: 0 };
  window.__pvxBridge = state;

  function send(message) {
    var text = JSON.stringify(message);
    if (opened && socket && socket.readyState === 1) socket.send(text);
    else outbox.push(text);
  }

  function connect() {
    attempts += 1;
    var url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host +
      '/bridge?page=' + encodeURIComponent(location.pathname);
    var ws = new WebSocket(url);
    socket = ws;
    ws.onopen = function () {
      opened = true;
      state.status = 'open';
      state.sessions += 1;
      while (outbox.length) ws.send(outbox.shift());
    };
    ws.onmessage = function (m) { serve(m.data); };
    ws.onclose = function () {
      if (!opened && attempts < 8) {
        // Refused: a previous copy of this document may still be closing (a reload). Retry a few times.
        state.status = 'retrying';
        setTimeout(connect, 50 * attempts);
        return;
      }
      opened = false;
      state.status = 'closed';
    };
  }

  // ---- command links
  // A link to a '#' fragment is a command of the page, never an address to go to. Its address is
  // kept in "data-href" instead of "href", so that the browser never shows it in its status bubble
  // over the window (a focused or pointed link's address, as over a web page); the link keeps its
  // place in the Tab order and is announced as a link. Its click is reported as "navigate", and
  // Enter clicks it, as before. Links that the markup, the program or a page script add later are
  // taken over the same way; the program reads and writes "href" as before.
  var COMMAND = 'data-href';
  function isCommand(raw) { return typeof raw === 'string' && raw.indexOf('#') >= 0; }
  function takeCommand(a, raw) {
    a.setAttribute(COMMAND, raw);
    if (a.hasAttribute('href')) a.removeAttribute('href');
    if (!a.hasAttribute('tabindex')) a.setAttribute('tabindex', '0');
    if (!a.hasAttribute('role')) a.setAttribute('role', 'link');
  }
  function takeCommands(node) {
    if (!node || node.nodeType !== 1) return;
    var links = node.tagName === 'A' ? [node] : [];
    Array.prototype.push.apply(links, node.querySelectorAll('a[href]'));
    links.forEach(function (a) {
      var raw = a.getAttribute('href');
      if (isCommand(raw)) takeCommand(a, raw);
    });
  }
  new MutationObserver(function (changes) {
    changes.forEach(function (c) {
      if (c.type === 'attributes') takeCommands(c.target);
      else Array.prototype.forEach.call(c.addedNodes, takeCommands);
    });
  }).observe(document.documentElement, { childList: true, subtree: true, attributes: true, attributeFilter: ['href'] });
  takeCommands(document.documentElement);
  document.addEventListener('DOMContentLoaded', function () { takeCommands(document.documentElement); });
  function commandOf(el) {
    var raw = el.getAttribute(COMMAND);
    return el.hasAttribute('href') || !isCommand(raw) ? null : raw;
  }

  // ---- element handles and typed reads/writes
  function handleOf(el) {
    if (!el || el.nodeType !== 1) return 0;
    var h = handles.get(el);
    if (!h) {
      h = nextHandle++;
      handles.set(el, h);
      elements.set(h, el);
    }
    return h;
  }
  function elementOf(target, values) {
    if (target && typeof target === 'object' && typeof target.ref === 'number')
      target = values[target.ref];
    if (typeof target !== 'number' || target === 0) return null;
    return elements.get(target) || null;
  }
  var LIVE_VALUE = { INPUT: 1, SELECT: 1, TEXTAREA: 1, OPTION: 1, BUTTON: 1 };
  function hasLiveValue(el) { return el.namespaceURI === 'http://www.w3.org/1999/xhtml' && LIVE_VALUE[el.tagName] === 1; }
  function asText(v) {
    if (v === null || v === undefined) return '';
    if (typeof v === 'boolean') return v ? 'true' : 'false';
    return String(v);
  }
  function asBool(v) {
    if (typeof v === 'string') return !(v === '' || v === 'false' || v === '0');
    return !!v;
  }
  function classOf(el) {
    return typeof el.className === 'string' ? el.className : (el.getAttribute('class') || '');
  }
  function read(el, name) {
    switch (name) {
      case 'value':
        return hasLiveValue(el) ? String(el.value) : el.getAttribute('value');
      case 'checked':
        return 'checked' in el ? !!el.checked : el.hasAttribute('checked');
      case 'disabled':
        return 'disabled' in el ? !!el.disabled : el.hasAttribute('disabled');
      case 'readonly':
        return 'readOnly' in el ? !!el.readOnly : el.hasAttribute('readonly');
      case 'class':
      case 'className':
        return classOf(el);
      case 'href': {
        var raw = commandOf(el);
        if (raw === null) raw = el.getAttribute('href');
        if (raw === null) return null;
        try { return new URL(raw, document.baseURI).href; } catch (e) { return raw; }
      }
      default:
        return el.getAttribute(name);
    }
  }
  function flag(el, attr, prop, on) {
    if (prop in el) el[prop] = on;
    else if (on) el.setAttribute(attr, '');
    else el.removeAttribute(attr);
  }
  function write(el, name, value) {
    switch (name) {
      case 'value':
        if (hasLiveValue(el)) el.value = asText(value);
        else if (value === null) el.removeAttribute('value');
        else el.setAttribute('value', asText(value));
        return;
      case 'checked': flag(el, 'checked', 'checked', asBool(value)); return;
      case 'disabled': flag(el, 'disabled', 'disabled', asBool(value)); return;
      case 'readonly': flag(el, 'readonly', 'readOnly', asBool(value)); return;
      case 'class':
      case 'className':
        el.setAttribute('class', asText(value));
        return;
      case 'href':
        if (value !== null && el.tagName === 'A' && isCommand(asText(value))) {
          takeCommand(el, asText(value));
          return;
        }
        el.removeAttribute(COMMAND);
        if (value === null) el.removeAttribute('href');
        else el.setAttribute('href', asText(value));
        return;
      default:
        if (value === null) el.removeAttribute(name);
        else el.setAttribute(name, asText(value));
    }
  }
  function callFunction(name, args) {
    var fn = typeof name === 'string' ? window[name] : undefined;
    if (typeof fn !== 'function') return { code: 101 };
    try {
      var v = fn.apply(window, (args || []).map(asText));
      if (v === undefined || v === null) v = null;
      else if (typeof v !== 'string' && typeof v !== 'number' && typeof v !== 'boolean') v = String(v);
      return { code: 0, value: v };
    } catch (e) {
      return { code: 102, message: asText(e && e.message !== undefined ? e.message : e) };
    }
  }
  function run(op, values) {
    var el;
    switch (op.op) {
      case 'byId': return handleOf(document.getElementById(asText(op.id)));
      case 'parent': el = elementOf(op.e, values); return el ? handleOf(el.parentElement) : 0;
      case 'next': el = elementOf(op.e, values); return el ? handleOf(el.nextElementSibling) : 0;
      case 'first': el = elementOf(op.e, values); return el ? handleOf(el.firstElementChild) : 0;
      case 'children':
        el = elementOf(op.e, values);
        return el ? Array.prototype.map.call(el.children, handleOf) : [];
      case 'get': el = elementOf(op.e, values); return el ? read(el, asText(op.name)) : null;
      case 'set':
        el = elementOf(op.e, values);
        if (!el) return false;
        write(el, asText(op.name), op.value === undefined ? null : op.value);
        return true;
      case 'getHtml': el = elementOf(op.e, values); return el ? el.innerHTML : null;
      case 'setHtml': el = elementOf(op.e, values); if (!el) return false; el.innerHTML = asText(op.value); return true;
      case 'getText': el = elementOf(op.e, values); return el ? el.textContent : null;
      case 'setText': el = elementOf(op.e, values); if (!el) return false; el.textContent = asText(op.value); return true;
      case 'create': return handleOf(document.createElement(asText(op.tag)));
      case 'insert': {
        var parent = elementOf(op.e, values), child = elementOf(op.child, values);
        var before = elementOf(op.before, values);
        if (!parent || !child) return false;
        if (before && before.parentNode !== parent) return false;
        parent.insertBefore(child, before);
        return true;
      }
      case 'remove':
        el = elementOf(op.e, values);
        if (!el || !el.parentNode) return false;
        el.parentNode.removeChild(el);
        return true;
      case 'url': return location.href;
      case 'activeId': {
        var a = document.activeElement;
        return a && a !== document.body && a.id ? a.id : '';
      }
      case 'call': return callFunction(op.fn, op.args);
      default: return null;
    }
  }
  function serve(text) {
    var message;
    try { message = JSON.parse(text); } catch (e) { return; }
    if (!message || typeof message.rq !== 'number' || !Array.isArray(message.ops)) return;
    reportNavigations();
    var values = [];
    for (var i = 0; i < message.ops.length; i++) {
      var v;
      try { v = run(message.ops[i] || {}, values); } catch (e) {
        v = message.ops[i] && message.ops[i].op === 'call' ? { code: 102, message: asText(e) } : null;
      }
      values.push(v === undefined ? null : v);
    }
    send({ re: message.rq, values: values });
  }

  // ---- events
  function reportReady() {
    if (readySent) return;
    readySent = true;
    send({ ev: 'ready', url: location.href });
  }
  function hashLink(target) {
    var a = target && target.closest ? target.closest('a[href], a[' + COMMAND + ']') : null;
    if (!a) return null;
    var raw = commandOf(a);
    if (raw === null) raw = a.getAttribute('href');
    if (!isCommand(raw)) return null;
    try { return new URL(raw, document.baseURI).href; } catch (e) { return null; }
  }
  var BUTTONS = 'button, input[type="button"], input[type="submit"], [role="button"], [role="menuitem"], [role="menuitemcheckbox"]';
  // Capture: every click, matched by the program on the clicked element itself. A click on a
  // command link is reported as "navigate" once its dispatch is over, unless a page script
  // cancelled it (preventDefault); a click whose propagation a script stopped is still reported.
  window.addEventListener('click', function (e) {
    var t = e.target && e.target.nodeType === 1 ? e.target : (e.target && e.target.parentElement);
    if (!t) return;
    var url = hashLink(t);
    var message = { ev: 'click', id: t.id || '', className: classOf(t) };
    // A button is a command for the program too: the keys typed after it wait for its answer.
    if (url === null && t.closest(BUTTONS) && !t.closest(BUTTONS).disabled) message.hold = holdForCommand();
    if (!message.hold) delete message.hold;
    send(message);
    if (url === null) return;
    takeCommands(t.closest('a[href]'));  // one added in this very task: the browser must not follow it
    // The keys typed from now on wait until the program has followed the command (see holdKey).
    navigations.push({ click: e, url: url, hold: holdForCommand() });
    setTimeout(reportNavigations, 0);
  }, true);
  // The command links clicked whose dispatch is over, in order; the program's next request is
  // answered after them, so that it has heard of every click that came before it.
  var navigations = [];
  function reportNavigations() {
    var done = navigations;
    navigations = [];
    done.forEach(function (n) {
      if (n.click.defaultPrevented) {
        freeCommand(n.hold);
        return;
      }
      var message = { ev: 'navigate', url: n.url };
      if (n.hold) message.hold = n.hold;
      send(message);
    });
  }
  // A script that sets the location's fragment navigates too: report it and put the location
  // back, so it never changes.
  var home = location.href;
  window.addEventListener('hashchange', function () {
    var url = location.href;
    if (url === home) return;
    history.replaceState(history.state, '', home);
    send({ ev: 'navigate', url: url });
  });

  // ---- keys typed while the program is busy with what the user asked
  // From a command until the program has followed it, and while a page it opens is being written,
  // the document of the shell holds the keys typed, in this document or any other of the window
  // (holder.holdKey, shell.js); then it gives them in order to the control that has the focus, by
  // the bridge of that control's document (replayKey). A key goes to no page script and is not
  // reported before it is given.
  function keyHolder() {
    var b = null;
    try { b = window.parent.__pvxBridge; } catch (e) { /* another origin */ }
    return b && typeof b.holdKey === 'function' ? b : null;
  }
  function holdForCommand() {
    var h = keyHolder();
    return h ? h.holdForCommand() : 0;
  }
  function freeCommand(id) {
    var h = keyHolder();
    if (id && h) h.keysFree(id);
  }
  var replaying = false;
  function holdKey(e) {
    if (replaying || !e.isTrusted) return;
    var h = keyHolder();
    if (!h || !h.holdKey(e)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
  }
  ['keydown', 'keypress', 'keyup'].forEach(function (type) { window.addEventListener(type, holdKey, true); });
  // A paste made while keys are held waits with them, as its text (holder.holdPaste).
  window.addEventListener('paste', function (e) {
    if (replaying || !e.isTrusted) return;
    var h = keyHolder();
    if (!h || typeof h.holdPaste !== 'function') return;
    var text = e.clipboardData ? e.clipboardData.getData('text/plain') : '';
    if (!h.holdPaste(text)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
  }, true);

  function keyEvent(type, k, code) {
    var e = new KeyboardEvent(type, {
      key: k.key, code: k.code, location: k.location, ctrlKey: k.ctrl, shiftKey: k.shift, altKey: k.alt,
      metaKey: k.meta, bubbles: true, cancelable: true, composed: true, view: window,
      keyCode: code, which: code, charCode: type === 'keypress' ? code : 0,
    });
    if (e.keyCode !== code) {
      Object.defineProperty(e, 'keyCode', { value: code });
      Object.defineProperty(e, 'which', { value: code });
    }
    return e;
  }
  function typedText(k) {
    if (k.ctrl || k.alt || k.meta) return null;
    if (k.key === 'Enter') return '\r';
    return k.key.length === 1 ? k.key : null;
  }
  var TEXT_INPUT = /^(text|search|password|number|email|url|tel)$/i;
  function takesText(el) {
    if (!el || el.disabled || el.readOnly) return false;
    return el.tagName === 'TEXTAREA' || (el.tagName === 'INPUT' && TEXT_INPUT.test(el.type || 'text'));
  }
  function pressable(el) {
    if (!el || el.nodeType !== 1 || el.disabled) return false;
    if (el.tagName === 'BUTTON' || el.tagName === 'SUMMARY') return true;
    if (el.tagName === 'INPUT') return /^(button|submit|reset|checkbox|radio)$/i.test(el.type);
    return /^(button|checkbox|radio|switch|menuitem|option|tab|link)$/.test(el.getAttribute('role') || '');
  }
  // The controls Tab stops at, in their order.
  function tabStops() {
    var all = document.querySelectorAll('a[href], a[' + COMMAND + '], button, input, select, textarea, [tabindex]');
    var stops = Array.prototype.filter.call(all, function (el) {
      return el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0 && !el.closest('[inert], [aria-hidden="true"]') &&
        getComputedStyle(el).visibility === 'visible';
    });
    var ordered = stops.filter(function (el) { return el.tabIndex > 0; }).sort(function (a, b) { return a.tabIndex - b.tabIndex; });
    return ordered.concat(stops.filter(function (el) { return el.tabIndex === 0; }));
  }
  // What the browser does with a key that no page script took, for the keys a user types into a
  // page: text and its editing keys in a text field, Enter and Space on a button, Tab.
  function keyDefault(el, k, text) {
    var field = takesText(el);
    if (field && text !== null && text !== '\r') {
      document.execCommand('insertText', false, text);
    } else if (field && k.ctrl && !k.alt && !k.meta && (k.key === 'Backspace' || k.key === 'Delete')) {
      deleteWord(el, k.key === 'Backspace');
    } else if (field && k.ctrl && !k.alt && !k.meta && /^[zy]$/i.test(k.key)) {
      document.execCommand(k.key.toLowerCase() === 'y' || k.shift ? 'redo' : 'undo');
    } else if (field && (k.key === 'Backspace' || k.key === 'Delete') && !k.alt && !k.meta) {
      document.execCommand(k.key === 'Backspace' ? 'delete' : 'forwardDelete');
    } else if (field && k.ctrl && !k.alt && (k.key === 'a' || k.key === 'A')) {
      el.select();
    } else if (field && !k.ctrl && !k.alt && /^(Home|End|ArrowLeft|ArrowRight)$/.test(k.key) && typeof el.selectionStart === 'number') {
      var len = el.value.length;
      var anchor = el.selectionDirection === 'backward' ? el.selectionEnd : el.selectionStart;
      var caret = el.selectionDirection === 'backward' ? el.selectionStart : el.selectionEnd;
      var to = { Home: 0, End: len, ArrowLeft: Math.max(0, caret - 1), ArrowRight: Math.min(len, caret + 1) }[k.key];
      if (!k.shift && el.selectionStart !== el.selectionEnd && (k.key === 'ArrowLeft' || k.key === 'ArrowRight'))
        to = k.key === 'ArrowLeft' ? el.selectionStart : el.selectionEnd;
      if (k.shift) el.setSelectionRange(Math.min(anchor, to), Math.max(anchor, to), to < anchor ? 'backward' : 'forward');
      else el.setSelectionRange(to, to);
    } else if ((k.key === 'Enter' || k.key === ' ') && !k.ctrl && !k.alt && !k.meta && pressable(el)) {
      el.click();
    } else if (k.key === 'Tab' && !k.ctrl && !k.alt && !k.meta) {
      var stops = tabStops();
      var at = stops.indexOf(el);
      var next = stops[at < 0 ? (k.shift ? stops.length - 1 : 0) : at + (k.shift ? -1 : 1)];
      if (next) next.focus();
    }
  }
  // Ctrl+Backspace (Ctrl+Delete): the selection, else the word before (after) the caret and the
  // blanks between, as a text field takes them.
  function deleteWord(el, back) {
    if (typeof el.selectionStart !== 'number') return;
    var v = el.value, from = el.selectionStart, to = el.selectionEnd;
    if (from === to) {
      if (back) {
        while (from > 0 && /\s/.test(v.charAt(from - 1))) from--;
        while (from > 0 && !/\s/.test(v.charAt(from - 1))) from--;
      } else {
        while (to < v.length && /\s/.test(v.charAt(to))) to++;
        while (to < v.length && !/\s/.test(v.charAt(to))) to++;
      }
      if (from === to) return;
      el.setSelectionRange(from, to);
    }
    document.execCommand('delete');
  }
  function replay(k) {
    var el = document.activeElement || document.body;
    if (typeof k.paste === 'string') {
      if (takesText(el)) document.execCommand('insertText', false, k.paste);
      return;
    }
    var text = typedText(k);
    var go = el.dispatchEvent(keyEvent('keydown', k, k.keyCode));
    if (go && text !== null) {
      el = document.activeElement || document.body;
      go = el.dispatchEvent(keyEvent('keypress', k, text.charCodeAt(0)));
    }
    if (go) keyDefault(document.activeElement || document.body, k, text);
    (document.activeElement || document.body).dispatchEvent(keyEvent('keyup', k, k.keyCode));
  }
  // Gives this document's focused control a key held for it: the page's scripts and the program
  // see it as typed, and what the browser would have done with it is done.
  state.replayKey = function (k) {
    replaying = true;
    try { replay(k); } finally { replaying = false; }
  };

  function swallowed(e) {
    var k = e.key;
    return k === 'F5' || k === 'Escape' || k === 'Esc' ||
      (e.ctrlKey && (k === 'p' || k === 'P' || e.keyCode === 80));
  }
  // Escape never reaches the browser nor a page script; it goes only to the handler that the shell
  // registers for its own dialogs (state.onEscape), here or in the document that holds this frame.
  function offerEscape() {
    var owners = [window];
    try { if (window.parent && window.parent !== window) owners.push(window.parent); } catch (e) { /* another origin */ }
    for (var i = 0; i < owners.length; i++) {
      var b = owners[i].__pvxBridge;
      if (b && typeof b.onEscape === 'function' && b.onEscape()) return;
    }
  }
  function reportKey(type) {
    return function (e) {
      if (type === 'down' && swallowed(e)) {
        e.preventDefault();
        e.stopImmediatePropagation();
        if (e.key === 'Escape' || e.key === 'Esc') offerEscape();
        return;
      }
      var a = document.activeElement;
      send({ ev: 'key', type: type, key: e.key, keyCode: e.keyCode || e.which || 0,
             ctrl: !!e.ctrlKey, shift: !!e.shiftKey, alt: !!e.altKey,
             active: a && a !== document.body && a.id ? a.id : '' });
    };
  }
  window.addEventListener('keydown', reportKey('down'), true);
  // Enter on a command link clicks it, as on any link, unless a page script took the key.
  window.addEventListener('keydown', function (e) {
    var t = e.target;
    if (e.defaultPrevented || e.repeat || e.key !== 'Enter' || !t || t.nodeType !== 1 || commandOf(t) === null) return;
    e.preventDefault();
    t.click();
  }, false);
  window.addEventListener('keypress', reportKey('char'), true);
  window.addEventListener('keyup', reportKey('up'), true);

  // A file dropped on a document is never opened by the browser in its place or in a new window.
  function carriesFiles(e) {
    var types = e.dataTransfer && e.dataTransfer.types;
    return !!types && Array.prototype.indexOf.call(types, 'Files') >= 0;
  }
  ['dragover', 'drop'].forEach(function (type) {
    window.addEventListener(type, function (e) {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'none';
    }, false);
  });
  // The browser's own context menu (Reload, Print, ...) never shows; text fields keep theirs
  // (cut, copy, paste), and a page may show its own menu.
  function editable(t) {
    if (!t || t.nodeType !== 1) return false;
    if (t.isContentEditable || t.tagName === 'TEXTAREA') return true;
    return t.tagName === 'INPUT' && /^(text|search|password|number|email|url|tel|)$/i.test(t.type || '');
  }
  window.addEventListener('contextmenu', function (e) {
    if (!editable(e.target)) e.preventDefault();
  }, false);

  window.addEventListener('load', function () { loaded = true; reportReady(); });
  window.addEventListener('pagehide', function () { if (socket) socket.close(); });
  if (document.readyState === 'complete') { loaded = true; reportReady(); }
  state.isLoaded = function () { return loaded; };
  // An answer of a dialog the program opened (the shell's message box and file dialog).
  // With `hold`, the keys typed after it wait until the program has followed the answer.
  state.answer = function (token, value, hold) {
    var message = { ev: 'answer', token: asText(token), value: value };
    if (hold) message.hold = hold;
    send(message);
  };
  connect();
})();
