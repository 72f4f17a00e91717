// Starts a window binary with the remote inspector on a free port and connects to it.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Inspector } from './webkit-remote.mjs';

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

/** `ready` is the page expression that says the page has loaded (the bridge's
 *  globals by default; a window without our bridge names its own). Each window keeps
 *  its saved state, its local memory and its web storage in fresh directories unless
 *  `env` names them (XDG_STATE_HOME, XDG_DATA_HOME), and shows the dark theme unless `env`
 *  names another GTK theme (GTK_THEME). */
export async function launch(bin, args = [], env = {}, ready = '!!window.velk') {
  const port = await freePort();
  const log = [];
  const child = spawn(bin, args, {
    env: {
      ...process.env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`,
      XDG_STATE_HOME: mkdtempSync(join(tmpdir(), 'velk-e2e-state-')),
      // The web view's own storage (the last theme shown, among others), fresh per window
      // unless a suite keeps it, so no suite starts in what the previous one left.
      XDG_DATA_HOME: mkdtempSync(join(tmpdir(), 'velk-e2e-data-')),
      // The test display has no settings portal, so the GTK theme decides light or dark:
      // dark unless a suite says otherwise (appearance.e2e.mjs covers both).
      GTK_THEME: 'Adwaita:dark', ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  child.stdout.on('data', (d) => log.push(d.toString()));
  child.stderr.on('data', (d) => log.push(d.toString()));
  const insp = await Inspector.connect(port);
  // Evaluations fail while the page is still replacing the first empty document.
  for (let i = 0; ; i++) {
    const loaded = await insp.evaluate(`document.readyState === 'complete' && ${ready}`).catch(() => false);
    if (loaded) break;
    if (i === 100) throw new Error(`page did not load:\n${log.join('')}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    insp,
    child,
    exited,
    log: () => log.join(''),
    async stop() {
      insp.close();
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

export function screenshot(path) {
  return new Promise((resolve, reject) =>
    execFile('import', ['-window', 'root', path], (err) => (err ? reject(err) : resolve(path))),
  );
}

export function emptyConfigDir() {
  return mkdtempSync(join(tmpdir(), 'velk-e2e-'));
}

/** Waits for the top-level window titled `title` (a dialog of the app) and gives it the
 *  keyboard, once it has been drawn: keys sent earlier are lost. */
export async function focusDialog(title) {
  for (let i = 0; i < 100; i++) {
    try {
      const id = (await new Promise((resolve, reject) =>
        execFile('xdotool', ['search', '--onlyvisible', '--name', title], (err, out) => (err ? reject(err) : resolve(out))))).trim().split('\n')[0];
      await new Promise((r) => setTimeout(r, 1000));
      await new Promise((resolve, reject) => execFile('xdotool', ['windowfocus', '--sync', id], (err) => (err ? reject(err) : resolve())));
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  throw new Error(`no dialog titled ${title}`);
}
