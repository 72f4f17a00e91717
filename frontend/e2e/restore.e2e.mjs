// Picking up where the user left off, in the real window against the platform stand-in:
// three conversations placed from the drawer, drafts typed with real key presses while
// the focus moves, the window resized, closed the way a desktop closes it; the next
// start shows the same panes, focus, drafts and size. Then the one-window rule on a
// private session bus (a real dbus-daemon), and a state directory that cannot be made.
// Screenshots go under build/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { emptyConfigDir, launch, screenshot } from './window.mjs';
import { root, startPlatform, until } from './platform.mjs';
import { showInPane } from './panes.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');
const bin = process.env.VELK_ZUZO_BIN;

const HELPERS = `(window.__r = {
  focus: () => (document.querySelector('header').textContent.match(/focus \\[(\\d)\\]/) ?? [])[1] ?? null,
  panes: () => [1, 2, 3, 4].map((s) => document.querySelector('.cell.content[data-slot="' + s + '"] .name')?.textContent ?? null),
  box: () => document.querySelector('textarea[aria-label="Message"]'),
  banner: () => document.querySelector('[role="alert"]')?.textContent ?? '',
}, true)`;

const NAMES = ['Welcome to velk', 'Refactor the relay', 'ACP pairing session', null];
const xdo = (...args) => execFileSync('xdotool', args).toString().trim();
const windowId = () => xdo('search', '--onlyvisible', '--name', 'velk-zuzo').split('\n')[0];
const sizeOf = (win) => {
  const m = xdo('getwindowgeometry', win).match(/Geometry: (\d+)x(\d+)/);
  return m ? [Number(m[1]), Number(m[2])] : null;
};

async function closeWindow(w) {
  // SIGTERM closes the window as its close button does: the page saves first.
  w.insp.close();
  w.child.kill('SIGTERM');
  const { code } = await w.exited;
  assert.equal(code, 0, w.log());
}

describe('the next start picks up where the last one ended', () => {
  let platform;
  let w;
  const stateHome = mkdtempSync(join(tmpdir(), 'velk-e2e-state-'));
  const page = (expr) => w.insp.evaluate(expr);
  const start = async () => {
    w = await launch(bin, ['--config-dir', platform.configDir], { XDG_STATE_HOME: stateHome });
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
    await page(HELPERS);
  };

  before(async () => {
    platform = await startPlatform();
    await start();
  });
  after(async () => {
    if (w?.child.exitCode === null) await w.stop();
    await platform?.stop();
  });

  test('panes, focus, drafts and the window size come back; a missing conversation leaves its pane empty', async () => {
    await showInPane(w.insp, until, 'conv-welcome', 1);
    await showInPane(w.insp, until, 'conv-relay', 2);
    await showInPane(w.insp, until, 'conv-acp', 3);
    const win = windowId();
    xdo('windowfocus', '--sync', win);

    // One draft per conversation, typed for real while the focus moves between panes.
    const typeDraft = async (slot, words) => {
      await until(`focus on ${slot}`, async () => (await page('__r.focus()')) === String(slot));
      await page('(__r.box().focus(), true)');
      xdo('type', '--delay', '20', words);
      await until(`"${words}" in the box`, async () => (await page('__r.box().value')) === words);
    };
    await typeDraft(1, 'first thoughts on welcome');
    xdo('key', 'Next');
    await until('an empty box for pane 2', async () => (await page('__r.focus()')) === '2' && (await page('__r.box().value')) === '');
    await typeDraft(2, 'rename the durable helper');
    xdo('key', 'Prior');
    await until("pane 1's draft back", async () => (await page('__r.box().value')) === 'first thoughts on welcome');
    xdo('key', 'Next');
    await until("pane 2's draft back", async () => (await page('__r.box().value')) === 'rename the durable helper');

    xdo('windowsize', '--sync', win, '1100', '720');
    await until('the new size', () => JSON.stringify(sizeOf(win)) === '[1100,720]');
    assert.deepEqual(await page('__r.panes()'), NAMES);
    await screenshot(join(artifacts, 'restore-before.png'));
    await closeWindow(w);

    const file = readdirSync(join(stateHome, 'velk-zuzo')).find((n) => n.endsWith('.ini'));
    const saved = readFileSync(join(stateHome, 'velk-zuzo', file), 'utf8');
    assert.match(saved, /width=1100/);
    assert.match(saved, /height=720/);
    assert.match(saved, /rename the durable helper/);

    // The stand-in forgets nothing between the runs; a conversation the list no longer
    // shows is made by editing the saved state: pane 4 names one that does not exist.
    writeFileSync(join(stateHome, 'velk-zuzo', file), saved.replace('"3":"conv-acp"', '"3":"conv-acp","4":"conv-gone"'));

    await start();
    await until('the panes back', async () => JSON.stringify(await page('__r.panes()')) === JSON.stringify(NAMES));
    assert.equal(await page('__r.focus()'), '2');
    await until("pane 2's draft", async () => (await page('__r.box()?.value')) === 'rename the durable helper');
    assert.equal(await page('__r.banner()'), '', 'no error banner for the missing conversation');
    assert.deepEqual(sizeOf(windowId()), [1100, 720]);
    xdo('windowfocus', '--sync', windowId());
    xdo('key', 'Prior');
    await until("pane 1's draft", async () => (await page('__r.box().value')) === 'first thoughts on welcome');
    xdo('key', 'Next');
    await until('pane 2 again', async () => (await page('__r.focus()')) === '2');
    await screenshot(join(artifacts, 'restore-after.png'));
  });
});

