// Reaching an element of a page frame as a person does: the mouse wheel over the page until the
// element lies wholly in sight, then a check that nothing covers it, then a click at its centre.
import assert from 'node:assert/strict';
import { waitFor, WAIT_MS } from './app_harness.mjs';
import { frame } from './journey_support.mjs';

const WHEEL_STEP = 120;
const MAX_WHEELS = 60;

// Where the element `selector` of page `key` is in the window, and the part of the window in which
// it can be seen: the window, cut to its frame and to the area that scrolls it (a page's fixed head
// and foot are not part of that area).
async function placeOf(app, key, selector) {
  const box = await app.page.locator(`#frame-${key}`).boundingBox();
  const found = await frame(app, key).evaluate((sel) => {
    const el = document.querySelector(sel);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    let area = { top: 0, bottom: window.innerHeight, left: 0, right: window.innerWidth };
    const scrollers = [document.scrollingElement];
    for (let p = el.parentElement; p; p = p.parentElement) {
      const oy = getComputedStyle(p).overflowY;
      if ((oy === 'auto' || oy === 'scroll') && p !== document.body && p !== document.documentElement) {
        const a = p.getBoundingClientRect();
        area = { top: Math.max(area.top, a.top), bottom: Math.min(area.bottom, a.bottom),
          left: Math.max(area.left, a.left), right: Math.min(area.right, a.right) };
        scrollers.unshift(p);
        break;
      }
    }
    // How far the wheel can move the element: its area, then (chained) the document.
    const room = { up: 0, down: 0 };
    const scroll = scrollers.filter(Boolean).map((e) => {
      room.up += e.scrollTop;
      room.down += Math.max(0, e.scrollHeight - e.clientHeight - e.scrollTop);
      return `${e === document.scrollingElement ? 'page' : 'area'} ${Math.round(e.scrollTop)}/${e.scrollHeight}/${e.clientHeight}`;
    }).join(', ');
    return { x: r.x, y: r.y, width: r.width, height: r.height, area, room, scroll };
  }, selector);
  assert.ok(box && found && found.width > 0 && found.height > 0, `${selector} of the ${key} page is not laid out`);
  const view = app.page.viewportSize();
  const target = { x: box.x + found.x, y: box.y + found.y, width: found.width, height: found.height };
  const region = {
    top: Math.max(box.y, 0, box.y + found.area.top), bottom: Math.min(box.y + box.height, view.height, box.y + found.area.bottom),
    left: Math.max(box.x, 0, box.x + found.area.left), right: Math.min(box.x + box.width, view.width, box.x + found.area.right),
  };
  const inside = target.y >= region.top - 0.5 && target.y + target.height <= region.bottom + 0.5 &&
    target.x >= region.left - 0.5 && target.x + target.width <= region.right + 0.5;
  return { box, target, region, inside, room: found.room, scroll: found.scroll, x: target.x + target.width / 2, y: target.y + target.height / 2 };
}

// Resolves once the frame page `key` draws after its last change is in use (the third animation
// frame from now: the second may begin while the first is still being taken over). The wheel is
// scrolled by the compositor, which knows a page's new layout and scroll range, or a frame just
// shown at all, only from then on: a wheel sent before is delivered to the page but scrolls nothing.
async function drawn(app, key) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`the ${key} page drew no frame within ${WAIT_MS} ms`)), WAIT_MS);
  });
  try {
    await Promise.race([late, frame(app, key).evaluate(() =>
      new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))))))]);
  } finally {
    clearTimeout(timer);
  }
}

// Whether a click at window point (x, y) reaches `selector` of page `key` and nothing above it.
async function hits(app, key, selector, x, y, box) {
  const top = await app.page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.id || '', [x, y]);
  if (top !== `frame-${key}`) return `the window shows ${top || 'nothing'} there`;
  return frame(app, key).evaluate(([sel, px, py]) => {
    const hit = document.elementFromPoint(px, py);
    const want = document.querySelector(sel);
    return hit && want && (hit === want || want.contains(hit) || hit.contains(want)) ? '' : `${hit?.id || hit?.className || hit?.tagName} covers it`;
  }, [selector, x - box.x, y - box.y]);
}

// Turns the mouse wheel over the page until `selector` is wholly in sight, then checks that nothing
// covers it; returns the point to click. A page that cannot bring it into sight fails here.
export async function reach(app, key, selector) {
  for (let turns = 0; ; turns++) {
    await drawn(app, key);
    const place = await placeOf(app, key, selector);
    if (place.inside) {
      const blocked = await hits(app, key, selector, place.x, place.y, place.box);
      assert.equal(blocked, '', `${selector} of the ${key} page at ${app.page.viewportSize().height} px high`);
      return place;
    }
    assert.ok(turns < MAX_WHEELS, `${selector} of the ${key} page never came into sight`);
    const { region, target } = place;
    const down = target.y + target.height > region.bottom;
    assert.ok(place.room[down ? 'down' : 'up'] > 0, `${selector} of the ${key} page is out of sight and the page cannot ` +
      `scroll ${down ? 'down' : 'up'} to it (at ${Math.round(target.y)}, its area ends at ${Math.round(region.bottom)}; ${place.scroll})`);
    const mx = Math.min(Math.max(place.x, region.left + 2), region.right - 2);
    const my = (region.top + region.bottom) / 2;
    // The page keeps what became of the last wheel for the message below (read after the page's own
    // handlers, which may take the wheel: a focused spin field steps its value).
    await frame(app, key).evaluate(() => {
      if (window.__lastWheel !== undefined) return;
      window.__lastWheel = null;
      window.addEventListener('wheel', (e) => {
        window.__lastWheel = `${e.target.id || e.target.className || e.target.tagName}${e.defaultPrevented ? ', taken by the page' : ''}`;
      }, { passive: true });
    });
    await app.page.mouse.move(mx, my);
    await app.page.mouse.wheel(0, down ? WHEEL_STEP : -WHEEL_STEP);
    try {
      await waitFor(async () => (await placeOf(app, key, selector)).target.y !== target.y, 'the wheel');
    } catch {
      const under = await app.page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.id, [mx, my]);
      const now = await placeOf(app, key, selector);
      const page = await frame(app, key).evaluate(() => {
        const a = document.activeElement;
        return `the page saw ${window.__lastWheel === null ? 'no wheel' : `the wheel on ${window.__lastWheel}`}, ` +
          `focus on ${a && a !== document.body ? a.id || a.className || a.tagName : 'nothing'}`;
      });
      assert.fail(`the wheel at ${Math.round(mx)},${Math.round(my)} over ${under} did not move ${selector} of the ` +
        `${key} page (at ${Math.round(target.y)}, its area ends at ${Math.round(region.bottom)}; scroll before ${place.scroll}, ` +
        `after ${now.scroll}; ${page}; frame ${JSON.stringify(place.box)})`);
    }
  }
}

export async function reachAndClick(app, key, selector) {
  const { x, y } = await reach(app, key, selector);
  await app.page.mouse.click(x, y);
}

