// What a person without a mouse, or with a screen reader, meets in the window: axe-core (pinned in
// package.json) over the shell and every page frame that shows, and a walk with the Tab key through
// the whole window that must stop at every control the mouse can use, and only at controls one can see.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const AXE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// The page frames on screen (not hidden, not covered, not behind a dialog): playwright frames.
async function shownFrames(page) {
  const names = await page.evaluate(() => [...document.querySelectorAll('iframe')].filter((f) =>
    f.getClientRects().length > 0 && getComputedStyle(f).visibility === 'visible' && !f.closest('[inert]')).map((f) => f.name));
  return names.map((n) => page.frame({ name: n })).filter(Boolean);
}

// axe-core's critical and serious findings on what the window shows, one text per finding. The
// script goes in through the browser's debugging channel, which the pages' content policy
// (default-src 'self') does not govern: the pages themselves stay as the program serves them.
export async function seriousFindings(page) {
  const found = [];
  const run = async (where, target, options) => {
    if (!(await target.evaluate(() => typeof window.axe === 'object'))) await target.evaluate(AXE);
    const result = await target.evaluate((o) => window.axe.run(document, o), options);
    for (const v of result.violations) {
      if (v.impact !== 'critical' && v.impact !== 'serious') continue;
      found.push(`${where}: ${v.id} (${v.impact}) ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    }
  };
  await run('shell', page, { iframes: false, resultTypes: ['violations'] });
  for (const f of await shownFrames(page)) await run(f.name(), f, { resultTypes: ['violations'] });
  return found;
}

// Records the element that has the focus, looked for through the frames; returns its place in
// the walk (-1: nothing has it).
function recordStop() {
  let el = document.activeElement;
  while (el && el.tagName === 'IFRAME' && el.contentDocument) el = el.contentDocument.activeElement;
  if (!el || el === el.ownerDocument.body || el === el.ownerDocument.documentElement) return -1;
  const walk = window.__tabWalk || (window.__tabWalk = []);
  const at = walk.indexOf(el);
  if (at >= 0) return at;
  walk.push(el);
  return walk.length - 1;
}

// The controls a mouse can use in the window's shell and shown frames that the walk missed, and the
// stops of the walk that one cannot see. A control: a link, button, field or list; anything given a
// role of a control; and any element the pointer turns into a hand over (its parts are one control).
// Not counted: what is disabled, hidden, behind a dialog (inert), out of the mouse's reach
// (pointer-events none) or declared not there for assistive tools (aria-hidden). A radio button
// counts as reached when its group is, an option of a list box when the box is.
function judgeWalk() {
  const walk = window.__tabWalk;
  const docs = [document];
  for (const f of document.querySelectorAll('iframe')) {
    if (f.getClientRects().length && getComputedStyle(f).visibility === 'visible' && !f.closest('[inert]') && f.contentDocument) {
      docs.push(f.contentDocument);
    }
  }
  const name = (el) => {
    const where = el.ownerDocument === document ? 'shell' : el.ownerDocument.defaultView.name;
    const text = (el.getAttribute('aria-label') || el.textContent || el.value || '').trim().replace(/\s+/g, ' ').slice(0, 30);
    return `${where}: ${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : ''} "${text}"`;
  };
  const ROLES = /^(button|link|menuitem|menuitemcheckbox|option|checkbox|radio|tab|switch|combobox|spinbutton|separator|slider)$/;
  const missed = [];
  for (const doc of docs) {
    const view = doc.defaultView;
    for (const el of doc.body.querySelectorAll('*')) {
      const style = view.getComputedStyle(el);
      const native = (el.tagName === 'A' && el.hasAttribute('href')) || /^(BUTTON|SELECT|TEXTAREA)$/.test(el.tagName) ||
        (el.tagName === 'INPUT' && el.type !== 'hidden');
      const parentHand = el.parentElement && view.getComputedStyle(el.parentElement).cursor === 'pointer';
      const control = native || ROLES.test(el.getAttribute('role') || '') || (style.cursor === 'pointer' && !parentHand);
      if (!control || el.disabled || el.getAttribute('aria-disabled') === 'true') continue;
      if (style.pointerEvents === 'none' || el.closest('[aria-hidden="true"], [inert]')) continue;
      if (!el.checkVisibility({ visibilityProperty: true }) || !el.getClientRects().length) continue;
      // A group of radio buttons, or a list box, is one stop: the arrows move within it.
      const box = el.getAttribute('role') === 'option' ? el.closest('[role="listbox"]') : null;
      const reached = walk.some((s) => s === el || el.contains(s) || s.contains(el) ||
        (s.labels && [...s.labels].some((l) => l === el || l.contains(el))) ||
        (el.type === 'radio' && s.type === 'radio' && s.name === el.name && s.form === el.form) ||
        (box && box.contains(s)));
      if (!reached) missed.push(name(el));
    }
  }
  const unseen = walk.filter((el) => {
    const r = el.getBoundingClientRect();
    return r.width < 4 || r.height < 4 || !el.checkVisibility({ visibilityProperty: true }) || el.closest('[aria-hidden="true"]');
  }).map(name);
  return { missed, unseen, stops: walk.map(name) };
}

// Presses Tab until a whole round brings no stop it has not made before (or `limit` presses), and
// judges the walk: {missed, unseen, stops} (see judgeWalk). The first round may pass a control the
// mouse clicked last: the browser goes on from there when Tab leaves the last page for the toolbar.
export async function tabWalk(page, limit = 400) {
  // Keys pressed while the program still writes a page, or follows a command, wait for it: the
  // walk starts once the window is idle, so that each Tab moves the focus as it is pressed.
  await page.waitForFunction(() => !document.querySelector('[aria-busy="true"]'));
  await page.evaluate(() => { window.__tabWalk = []; });
  let stale = 0;
  let count = 0;
  for (let i = 0; i < limit && stale <= count + 2; i++) {
    await page.keyboard.press('Tab');
    const at = await page.evaluate(recordStop);
    if (at >= count) {
      count = at + 1;
      stale = 0;
    } else {
      stale++;
    }
  }
  return page.evaluate(judgeWalk);
}
