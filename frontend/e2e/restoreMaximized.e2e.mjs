// The maximised window across restarts, under a real window manager (openbox) on the
// test's display: a bare X server maximises nothing, so only a window manager can show
// that the state goes round. The window is maximised and restored the way a user does it
// (a double click on the title bar), closed the way a user does it (Alt+F4), and read
// back from the X server (_NET_WM_STATE, the client's size beside its frame). Screenshots
// go under build/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, screenshot } from './window.mjs';
import { root, startPlatform, until } from './platform.mjs';
import { showInPane } from './panes.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');
const bin = process.env.VELK_ZUZO_BIN;
const run = (cmd, ...args) => execFileSync(cmd, args).toString();
const NORMAL = [1000, 640];

const windowId = () => run('xdotool', 'search', '--onlyvisible', '--name', 'velk-zuzo').trim().split('\n')[0];

/** What the X server says of the client window `win`: where and how large it is, its
 *  frame's extents (left, right, top, bottom) and whether it is maximised both ways. */
function xWindow(win) {
  const info = run('xwininfo', '-id', win);
  const num = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  const props = run('xprop', '-id', win, '_NET_WM_STATE', '_NET_FRAME_EXTENTS');
  const extents = props.match(/_NET_FRAME_EXTENTS\(CARDINAL\) = (\d+), (\d+), (\d+), (\d+)/)?.slice(1).map(Number) ?? [0, 0, 0, 0];
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    size: [num('Width'), num('Height')],
    extents,
    maximized: /_NET_WM_STATE_MAXIMIZED_VERT/.test(props) && /_NET_WM_STATE_MAXIMIZED_HORZ/.test(props),
  };
}

function screenSize() {
  const info = run('xwininfo', '-root');
  return [Number(info.match(/Width: (\d+)/)[1]), Number(info.match(/Height: (\d+)/)[1])];
}

/** The window with its frame fills the screen exactly (openbox has no panels, so the
 *  work area is the screen). */
function fillsScreen(w, [sw, sh]) {
  const [l, r, t, b] = w.extents;
  return w.size[0] + l + r === sw && w.size[1] + t + b === sh;
}

// The title bar's double click is openbox's own maximise toggle (its default bindings).
function doubleClickTitleBar(win) {
  const w = xWindow(win);
  const top = w.extents[2];
  run('xdotool', 'mousemove', String(w.x + Math.floor(w.size[0] / 2)), String(w.y - Math.ceil(top / 2)),
    'click', '--repeat', '2', '--delay', '80', '1');
}

/** Records the root window's structure events (xev), to see windows as they were when
 *  mapped; resolves once xev is listening, which a property set on the root shows. */
