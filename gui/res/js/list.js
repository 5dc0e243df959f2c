// List page: remembers, for the program, the id that a click walks up to (the clicked element or
// its nearest ancestor with an id), on the list container's "data-clicked-id". It runs while the
// click is dispatched, before the program handles the click the bridge reported.
'use strict';

document.addEventListener('click', function (e) {
  var list = document.getElementById('list_of_');
  if (!list) return;
  var t = e.target && e.target.nodeType === 1 ? e.target : (e.target && e.target.parentElement);
  while (t && !t.id) t = t.parentElement;
  list.setAttribute('data-clicked-id', t ? t.id : '');
}, true);
