// What a screen reader finds in the real window: its accessibility tree read through the
// accessibility bus (at-spi-bus-launcher on a private session bus, read with pyatspi by
// atspiTree.py), signed in against the platform stand-in with an answer shown and an
// approval waiting. Every control has a name and a role, the messages are a log, a new
// approval is an alert (in the tree and in the page), and the steps that stream while a
// turn runs are busy rather than read out one by one. Then the keyboard alone: the
// focus is always visible, in both themes, and Escape gives it back where it came from.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { launch } from './window.mjs';
import { root, startPlatform, until } from './platform.mjs';
import { showInPane } from './panes.mjs';

const run = promisify(execFile);
const script = join(root, 'frontend', 'e2e', 'atspiTree.py');

function start(cmd, args, env = {}) {
  const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  createInterface({ input: child.stdout }).on('line', (l) => lines.push(l));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return { child, lines, stop: async () => { child.kill('SIGTERM'); await exited; } };
}

// Roles a user operates, as the accessibility bus names them: each needs a name.
const CONTROLS = new Set(['push button', 'toggle button', 'check box', 'radio button', 'combo box', 'entry', 'password text', 'spin button', 'link', 'page tab', 'menu item', 'list box']);

const key = (...names) => execFileSync('xdotool', ['key', '--delay', '60', ...names]);

describe('the window as a screen reader finds it', () => {
  let bus, a11y, platform, w, win, env;
  const page = (expr) => w.insp.evaluate(expr);
  const tree = async () => JSON.parse((await run('/usr/bin/python3', [script, 'velk-zuzo'], { env: { ...process.env, ...env }, maxBuffer: 64 << 20 })).stdout);
  const focusWindow = () => execFileSync('xdotool', ['windowfocus', '--sync', win]);

  before(async () => {
    bus = start('dbus-daemon', ['--session', '--nofork', '--print-address=1']);
    const address = await until('the session bus', () => bus.lines[0]);
    env = { DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: '', GTK_A11Y: '' };
    a11y = start(process.env.VELK_ATSPI_LAUNCHER ?? '/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'], env);
    await until('the accessibility bus', async () =>
      (await run('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.a11y.Bus'], { env: { ...process.env, ...env } })).stdout.includes('true'));
    // Steps at a tenth of a second, so the long turn still runs while the tree is read.
    platform = await startPlatform({ DEMO_PACE: '100' });
    w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', platform.configDir], env);
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
    await showInPane(w.insp, until, 'conv-welcome', 1);
    await showInPane(w.insp, until, 'conv-relay', 2);
    win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'velk-zuzo']).toString().trim().split('\n')[0];
  });
  after(async () => {
    await w?.stop();
    await platform?.stop();
    await a11y?.stop();
    await bus?.stop();
  });

  test('controls are named, the messages are a log, an approval is an alert, running steps are busy', async () => {
    assert.deepEqual(await w.insp.call('SendTurn', 'conv-welcome', 'approve this please', false), { ok: true });
    await until('the approval', () => page(`!!document.querySelector('[role=alert]')?.textContent.includes('Tool approval required')`), 30000);

    const nodes = await until('the web content in the tree', async () => {
      const t = await tree();
      return t.some((n) => n.role === 'log') ? t : null;
    }, 30000);
    const unnamed = nodes.filter((n) => CONTROLS.has(n.role) && !n.name.trim() && n.states.includes('showing'));
    assert.deepEqual(unnamed.map((n) => n.role), [], 'every control has a name');
    const log = nodes.find((n) => n.role === 'log');
    assert.equal(log.name, 'Messages');
    const alerts = nodes.filter((n) => n.role === 'alert' || n.role === 'notification');
    assert.ok(alerts.length >= 1, `an alert in the tree: ${JSON.stringify(nodes.filter((n) => /alert|live/.test(JSON.stringify(n))).slice(0, 5))}`);
    // The page says the same: the approval's alert holds its few words, not its calls.
    assert.match(await page(`document.querySelector('.title[role=alert]').textContent`), /Tool approval required/);
    assert.equal(await page(`document.querySelector('[role=log]').getAttribute('aria-label')`), 'Messages');

    // Steps streaming into the log are busy while the turn runs.
    assert.deepEqual(await w.insp.call('SendTurn', 'conv-relay', 'a long one', false), { ok: true });
    await until('running steps', () => page(`!!document.querySelector('.live-steps[aria-busy=true]')`), 30000);
    const busy = await until('the busy steps in the tree', async () => (await tree()).find((n) => n.states.includes('busy')), 30000);
    assert.ok(busy);
  });

  test('the keyboard alone: focus always visible in both themes, Escape returns it', async () => {
    // An idle conversation, so the message box takes the focus.
    await showInPane(w.insp, until, 'conv-notes', 3);
    focusWindow();
    for (const theme of ['dark', 'light']) {
      await page(`(document.documentElement.dataset.theme = '${theme}', true)`);
      await page(`(document.querySelector('textarea[aria-label="Message"]').focus(), true)`);
      // Tab through the first stops of the page: each focused element shows a ring.
      for (let i = 0; i < 12; i++) {
        key('Tab');
        const ring = await page(`(() => { const e = document.activeElement; if (!e || e === document.body) return 'body';
          const s = getComputedStyle(e); return (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== 'none' ? 'ok' : e.outerHTML.slice(0, 120); })()`);
        assert.ok(ring === 'ok' || ring === 'body', `${theme}: focus visible on ${ring}`);
      }
      // The palette and the find bar open from wherever the focus is, and Escape gives it
      // back to that very element.
      await page(`(window.__from = document.activeElement, true)`);
      key('ctrl+k');
      await until('the palette', () => page(`!!document.querySelector('[role=dialog] input')`));
      key('Escape');
      await until('the focus back from the palette', () => page(`document.activeElement === window.__from`));
      key('ctrl+f');
      await until('the find bar', () => page(`document.activeElement?.getAttribute('aria-label') === 'Find in this conversation'`));
      key('Escape');
      await until('the focus back from find', () => page(`document.activeElement === window.__from`));
    }
  });
});
