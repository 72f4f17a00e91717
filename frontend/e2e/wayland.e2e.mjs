// Smoke runs of the real window under Wayland: weston's headless compositor (pixman
// renderer, its desktop shell) at scale 1 and at scale 2, signed
// in against the platform stand-in. Each run starts with the panes the X11 run left
// behind, opens the drawer, renders an answer with code and opens the settings; where the
// elements stand relative to the window is compared with the X11 run, and every step is
// photographed under build/ (weston-screenshooter). Only the inspector drives the page
// here: xdotool and the X drag source exist on X11 only.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { launch, screenshot } from './window.mjs';
import { root, sleep, startPlatform, until } from './platform.mjs';
import { showInPane } from './panes.mjs';

const run = promisify(execFile);
const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');
const bin = process.env.VELK_ZUZO_BIN;
// The output's size in the page's pixels, at every scale: the X11 test display's.
const WIDTH = 1280;
const HEIGHT = 900;

// Where each element stands, as fractions of the page's viewport: the last one a selector
// matches, so the newest answer's code block is measured and not a reopened earlier turn's.
const PLACES = `(window.__wl = {
  rect: (sel) => { const e = [...document.querySelectorAll(sel)].pop(); if (!e) return null; const r = e.getBoundingClientRect();
    return [r.left / innerWidth, r.top / innerHeight, r.right / innerWidth, r.bottom / innerHeight].map((v) => Math.round(v * 1000) / 1000); },
  places: (sels) => Object.fromEntries(sels.map((s) => [s, __wl.rect(s)])),
  button: (text, scope) => [...(scope ?? document).querySelectorAll('button')].find((b) => b.textContent.trim() === text),
}, true)`;

const STEPS = {
  panes: ['header', '.cell.content[data-slot="1"]', '.cell.content[data-slot="2"]', 'textarea[aria-label="Message"]'],
  drawer: ['header', 'aside.drawer', 'li.row[data-conv="conv-welcome"]'],
  answer: ['header', '.cell.content[data-slot="1"]', '.cell.content[data-slot="1"] pre'],
  settings: ['[role=dialog][aria-label="User settings"]', '[role=tablist]', 'button[aria-label="Close settings"]'],
};

/** A headless weston at `scale`, its output WIDTH x HEIGHT in page pixels (the memory
 *  surface is `scale` times that). */
