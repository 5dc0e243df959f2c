// Who may talk to the bridge server: the launch token works once, everything else needs the
// cookie, Host and Origin must be ours, and each page has one session.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { randomBytes } from 'node:crypto';
import { launchChromium, startFixture, openThroughLaunch, WAIT_MS } from './browser.mjs';

let fixture, base, cookie;

// One raw HTTP request (optionally a WebSocket upgrade) with exactly the headers given.
function request(path, headers = {}, { upgrade = false } = {}) {
  const url = new URL(base);
  const all = { Host: url.host, ...headers };
  if (upgrade) {
    Object.assign(all, { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
      'Sec-WebSocket-Key': randomBytes(16).toString('base64') });
  }
  for (const k of Object.keys(all)) if (all[k] === undefined) delete all[k];
  return new Promise((resolve, reject) => {
    const req = http.request({ host: url.hostname, port: url.port, path, headers: all, setHost: false, agent: false, timeout: WAIT_MS });
    req.on('response', (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('upgrade', (res, socket) => resolve({ status: res.statusCode, headers: res.headers, socket }));
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', reject);
    req.end();
  });
}

before(async () => {
  fixture = await startFixture();
  base = fixture.origin;
});
after(async () => { await fixture?.stop(); });

test('without the cookie everything is forbidden, and a wrong token gets no cookie', async () => {
  const token = new URL(fixture.launch).searchParams.get('t');
  for (const path of ['/shell.html', '/bridge.js', '/t/contract.html', '/launch', '/launch?t=',
    '/launch?t=' + 'f'.repeat(token.length), '/launch?t=' + token.slice(1)]) {
    const res = await request(path);
    assert.equal(res.status, 403, path);
    assert.equal(res.headers['set-cookie'], undefined, path);
  }
});

test('the token works once and gives an HttpOnly SameSite=Strict cookie', async () => {
  const launch = new URL(fixture.launch);
  const first = await request(launch.pathname + launch.search);
  assert.equal(first.status, 303);
  assert.equal(first.headers.location, '/shell.html');
  const setCookie = first.headers['set-cookie'][0];
  assert.match(setCookie, /HttpOnly/);
  assert.match(setCookie, /SameSite=Strict/);
  cookie = setCookie.split(';')[0];
  const again = await request(launch.pathname + launch.search);
  assert.equal(again.status, 403);
  assert.equal(again.headers['set-cookie'], undefined);
});

test('with the cookie, files come only from the table, with the CSP', async () => {
  const shell = await request('/shell.html', { Cookie: cookie });
  assert.equal(shell.status, 200);
  assert.equal(shell.headers['content-security-policy'], "default-src 'self'");
  assert.match(shell.headers['content-type'], /^text\/html/);
  assert.match(shell.body, /<script src="\/bridge.js"><\/script>/);
  for (const path of ['/nope.html', '/../CMakeLists.txt', '/%2e%2e/CMakeLists.txt', '/gui/res/shell.html', '//etc/passwd', '/BRIDGE.md']) {
    assert.equal((await request(path, { Cookie: cookie })).status, 404, path);
  }
  assert.equal((await request('/shell.html?x=1', { Cookie: cookie })).status, 200);
});

test('a foreign Host or Origin is refused, even with the cookie', async () => {
  const port = new URL(base).port;
  const cases = [
    [{ Host: 'evil.example:' + port }],
    [{ Host: 'localhost:' + port }],
    [{ Host: undefined }],
    [{ Origin: 'http://evil.example' }],
    [{ Origin: 'http://127.0.0.1:' + (Number(port) === 1 ? 2 : 1) }],
    [{ Origin: 'null' }],
  ];
  for (const [headers] of cases) {
    const res = await request('/shell.html', { Cookie: cookie, ...headers });
    assert.equal(res.status, 403, JSON.stringify(headers));
  }
});

test('a WebSocket needs our Origin and the cookie, and a page has one session at a time', async () => {
  const page = '/bridge?page=' + encodeURIComponent('/t/second.html');
  assert.equal((await request(page, { Cookie: cookie, Origin: 'http://evil.example' }, { upgrade: true })).status, 403);
  assert.equal((await request(page, { Cookie: cookie }, { upgrade: true })).status, 403, 'no Origin');
  assert.equal((await request(page, { Origin: base }, { upgrade: true })).status, 403, 'no cookie');
  assert.equal((await request('/bridge?page=%2Fnope.html', { Cookie: cookie, Origin: base }, { upgrade: true })).status, 404);
  const first = await request(page, { Cookie: cookie, Origin: base }, { upgrade: true });
  assert.equal(first.status, 101);
  await fixture.event('/t/second.html', (e) => e.ev === 'open', 'open of the first session');
  const second = await request(page, { Cookie: cookie, Origin: base }, { upgrade: true });
  assert.equal(second.status, 409);
  first.socket.destroy();
  await fixture.event('/t/second.html', (e) => e.ev === 'closed', 'close of the first session');
  const third = await request(page, { Cookie: cookie, Origin: base }, { upgrade: true });
  assert.equal(third.status, 101, 'the page is free again once its session ended');
  third.socket.destroy();
});

test('in Chromium, a second copy of an open page gets no session', async () => {
  const f = await startFixture();
  const browser = await launchChromium();
  try {
    const one = await browser.newPage();
    await openThroughLaunch(one, f, '/t/second.html');
    await f.event('/t/second.html', (e) => e.ev === 'ready', 'ready of the first copy');
    const two = await browser.newPage();
    await two.goto(f.origin + '/t/second.html');
    await two.waitForFunction(() => window.__pvxBridge.status === 'closed', null, { timeout: WAIT_MS });
    assert.equal(await two.evaluate(() => window.__pvxBridge.sessions), 0);
    assert.equal(f.events('/t/second.html').filter((e) => e.ev === 'open').length, 1);
    assert.deepEqual((await f.run('/t/second.html', [{ op: 'call', fn: 'nothing', args: [] }])).values[0], { code: 101 });
  } finally {
    await browser.close();
    await f.stop();
  }
});
