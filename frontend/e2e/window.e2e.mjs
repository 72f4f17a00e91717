// The real window: the product binary without a session, and the shell harness for
// page events from other threads.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { createServer as createTCPServer } from 'node:net';
import { createServer as createHTTPServer } from 'node:http';
import { emptyConfigDir, freePort, launch, screenshot } from './window.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits for the dialog titled `title` and gives it the keyboard.
async function focusDialog(title) {
  for (let i = 0; i < 100; i++) {
    try {
      const id = execFileSync('xdotool', ['search', '--name', title]).toString().trim().split('\n')[0];
      await sleep(1000); // the dialog takes keys only once it has been drawn
      execFileSync('xdotool', ['windowfocus', '--sync', id]);
      return;
    } catch {
      await sleep(100);
    }
  }
  throw new Error(`no dialog titled ${title}`);
}

const artifacts = process.env.VELK_ARTIFACTS ?? '.';

describe('velk-zuzo without a session', () => {
  let w;
  before(async () => {
    w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', emptyConfigDir()]);
  });
  after(async () => {
    await w?.stop();
  });

  test('page is served from the app origin and shows the not-signed-in state', async () => {
    assert.equal(await w.insp.evaluate('location.href'), 'app://velk-zuzo/index.html');
    assert.equal(await w.insp.evaluate('document.title'), 'velk-zuzo');
    for (let i = 0; i < 50 && !(await w.insp.evaluate(`!!document.querySelector('[data-testid=not-signed-in]')`)); i++) {
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(await w.insp.evaluate(`document.querySelector('[data-testid=not-signed-in]')?.textContent`), 'Not signed in — run: velk login');
    assert.equal(await w.insp.evaluate(`getComputedStyle(document.documentElement).backgroundColor`), 'rgb(17, 24, 39)');
    await screenshot(join(artifacts, 'window-e2e.png'));
  });

  // The icon waits for the page's start-up (it holds the main thread a while); it comes.
  test('the window gets its icon after the page has loaded', async () => {
    const win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^velk-zuzo$']).toString().trim().split('\n')[0];
    let icon = '';
    for (let i = 0; i < 100 && !/_NET_WM_ICON\(CARDINAL\) =\s*Icon/.test(icon); i++) {
      await sleep(100);
      icon = execFileSync('xprop', ['-id', win, '_NET_WM_ICON']).toString();
    }
    assert.match(icon, /_NET_WM_ICON\(CARDINAL\) =\s*Icon \(128 x 128\)/);
  });

  test('bound operations answer as the not-signed-in state', async () => {
    assert.deepEqual(await w.insp.call('GetSession'), { ok: true, value: { signed_in: false } });
    assert.deepEqual(await w.insp.call('AppInfo'), { ok: true, value: 'velk-zuzo — Velk desktop client (not signed in — run: velk login)' });
    assert.deepEqual(await w.insp.call('GetConversations'), { ok: false, error: 'not signed in — run: velk login', type: 'string' });
    assert.deepEqual(await w.insp.call('LogFrontendError', 'error', 'e2e probe'), { ok: true });
    assert.match(w.log(), /velk-zuzo: frontend uncaught error \(origin \): e2e probe/);
  });

  test('the bridge rejects calls that do not fit the operation', async () => {
    assert.deepEqual(await w.insp.call('SendTurn', 'c', 'x'), { ok: false, error: 'velk bridge: SendTurn takes 3 arguments, got 2', type: 'string' });
    assert.deepEqual(await w.insp.call('SendTurn', 'c', 'x', 'yes'), { ok: false, error: 'velk bridge: SendTurn argument 3 must be a boolean', type: 'string' });
    // A call nested deeper than any record is refused before it is parsed.
    const deep = await w.insp.evaluate(`(() => { let a = 0; for (let i = 0; i < 5000; i++) a = [a]; return window.velk.app.AppInfo(a).catch((e) => e); })()`);
    assert.equal(deep, 'velk bridge: call nested too deeply');
  });

  // Only the bridge script in the top frame holds the call key: messages posted past
  // it, from this frame or from any other, are refused whatever they ask.
  test('calls that do not come through the bridge script are refused', async () => {
    const post = (target, text) =>
      w.insp.evaluate(`(() => {
        const handler = ${target}.webkit?.messageHandlers?.velk;
        if (!handler) return 'no handler';
        return handler.postMessage(${JSON.stringify(text)}).then((t) => 'answered: ' + t, (e) => e.message);
      })()`);
    const deep = '{"op":"AppInfo","args":' + '['.repeat(100000);
    for (const text of ['{"op":"AppInfo","args":[]}', 'not json', deep]) {
      assert.equal(await post('window', text), 'velk bridge: call refused');
    }
    await w.insp.evaluate(`(() => { const f = document.createElement('iframe'); f.id = 'probe-frame'; document.body.append(f); return true; })()`);
    const fromFrame = await post(`document.getElementById('probe-frame').contentWindow`, '{"op":"AppInfo","args":[]}');
    assert.ok(['velk bridge: call refused', 'no handler'].includes(fromFrame), fromFrame);
    await w.insp.evaluate(`(document.getElementById('probe-frame').remove(), true)`);
  });

  test('the content policy refuses frames and inline styles', async () => {
    const csp = await w.insp.evaluate(`fetch('./index.html').then((r) => r.headers.get('Content-Security-Policy'))`);
    assert.match(csp, /(^|; )frame-src 'none'(;|$)/);
    assert.match(csp, /(^|; )style-src 'self'(;|$)/);
    const violations = await w.insp.evaluate(`new Promise((resolve) => {
      const seen = [];
      document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
      const f = document.createElement('iframe');
      f.src = './index.html';
      document.body.insertAdjacentHTML('beforeend', '<p id="probe-style" style="color: rgb(255, 0, 0)">x</p>');
      document.body.append(f);
      setTimeout(() => {
        const color = getComputedStyle(document.getElementById('probe-style')).color;
        f.remove();
        document.getElementById('probe-style').remove();
        resolve({ seen: [...new Set(seen)].sort(), color });
      }, 300);
    })`);
    assert.notEqual(violations.color, 'rgb(255, 0, 0)');
    assert.ok(violations.seen.includes('frame-src'), JSON.stringify(violations));
    assert.ok(violations.seen.some((d) => d.startsWith('style-src')), JSON.stringify(violations));
  });

  test('navigation never leaves the app origin', async () => {
    // A closed port WebKit itself would load (it refuses a few, such as 9, on its own).
    const port = await freePort();
    await w.insp.evaluate(`(location.href = 'http://127.0.0.1:${port}/elsewhere', true)`);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await w.insp.evaluate('location.href'), 'app://velk-zuzo/index.html');
    assert.equal(await w.insp.evaluate(`window.open('http://127.0.0.1:${port}/popup') === null`), true);
  });

  // The default menu would offer "Open Link" and "Download Linked File" first; what
  // stays starts with copying the link.
  test('the context menu keeps only editing and copy entries', async () => {
    const link = 'https://example.invalid/menu-probe';
    await w.insp.evaluate(`(() => {
      document.body.insertAdjacentHTML('beforeend', '<a id="probe-link" href="${link}">menu probe</a><textarea id="probe-text"></textarea>');
      for (const [id, top] of [['probe-link', 10], ['probe-text', 100]]) {
        const el = document.getElementById(id);
        Object.assign(el.style, { position: 'fixed', left: '10px', top: top + 'px', width: '200px', height: '40px', zIndex: 1000, display: 'block', background: '#fff' });
      }
      return true;
    })()`);
    const win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^velk-zuzo$']).toString().trim().split('\n')[0];
    execFileSync('xdotool', ['mousemove', '--window', win, '50', '25', 'click', '3']);
    await sleep(800);
    execFileSync('xdotool', ['key', 'Down', 'Return']);
    await sleep(300);
    await w.insp.evaluate(`(document.getElementById('probe-text').focus(), true)`);
    execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+v']);
    let pasted = '';
    for (let i = 0; i < 30 && pasted !== link; i++) {
      await sleep(100);
      pasted = await w.insp.evaluate(`document.getElementById('probe-text').value`);
    }
    assert.equal(pasted, link);
    assert.equal(await w.insp.evaluate('location.href'), 'app://velk-zuzo/index.html');
    await w.insp.evaluate(`(document.getElementById('probe-link').remove(), document.getElementById('probe-text').remove(), true)`);
  });

  test('an unhandled rejection shows the banner and reaches the native log', async () => {
    await w.insp.evaluate(`(Promise.reject(new Error('e2e rejection')), true)`);
    await new Promise((r) => setTimeout(r, 300));
    const text = await w.insp.evaluate(`document.getElementById('velk-zuzo-error-banner-body')?.textContent ?? ''`);
    assert.match(text, /^velk-zuzo hit an uncaught error\. The view may have stopped updating — reopen the conversation or restart\.\n\ne2e rejection/);
    assert.match(w.log(), /velk-zuzo: frontend uncaught unhandledrejection \(origin \): e2e rejection/);
  });
});

