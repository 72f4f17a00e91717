// Light and dark in the real window, signed in against the platform stand-in, on a private
// session bus (a real dbus-daemon) with a settings portal of the test's own
// (tests/shell/fake_portal): the window starts in the desktop's theme, every view passes
// an accessibility audit in both themes (photographed under build/), a change of the
// desktop's preference restyles the page live in the middle of a streaming answer with a
// draft, a scrolled list, a change view and an open find bar, the Preferences choice
// overrides it, and a portal that goes away leaves the GTK theme to decide.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { launch, screenshot } from './window.mjs';
import { root, sleep, startPlatform, until } from './platform.mjs';
import { showInPane } from './panes.mjs';
import { seriousViolations } from './axe.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');

/** Starts a process and collects its standard output lines. */
function start(cmd, args, env = {}) {
  const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  createInterface({ input: child.stdout }).on('line', (l) => lines.push(l));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    child, lines,
    send: (line) => child.stdin.write(line + '\n'),
    stop: async () => { child.stdin.end(); child.kill('SIGTERM'); await exited; },
  };
}

const HELPERS = `(window.__ap = {
  theme: () => document.documentElement.dataset.theme,
  view: (slot) => document.querySelector('[data-testid=conversation-view][data-slot="' + slot + '"]'),
  list: (slot) => __ap.view(slot)?.querySelector('[data-testid=message-list]'),
  // the one message box, the focused pane's
  input: () => document.querySelector('textarea[aria-label="Message"]'),
  focusPane: (slot) => (__ap.view(slot).querySelector('button.focus').click(), true),
  button: (text, scope) => [...(scope ?? document).querySelectorAll('button')].find((b) => b.textContent.trim() === text),
  settings: () => document.querySelector('[role=dialog][aria-label="User settings"]'),
  background: () => getComputedStyle(document.documentElement).backgroundColor,
}, true)`;

const key = (...names) => execFileSync('xdotool', ['key', '--delay', '60', ...names]);

