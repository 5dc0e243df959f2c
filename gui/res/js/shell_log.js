// The shell's activity-log panel: a frame docked below the pages, shown and hidden by the program.
(function () {
  'use strict';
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
      var pages = document.getElementById('shell_pages');
      pages.parentNode.insertBefore(panel, pages.nextSibling);
    }
    if (!document.getElementById(id)) {
      var f = document.createElement('iframe');
      f.id = id;
      f.name = key;
      f.src = url;
      panel.appendChild(f);
    }
    var hidden = show !== 'true';
    if (panel.classList.contains('shell-hidden') !== hidden) {
      panel.classList.toggle('shell-hidden', hidden);
      // The page area changed its size: the program lays the page frames out again.
      window.dispatchEvent(new Event('resize'));
    }
    return 'true';
  };
})();
