// Spin fields: an input of class "spin-button" inside a "jNiceSpinWrapper". A press on the rightmost
// 17 pixels steps the value (upper 12 pixels up, the rest down) at once and every 500 ms while held;
// arrow keys step, Page Up/Down step by the page size, the wheel steps; values are clamped.
'use strict';

var SpinButton = (function () {
  var AREA = 17, UPPER = 12, REPEAT_MS = 500;

  function number(text) { return /^\s*[-+]?\d+\s*$/.test(text) ? parseInt(text, 10) : NaN; }

  function attach(input, options) {
    if (input.dataset.spin) return;
    input.dataset.spin = '1';
    var o = {
      step: 1, page: 10, min: null, max: null, reset: 0
    };
    Object.keys(options || {}).forEach(function (k) { o[k] = options[k]; });
    if (input.hasAttribute('min')) o.min = number(input.getAttribute('min'));
    if (input.hasAttribute('max')) o.max = number(input.getAttribute('max'));
    if (!(input.parentElement && input.parentElement.classList.contains('jNiceSpinWrapper'))) {
      var w = document.createElement('span');
      w.className = 'jNiceSpinWrapper' + (input.disabled ? ' jNiceSpinWrapperDisable' : '');
      input.parentNode.insertBefore(w, input);
      w.appendChild(input);
    }

    // What assistive tools read: a spin button with its bounds and value.
    function describe() {
      input.setAttribute('role', 'spinbutton');
      if (o.min !== null && !isNaN(o.min)) input.setAttribute('aria-valuemin', String(o.min));
      if (o.max !== null && !isNaN(o.max)) input.setAttribute('aria-valuemax', String(o.max));
      var v = number(input.value);
      if (isNaN(v)) input.removeAttribute('aria-valuenow');
      else input.setAttribute('aria-valuenow', String(v));
    }

    function clamp(v) {
      if (o.min !== null && !isNaN(o.min) && v < o.min) v = o.min;
      if (o.max !== null && !isNaN(o.max) && v > o.max) v = o.max;
      return v;
    }
    function stepBy(delta) {
      if (input.disabled) return;
      var v = number(input.value);
      if (isNaN(v)) v = o.reset;
      var next = String(clamp(v + delta));
      if (next !== input.value) {
        input.value = next;
        input.dispatchEvent(new Event('change', { bubbles: true }));
      }
    }

    var timer = null;
    function stop() { if (timer) { clearInterval(timer); timer = null; } }
    input.addEventListener('mousedown', function (e) {
      var r = input.getBoundingClientRect();
      if (e.clientX < r.right - AREA) return;
      e.preventDefault();
      var delta = e.clientY - r.top < UPPER ? o.step : -o.step;
      stepBy(delta);
      stop();
      timer = setInterval(function () { stepBy(delta); }, REPEAT_MS);
    });
    input.addEventListener('mouseup', stop);
    input.addEventListener('mouseleave', stop);
    input.addEventListener('keydown', function (e) {
      var d = { ArrowUp: o.step, ArrowDown: -o.step, PageUp: o.page, PageDown: -o.page }[e.key];
      if (d === undefined) return;
      e.preventDefault();
      stepBy(d);
    });
    input.addEventListener('wheel', function (e) {
      if (document.activeElement !== input) return;
      e.preventDefault();
      stepBy(e.deltaY < 0 ? o.step : -o.step);
    }, { passive: false });
    input.addEventListener('change', function () {
      var v = number(input.value);
      if (!isNaN(v) && clamp(v) !== v) input.value = String(clamp(v));
      describe();
    });
    input.addEventListener('input', describe);
    describe();
  }

  return { attach: attach };
})();
