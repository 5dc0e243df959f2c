// The shell's activity-log panel: a frame docked below the pages, shown and hidden by the program.
(function () {
  'use strict';
  var STEP = 16; // pixels per arrow key on the splitter

  // The page area changed its size: the program lays the page frames out again.
  function relayout() { window.dispatchEvent(new Event('resize')); }

  // The bar above the panel: dragged with the mouse, or moved with the arrow keys once focused, it
  // sets the panel's height; the style sheet keeps room for the pages above it.
  function splitter(panel) {
    var bar = document.createElement('div');
    bar.id = 'shell_log_splitter';
    bar.className = 'shell-log-splitter';
    bar.tabIndex = 0;
    bar.setAttribute('role', 'separator');
    bar.setAttribute('aria-orientation', 'horizontal');
    bar.setAttribute('aria-label', 'Activity log height');
    bar.setAttribute('aria-valuemin', '0');
    var pending = false;
    function setHeight(px) {
      panel.style.flexBasis = Math.max(0, Math.round(px)) + 'px';
      if (pending) return;
      pending = true;
      window.requestAnimationFrame(function () { pending = false; relayout(); tell(); });
    }
    // What assistive tools read: the panel's height in pixels, of at most the window's.
    function tell() {
      bar.setAttribute('aria-valuemax', String(Math.round(window.innerHeight)));
      bar.setAttribute('aria-valuenow', String(Math.round(panel.getBoundingClientRect().height)));
    }
    tell();
    window.addEventListener('resize', tell);
    bar.addEventListener('pointerdown', function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      bar.setPointerCapture(e.pointerId);
      document.body.classList.add('shell-log-dragging');
      var startY = e.clientY;
      var startHeight = panel.getBoundingClientRect().height;
      function move(m) { setHeight(startHeight + (startY - m.clientY)); }
      function end() {
        bar.removeEventListener('pointermove', move);
        bar.removeEventListener('pointerup', end);
        bar.removeEventListener('pointercancel', end);
        document.body.classList.remove('shell-log-dragging');
        // The style sheet's bounds may have cut the height short: keep what is shown.
        setHeight(panel.getBoundingClientRect().height);
      }
      bar.addEventListener('pointermove', move);
      bar.addEventListener('pointerup', end);
      bar.addEventListener('pointercancel', end);
    });
    bar.addEventListener('keydown', function (e) {
      var by = { ArrowUp: STEP, ArrowDown: -STEP, PageUp: 4 * STEP, PageDown: -4 * STEP }[e.key];
      if (by === undefined) return;
      e.preventDefault();
      setHeight(panel.getBoundingClientRect().height + by);
    });
    return bar;
  }

  // key: the panel's key (its frame is "frame-KEY"); url: its document; show: "true" or "false".
  window.shellLogPanel = function (key, url, show) {
    var id = 'frame-' + key;
    var panel = document.getElementById('shell_log');
    if (!panel) {
      if (!document.getElementById('shell_log_css')) {
        var css = document.createElement('link');
        css.id = 'shell_log_css';
        css.rel = 'stylesheet';
        css.href = '/css/shell_log.css';
        document.head.appendChild(css);
      }
      panel = document.createElement('div');
      panel.id = 'shell_log';
      panel.className = 'shell-log shell-hidden';
      panel.appendChild(splitter(panel));
      var pages = document.getElementById('shell_pages');
      pages.parentNode.insertBefore(panel, pages.nextSibling);
    }
    if (!document.getElementById(id)) {
      var f = document.createElement('iframe');
      f.id = id;
      f.name = key;
      f.title = 'Activity log';
      f.src = url;
      panel.appendChild(f);
    }
    var hidden = show !== 'true';
    if (panel.classList.contains('shell-hidden') !== hidden) {
      panel.classList.toggle('shell-hidden', hidden);
      relayout();
    }
    return 'true';
  };
})();
