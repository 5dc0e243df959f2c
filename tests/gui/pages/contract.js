// Page functions and handlers of the bridge contract page.
function echoArgs() { return Array.prototype.join.call(arguments, '|'); }
function countArgs() { return arguments.length; }
function returnsNothing() { }
function returnsTrue() { return true; }
function throws(text) { throw new Error('failed: ' + text); }
function busy(ms) { var end = Date.now() + Number(ms); while (Date.now() < end) { } return 'done'; }
function clickButton() { document.getElementById('btn').click(); return 'clicked'; }
var notAFunction = 42;
window.__keysSeen = [];
document.addEventListener('DOMContentLoaded', function () {
  document.getElementById('cancelled').addEventListener('click', function (e) { e.preventDefault(); });
  document.getElementById('stopped').addEventListener('click', function (e) { e.stopPropagation(); });
  document.addEventListener('keydown', function (e) { window.__keysSeen.push((e.ctrlKey ? 'Ctrl+' : '') + e.key); });
});