describe('page events from other threads', () => {
  let w;
  before(async () => {
    w = await launch(process.env.VELK_HARNESS_BIN);
  });
  after(async () => {
    await w?.stop();
  });

  test('arrive in order, all of them', async () => {
    await w.insp.evaluate(`(window.__got = [], window.velk.events.on('velk:activity', (p) => window.__got.push(p.seq)), true)`);
    assert.deepEqual(await w.insp.call('EmitBurst', 'velk:activity', '2000'), { ok: true });
    let got = [];
    for (let i = 0; i < 100; i++) {
      got = await w.insp.evaluate('window.__got');
      if (got.length >= 2000) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.equal(got.length, 2000);
    assert.deepEqual(got, [...got].sort((a, b) => a - b));
  });

  test('a throwing listener does not stop the others', async () => {
    await w.insp.evaluate(`(window.__ok = 0, window.velk.events.on('velk:x', () => { throw new Error('listener failed'); }),
      window.velk.events.on('velk:x', () => window.__ok++), true)`);
    await w.insp.call('EmitBurst', 'velk:x', '3');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await w.insp.evaluate('window.__ok'), 3);
  });

  test('the open-file dialog answers the chosen path, or nothing when cancelled', async () => {
    const picked = w.insp.call('PickFile', 'Attach a file');
    let answer;
    picked.then((a) => (answer = a));
    await focusDialog('Attach a file');
    // Keys sent while the dialog is still settling can be lost; type the path again
    // until the dialog answers.
    for (let i = 0; i < 5 && answer === undefined; i++) {
      execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+l']);
      await sleep(300);
      execFileSync('xdotool', ['type', '--delay', '20', '/etc/hostname']);
      execFileSync('xdotool', ['key', 'Return']);
      for (let j = 0; j < 20 && answer === undefined; j++) await sleep(100);
    }
    assert.deepEqual(await picked, { ok: true, value: '/etc/hostname' });

    const cancelled = w.insp.call('PickFile', 'Attach a file');
    await focusDialog('Attach a file');
    execFileSync('xdotool', ['key', 'Escape']);
    assert.deepEqual(await cancelled, { ok: true, value: '' });
  });

  test('closing the window runs the stop callback with the run context ended, then exits 0', async () => {
    const harness = await launch(process.env.VELK_HARNESS_BIN);
    harness.insp.close();
    harness.child.kill('SIGTERM');
    const { code } = await harness.exited;
    assert.equal(code, 0);
    assert.match(harness.log(), /harness: stopped, context ended/);
  });

  test('results keep key order and empty lists stay arrays', async () => {
    assert.deepEqual(await w.insp.evaluate(`window.velk.app.Records('x').then((r) => Object.keys(r))`), ['b', 'a']);
    assert.deepEqual(await w.insp.call('Records', 'empty-list'), { ok: true, value: [] });
    assert.deepEqual(await w.insp.call('Fail', 'plain text'), { ok: false, error: 'plain text', type: 'string' });
  });
});