describe('light and dark following the desktop', () => {
  let bus, portal, platform, w, win;
  const page = (expr) => w.insp.evaluate(expr);
  const shot = (theme, name) => screenshot(join(artifacts, `appearance-${theme}-${name}.png`));
  const focusWindow = () => execFileSync('xdotool', ['windowfocus', '--sync', win]);
  const setPortal = async (value) => {
    const done = portal.lines.length;
    portal.send(`set ${value}`);
    await until('the portal', () => portal.lines.length > done);
  };
  const audit = async (what, selector = null) =>
    assert.deepEqual(await seriousViolations(w.insp, selector), [], `axe on ${what}`);

  before(async () => {
    bus = start('dbus-daemon', ['--session', '--nofork', '--print-address=1']);
    const address = await until('the session bus', () => bus.lines[0]);
    portal = start(process.env.VELK_FAKE_PORTAL_BIN, ['uint32 1'], { DBUS_SESSION_BUS_ADDRESS: address });
    await until('the portal', () => portal.lines.includes('ready'));
    platform = await startPlatform();
    // Where the portal says nothing, GTK's own Adwaita (light) decides.
    w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', platform.configDir], { DBUS_SESSION_BUS_ADDRESS: address, GTK_THEME: 'Adwaita' });
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
    await page(HELPERS);
    await showInPane(w.insp, until, 'conv-welcome', 1);
    await showInPane(w.insp, until, 'conv-relay', 2);
    win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'velk-zuzo']).toString().trim().split('\n')[0];
  });
  after(async () => {
    await w?.stop();
    await platform?.stop();
    await portal?.stop();
    await bus?.stop();
  });

  test('starts in the desktop’s theme, as the portal says', async () => {
    assert.deepEqual((await w.insp.call('GetAppearance')).value, { scheme: 'dark', source: 'portal' });
    await until('the dark theme', () => page(`__ap.theme() === 'dark'`));
    assert.equal(await page(`__ap.background()`), 'rgb(17, 24, 39)');
  });

  test('every view passes the audit in both themes', async () => {
    // An answer with every block type (code included) in pane 1, a change waiting for
    // approval in pane 2.
    assert.deepEqual(await w.insp.call('SendTurn', 'conv-welcome', 'show me everything', false), { ok: true });
    assert.deepEqual(await w.insp.call('SendTurn', 'conv-relay', 'approve the edits', false), { ok: true });
    await until('the answer with code', () => page(`!!__ap.list(1)?.querySelector('pre code.hljs')`), 30000);
    await until('the change view', () => page(`!!__ap.view(2)?.querySelector('figure.change .row')`), 30000);
    for (const [theme, portalValue] of [['dark', 'uint32 1'], ['light', 'uint32 2']]) {
      await setPortal(portalValue);
      await until(`the ${theme} theme`, () => page(`__ap.theme() === '${theme}'`));
      await sleep(200);
      await shot(theme, 'panes');
      await audit(`the panes (${theme})`);

      await page(`(__ap.button('☰ List').click(), true)`);
      await until('the drawer', () => page(`document.querySelector('aside.drawer')?.classList.contains('open')`));
      await sleep(300); // the slide-in takes 200 ms
      await shot(theme, 'drawer');
      await audit(`the drawer (${theme})`, 'aside.drawer');
      await page(`(document.querySelector('button[aria-label="Close conversation list"]').click(), true)`);

      await page(`(__ap.button('Settings', document.querySelector('header')).click(), true)`);
      await until('the settings', () => page(`!!__ap.settings()`));
      for (const tab of ['Memories', 'Approval policies', 'Model profiles', 'Account', 'Preferences']) {
        const found = await page(`(() => { const b = [...__ap.settings().querySelectorAll('[role=tab]')].find((t) => t.textContent.trim() === ${JSON.stringify(tab)}); b?.click(); return !!b; })()`);
        if (!found) continue;
        await sleep(300);
        await audit(`settings ${tab} (${theme})`, '[role=dialog][aria-label="User settings"]');
      }
      await shot(theme, 'settings-preferences');
      await page(`(document.querySelector('button[aria-label="Close settings"]').click(), true)`);

      focusWindow();
      await page(`__ap.focusPane(1)`);
      await page(`(__ap.input().focus(), true)`);
      key('ctrl+k');
      await until('the palette', () => page(`!!document.querySelector('[role=dialog] input')`));
      await sleep(200);
      await shot(theme, 'palette');
      await audit(`the palette (${theme})`, '[role=dialog]');
      key('Escape');
      await until('the palette closed', () => page(`!document.querySelector('[role=dialog] input')`));

      await page(`(__ap.input().focus(), true)`);
      key('ctrl+f');
      const field = `document.querySelector('input[aria-label="Find in this conversation"]')`;
      await until('the find bar', () => page(`document.activeElement === ${field}`));
      execFileSync('xdotool', ['type', '--delay', '40', 'make']);
      await until('a match', () => page(`/of/.test(document.querySelector('[data-testid=find-count]').textContent)`));
      await shot(theme, 'find');
      await audit(`the find bar (${theme})`, '[data-testid=find-bar]');
      key('Escape');
      await until('the find bar closed', () => page(`!${field}`));
    }
  });

  test('a change of the desktop restyles the page live, keeping draft, scroll, focus and the find bar', async () => {
    await setPortal('uint32 1');
    await until('the dark theme', () => page(`__ap.theme() === 'dark'`));
    // A long turn streams its steps into pane 1, which also holds a draft, a scrolled list
    // and an open find bar with the focus in it; pane 2 shows the change view of its
    // pending approval.
    assert.deepEqual(await w.insp.call('SendTurn', 'conv-welcome', 'a long one', false), { ok: true });
    await until('running steps', () => page(`!!__ap.view(1).querySelector('.live-steps')`), 30000);
    await page(`__ap.focusPane(1)`);
    await page(`(() => { const i = __ap.input(); i.value = 'half-written thought'; i.dispatchEvent(new Event('input', { bubbles: true })); return true; })()`);
    await page(`(__ap.list(1).scrollTop = Math.floor(__ap.list(1).scrollHeight / 3), true)`);
    focusWindow();
    await page(`(__ap.input().focus(), true)`);
    key('ctrl+f');
    const field = `document.querySelector('input[aria-label="Find in this conversation"]')`;
    await until('the find bar', () => page(`document.activeElement === ${field}`));
    execFileSync('xdotool', ['type', '--delay', '40', 'test']);
    await until('the query', () => page(`${field}.value === 'test'`));
    await page(`(__ap.kept = { input: __ap.input(), change: __ap.view(2).querySelector('figure.change') }, true)`);
    const before = await page(`({ scroll: __ap.list(1).scrollTop, draft: __ap.input().value })`);

    await setPortal('uint32 2');
    await until('the light theme', () => page(`__ap.theme() === 'light'`));
    assert.equal(await page(`__ap.background()`), 'rgb(238, 241, 245)');
    assert.equal(await page(`document.activeElement === ${field} && ${field}.value`), 'test', 'focus and query kept');
    assert.equal(await page(`__ap.input().value`), before.draft);
    assert.equal(await page(`__ap.list(1).scrollTop`), before.scroll);
    // Restyled in place, not reloaded: the same elements, and the helpers installed
    // before are still there.
    assert.equal(await page(`__ap.kept.input === __ap.input() && __ap.kept.change === __ap.view(2).querySelector('figure.change')`), true);
    // The window itself follows: the web view's own color-scheme media query reads the
    // GTK preference the page handed down.
    await until('the window light', () => page(`matchMedia('(prefers-color-scheme: light)').matches`));
    await shot('light', 'switched-live');
    key('Escape');
  });

  test('Light and Dark in Preferences override the desktop; a portal that goes away leaves the GTK theme', async () => {
    await page(`(__ap.button('Settings', document.querySelector('header')).click(), true)`);
    await until('the settings', () => page(`!!__ap.settings()`));
    await page(`([...__ap.settings().querySelectorAll('[role=tab]')].find((t) => t.textContent.trim() === 'Preferences').click(), true)`);
    const radio = (v) => `__ap.settings().querySelector('input[name=appearance][value=${v}]')`;
    await until('the appearance choice', () => page(`!!${radio('dark')}`));
    assert.equal(await page(`${radio('system')}.checked`), true, 'System by default');
    await page(`(${radio('dark')}.click(), true)`);
    await until('dark by choice', () => page(`__ap.theme() === 'dark'`));
    await setPortal('uint32 2');
    await setPortal('uint32 2'); // the second command's answer is a barrier behind the first's signal
    assert.equal(await page(`__ap.theme()`), 'dark');
    await page(`(${radio('system')}.click(), true)`);
    await until('light again with the desktop', () => page(`__ap.theme() === 'light'`));

    await setPortal('uint32 1');
    await until('dark with the desktop', () => page(`__ap.theme() === 'dark'`));
    // No portal: the GTK theme of the test display (Adwaita, light) decides.
    await portal.stop();
    portal = null;
    await until('the GTK theme', async () => (await w.insp.call('GetAppearance')).value?.source === 'gtk');
    assert.deepEqual((await w.insp.call('GetAppearance')).value, { scheme: 'light', source: 'gtk' });
    await until('light from GTK', () => page(`__ap.theme() === 'light'`));
    await page(`(document.querySelector('button[aria-label="Close settings"]').click(), true)`);
  });
});