describe('one window per configuration directory', () => {
  let bus;
  let address;
  before(async () => {
    bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const lines = [];
    createInterface({ input: bus.stdout }).on('line', (l) => lines.push(l));
    address = await until('the session bus', () => lines[0]);
  });
  after(() => bus?.kill('SIGTERM'));

  test('a second start raises the running window and ends; another directory opens its own', async () => {
    const dir = emptyConfigDir();
    const env = { DBUS_SESSION_BUS_ADDRESS: address };
    const first = await launch(bin, ['--config-dir', dir], env);
    try {
      const second = spawn(bin, ['--config-dir', dir], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '';
      second.stderr.on('data', (d) => (out += d));
      const code = await new Promise((resolve) => second.once('exit', resolve));
      assert.equal(code, 0);
      assert.match(out, /velk-zuzo: already running for this configuration directory; its window was raised/);
      assert.equal(xdo('search', '--onlyvisible', '--name', 'velk-zuzo').split('\n').length, 1);

      const other = await launch(bin, ['--config-dir', emptyConfigDir()], env);
      try {
        await until('two windows', () => xdo('search', '--onlyvisible', '--name', 'velk-zuzo').split('\n').length === 2);
      } finally {
        await other.stop();
      }
    } finally {
      await first.stop();
    }
  });
});

describe('a state directory that cannot be made', () => {
  test('the window runs, and the failed saves are logged once', async () => {
    const home = mkdtempSync(join(tmpdir(), 'velk-e2e-state-'));
    writeFileSync(join(home, 'velk-zuzo'), 'a file where the directory would go');
    const w = await launch(bin, ['--config-dir', emptyConfigDir()], { XDG_STATE_HOME: home });
    // The page saves a few times: each preference switch is saved.
    for (const on of [false, true, false]) {
      assert.equal((await w.insp.call('SavePageState', { version: 1, preferences: { readAloud: on } })).ok, false);
    }
    assert.match(await w.insp.evaluate(`document.body.textContent`), /Not signed in/);
    await closeWindow(w);
    assert.equal(w.log().match(/velk-zuzo: saved state not written to /g)?.length, 1, w.log());
  });
});

describe('a saved size larger than the screen', () => {
  let w;
  after(async () => {
    if (w?.child.exitCode === null) await w.stop();
  });

  test('opens fitted to the screen, wholly on it', async () => {
    const home = mkdtempSync(join(tmpdir(), 'velk-e2e-state-'));
    const dir = emptyConfigDir();
    w = await launch(bin, ['--config-dir', dir], { XDG_STATE_HOME: home });
    // Without a window manager only a resize tells the window its geometry.
    xdo('windowsize', '--sync', windowId(), '900', '600');
    await until('the new size', () => JSON.stringify(sizeOf(windowId())) === '[900,600]');
    await closeWindow(w);
    const file = join(home, 'velk-zuzo', readdirSync(join(home, 'velk-zuzo')).find((n) => n.endsWith('.ini')));
    const saved = readFileSync(file, 'utf8');
    const edited = [['width', 4000], ['height', 3000], ['x', -500], ['y', -500]]
      .reduce((text, [key, v]) => text.replace(new RegExp(`^${key}=-?\\d+$`, 'm'), `${key}=${v}`), saved);
    assert.notEqual(edited, saved);
    writeFileSync(file, edited);

    // No window manager here: the window is placed and sized exactly as the app asks.
    w = await launch(bin, ['--config-dir', dir], { XDG_STATE_HOME: home });
    const win = windowId();
    const [sw, sh] = execFileSync('xwininfo', ['-root']).toString().match(/Width: (\d+)\s+Height: (\d+)/).slice(1).map(Number);
    assert.deepEqual(sizeOf(win), [sw, sh]);
    assert.match(execFileSync('xwininfo', ['-id', win]).toString(), /Absolute upper-left X:\s+0\s+Absolute upper-left Y:\s+0\n/);
    await closeWindow(w);
  });
});