// A peer that takes connections and never answers; `connected` resolves on the first.
async function silentPeer() {
  const sockets = [];
  let first;
  const connected = new Promise((r) => (first = r));
  const srv = createTCPServer((sock) => {
    // The app's end is reset when its process exits; that is the point, not an error.
    sock.on('error', () => {});
    sockets.push(sock);
    first();
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  return {
    url: (scheme) => `${scheme}://127.0.0.1:${srv.address().port}`,
    connected,
    close: () => {
      for (const s of sockets) s.destroy();
      srv.close();
    },
  };
}

// An issuer that serves its discovery document, so start-up gets past the session load.
async function discoveryOnly() {
  const srv = createHTTPServer((req, res) => {
    const base = `http://127.0.0.1:${srv.address().port}`;
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({ issuer: base, authorization_endpoint: `${base}/auth`, token_endpoint: `${base}/token` }));
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${srv.address().port}`, close: () => srv.close() };
}

function sessionDir({ issuer, natsURL }) {
  const dir = emptyConfigDir();
  const session = {
    brain_url: `http://127.0.0.1:1`, // refused at once: the activity channel is not what hangs
    nats_url: natsURL,
    issuer,
    client_id: 'velk-zuzo',
    access_token: 'at-e2e',
    refresh_token: 'rt-e2e',
    expiry: new Date(Date.now() + 3600_000).toISOString(),
    user_id: 'u-e2e',
  };
  writeFileSync(join(dir, 'config.json'), JSON.stringify(session), { mode: 0o600 });
  return dir;
}

// Start-up runs beside the page; a peer that hangs must not keep a closed window's
// process alive for the peer's time-outs. Discovery would wait 10 s; the bus client's
// own attempt at one server cannot be interrupted and ends within its 2 s, but the
// start-up no longer waits for it.
describe('closing the window during a hung start-up', () => {
  const cases = [
    { name: 'the session load hangs', hang: 'issuer' },
    { name: 'the bus connection hangs', hang: 'bus' },
  ];
  for (const c of cases) {
    test(`${c.name}: the process ends within a few seconds`, async () => {
      const silent = await silentPeer();
      const issuer = c.hang === 'bus' ? await discoveryOnly() : null;
      const dir = sessionDir({ issuer: issuer ? issuer.url : silent.url('http'), natsURL: silent.url('nats') });
      const w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', dir]);
      try {
        await silent.connected; // start-up is now waiting on the silent peer
        w.insp.close();
        const start = Date.now();
        w.child.kill('SIGTERM');
        const { code } = await w.exited;
        const took = Date.now() - start;
        assert.equal(code, 0, w.log());
        // Not after the shell's 5-second grace for work still running: nothing was left.
        assert.doesNotMatch(w.log(), /window closed with calls still running/);
        assert.ok(took < 4500, `exited after ${took} ms:\n${w.log()}`);
      } finally {
        if (w.child.exitCode === null) w.child.kill('SIGKILL');
        silent.close();
        issuer?.close();
      }
    });
  }
});