async function startWeston(scale) {
  const dir = mkdtempSync(join(tmpdir(), 'velk-wl-'));  // made 0700, as a runtime directory must be
  const socket = `velk-wl-${process.pid}-${scale}`;
  const child = spawn('weston', [
    '--backend=headless-backend.so', '--use-pixman', `--width=${WIDTH}`, `--height=${HEIGHT}`, `--scale=${scale}`,
    '--no-config', '--idle-time=0', `--socket=${socket}`,
    // lets the test's screenshooter read the output
    '--debug',
  ], { env: { ...process.env, XDG_RUNTIME_DIR: dir }, stdio: ['ignore', 'ignore', 'pipe'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  await until('weston', () => readdirSync(dir).includes(`${socket}.lock`) && readdirSync(dir).includes(socket));
  const env = { XDG_RUNTIME_DIR: dir, WAYLAND_DISPLAY: socket, GDK_BACKEND: 'wayland' };
  return {
    env,
    async shot(path) {
      // The screenshooter writes wayland-screenshot-<time>.png into its working directory.
      const cwd = mkdtempSync(join(tmpdir(), 'velk-wl-shot-'));
      await run('weston-screenshooter', [], { cwd, env: { ...process.env, ...env } });
      const [file] = readdirSync(cwd).filter((f) => f.endsWith('.png'));
      renameSync(join(cwd, file), path);
      rmSync(cwd, { recursive: true });
    },
    async stop() {
      child.kill('SIGTERM');
      await exited;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

describe('the window under Wayland at scale 1 and 2, against the X11 run', () => {
  let platform;
  const stateHome = mkdtempSync(join(tmpdir(), 'velk-e2e-state-'));
  const x11 = {};

  // The steps every run takes, recording the places of each step's elements.
  async function walk(w, shot, label) {
    const page = (expr) => w.insp.evaluate(expr);
    const places = {};
    await page(PLACES);
    await until('the restored panes', () => page(`['1', '2'].every((s) => document.querySelector('.cell.content[data-slot="' + s + '"] [data-testid=message-list]'))`));
    await sleep(300);
    places.panes = await page(`__wl.places(${JSON.stringify(STEPS.panes)})`);
    await shot(`${label}-panes`);

    await page(`(__wl.button('☰ List').click(), true)`);
    await until('the drawer', () => page(`document.querySelector('aside.drawer')?.classList.contains('open')`));
    await sleep(300); // the slide-in takes 200 ms
    places.drawer = await page(`__wl.places(${JSON.stringify(STEPS.drawer)})`);
    await shot(`${label}-drawer`);
    await page(`(document.querySelector('button[aria-label="Close conversation list"]').click(), true)`);

    const answers = await page(`document.querySelectorAll('.cell.content[data-slot="1"] pre code').length`);
    assert.deepEqual(await w.insp.call('SendTurn', 'conv-welcome', `show me the code (${label})`, false), { ok: true });
    await until('the answer with code', () => page(`document.querySelectorAll('.cell.content[data-slot="1"] pre code.hljs').length > ${answers}`), 30000);
    await sleep(300);
    places.answer = await page(`__wl.places(${JSON.stringify(STEPS.answer)})`);
    await shot(`${label}-answer`);

    await page(`(__wl.button('Settings', document.querySelector('header')).click(), true)`);
    await until('the settings', () => page(`!!document.querySelector('[role=dialog][aria-label="User settings"] [role=tab]')`));
    await sleep(300);
    places.settings = await page(`__wl.places(${JSON.stringify(STEPS.settings)})`);
    await shot(`${label}-settings`);
    await page(`(document.querySelector('button[aria-label="Close settings"]').click(), true)`);
    return places;
  }

  function sameLayout(got, want, label) {
    for (const [step, elements] of Object.entries(want)) {
      for (const [sel, rect] of Object.entries(elements)) {
        assert.ok(rect, `${sel} in the X11 run's ${step}`);
        const r = got[step][sel];
        assert.ok(r, `${label}: ${sel} shown in ${step}`);
        // A few pixels either way: the Wayland window draws its own title bar.
        rect.forEach((v, i) => assert.ok(Math.abs(r[i] - v) <= 0.06, `${label}: ${sel} in ${step} at ${r} against ${rect} on X11`));
      }
    }
  }

  before(async () => {
    platform = await startPlatform();
  });
  after(async () => {
    await platform?.stop();
  });

  test('X11: the reference run places two conversations and leaves them for the next start', async () => {
    const w = await launch(bin, ['--config-dir', platform.configDir], { XDG_STATE_HOME: stateHome });
    try {
      await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
      await showInPane(w.insp, until, 'conv-welcome', 1);
      await showInPane(w.insp, until, 'conv-relay', 2);
      Object.assign(x11, await walk(w, (name) => screenshot(join(artifacts, `wayland-x11-${name}.png`)), 'x11'));
    } finally {
      // SIGTERM closes the window as its close button does: the page saves its panes.
      await w.stop();
    }
  });

  for (const scale of [1, 2]) {
    test(`Wayland at scale ${scale}: signs in, restores the panes, same layout as X11`, async () => {
      assert.ok(x11.panes, 'the X11 run went first');
      const weston = await startWeston(scale);
      let w;
      try {
        w = await launch(bin, ['--config-dir', platform.configDir], { XDG_STATE_HOME: stateHome, DISPLAY: '', ...weston.env });
        await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
        assert.equal(await w.insp.evaluate('devicePixelRatio'), scale, 'the page renders at the output scale');
        const places = await walk(w, (name) => weston.shot(join(artifacts, `wayland-${name}.png`)), `scale${scale}`);
        sameLayout(places, x11, `scale ${scale}`);
        // (weston's headless seat has no keyboard, which GDK complains about; that is the
        // test compositor's, not the window's)
        assert.doesNotMatch(w.log(), /cannot open display|blank first paint|Gtk-CRITICAL/, w.log());
      } finally {
        await w?.stop();
        await weston.stop();
      }
    });
  }
});