async function watchRoot() {
  const xev = spawn('xev', ['-root', '-event', 'substructure', '-event', 'property'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  xev.stdout.on('data', (d) => (out += d));
  for (let n = 0; !out.includes('_VELK_PROBE'); n++) {
    run('xprop', '-root', '-f', '_VELK_PROBE', '32c', '-set', '_VELK_PROBE', String(n));
    await until('xev listening', () => out.includes('_VELK_PROBE'), 1000).catch(() => {});
  }
  return { text: () => out, stop: () => xev.kill('SIGTERM') };
}

/** The size of the window manager's frame around `client` (decimal id) when the frame
 *  was mapped: the last size it was configured to before its MapNotify. */
function frameSizeWhenMapped(events, client) {
  const hex = `0x${Number(client).toString(16)}`;
  const frame = events.match(new RegExp(`ReparentNotify event[^\\n]*\\n\\s+event \\S+ window ${hex}, parent (0x[0-9a-f]+)`))?.[1];
  assert.ok(frame, `no frame for ${hex} in:\n${events}`);
  let size = null;
  for (const block of events.split(/\n(?=\S)/)) {
    if (!block.includes(`window ${frame},`)) continue;
    const configured = block.match(/^ConfigureNotify[\s\S]*width (\d+), height (\d+)/);
    if (configured) size = [Number(configured[1]), Number(configured[2])];
    if (block.startsWith('MapNotify')) return size;
  }
  assert.fail(`${frame} never mapped`);
}

describe('a maximised window comes back maximised, and keeps its normal size to return to', () => {
  let platform;
  let wm;
  let w;
  const stateHome = mkdtempSync(join(tmpdir(), 'velk-e2e-state-'));
  const stateDir = join(stateHome, 'velk-zuzo');
  const stateFile = () => join(stateDir, readdirSync(stateDir).find((n) => n.endsWith('.ini')));
  const windowGroup = () => {
    const text = readFileSync(stateFile(), 'utf8');
    const group = text.slice(text.indexOf('[window]'));
    const get = (key) => group.match(new RegExp(`^${key}=(.*)$`, 'm'))?.[1];
    return { width: Number(get('width')), height: Number(get('height')), maximized: get('maximized') };
  };

  const start = async () => {
    w = await launch(bin, ['--config-dir', platform.configDir], { XDG_STATE_HOME: stateHome });
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
    return until('the mapped window', () => {
      try {
        return windowId();
      } catch {
        return null;
      }
    });
  };
  // Alt+F4 is the window manager's close: the window gets the same polite request as
  // from its close button, and the page saves before it goes.
  const closeByWindowManager = async (win) => {
    run('xdotool', 'windowactivate', '--sync', win);
    run('xdotool', 'key', 'alt+F4');
    const { code } = await w.exited;
    w.insp.close();
    assert.equal(code, 0, w.log());
  };

  before(async () => {
    wm = spawn('openbox', ['--sm-disable'], { stdio: ['ignore', 'ignore', 'inherit'] });
    // The window manager is in charge once it has named itself on the root window.
    await until('openbox on the display', () => /window id # 0x/.test(run('xprop', '-root', '_NET_SUPPORTING_WM_CHECK')));
    platform = await startPlatform();
  });
  after(async () => {
    if (w?.child.exitCode === null) await w.stop();
    await platform?.stop();
    wm?.kill('SIGTERM');
  });

  test('maximised by the title bar, closed, restored maximised, then back to its normal size', async () => {
    const screen = screenSize();
    let win = await start();
    await showInPane(w.insp, until, 'conv-welcome', 1);
    run('xdotool', 'windowsize', '--sync', win, String(NORMAL[0]), String(NORMAL[1]));
    await until('the normal size', () => JSON.stringify(xWindow(win).size) === JSON.stringify(NORMAL));
    const place = [xWindow(win).x, xWindow(win).y];
    await screenshot(join(artifacts, 'restore-maximized-1-normal.png'));

    doubleClickTitleBar(win);
    await until('maximised by the window manager', () => xWindow(win).maximized && fillsScreen(xWindow(win), screen));
    await until('the page laid out at the new size', async () => (await w.insp.evaluate('innerWidth')) === xWindow(win).size[0]);
    await screenshot(join(artifacts, 'restore-maximized-2-maximized.png'));
    await closeByWindowManager(win);
    assert.deepEqual(windowGroup(), { width: NORMAL[0], height: NORMAL[1], maximized: 'true' }, 'the size before maximising is kept');

    // Closed while maximised a second time: the normal size survives a maximised run.
    // The window is maximised before it is first shown: its frame appears at the
    // screen's size, never first at the normal size.
    const root = await watchRoot();
    try {
      win = await start();
      await until('restored maximised', () => xWindow(win).maximized && fillsScreen(xWindow(win), screen));
      assert.deepEqual(frameSizeWhenMapped(root.text(), win), screen);
    } finally {
      root.stop();
    }
    await closeByWindowManager(win);
    assert.deepEqual(windowGroup(), { width: NORMAL[0], height: NORMAL[1], maximized: 'true' });

    win = await start();
    await until('restored maximised', () => xWindow(win).maximized && fillsScreen(xWindow(win), screen));
    await until('the panes back', async () => (await w.insp.evaluate(`document.querySelector('.cell.content[data-slot="1"] .name')?.textContent`)) === 'Welcome to velk');
    await screenshot(join(artifacts, 'restore-maximized-3-restored.png'));

    doubleClickTitleBar(win);
    await until('no longer maximised', () => !xWindow(win).maximized);
    await until('the saved normal size', () => JSON.stringify(xWindow(win).size) === JSON.stringify(NORMAL));
    assert.deepEqual([xWindow(win).x, xWindow(win).y], place, 'back where it was before maximising');
    await screenshot(join(artifacts, 'restore-maximized-4-unmaximized.png'));
    await closeByWindowManager(win);
    assert.deepEqual(windowGroup(), { width: NORMAL[0], height: NORMAL[1], maximized: 'false' });
  });
});
