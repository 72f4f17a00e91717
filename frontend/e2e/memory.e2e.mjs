// The local memory in the real window: a turn seen live (its steps, token counts and a
// code block) looks the same after a restart, and with the stand-in stopped the pane
// reads the kept turns as an "offline copy".
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { showInPane } from './panes.mjs';
import { root, sleep, until } from './platform.mjs';
import { startStandIn } from './standIn.mjs';
import { launch, screenshot } from './window.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');
const CONV = 'conv-welcome';

const HELPERS = `(window.__m = {
  pane: () => document.querySelector('[data-testid=conversation-view][data-slot="1"]'),
  status: () => __m.pane()?.querySelector('[data-testid=load-status]')?.textContent ?? '',
  answers: () => [...(__m.pane()?.querySelectorAll('[data-testid=answer]') ?? [])],
  code: () => __m.answers().at(-1)?.querySelector('pre code')?.textContent ?? '',
  copy: () => !!__m.answers().at(-1)?.querySelector('pre')?.parentElement?.querySelector('button'),
  folds: () => [...(__m.pane()?.querySelectorAll('details[data-testid=activity]') ?? [])],
  summary: () => __m.folds().at(-1)?.querySelector('summary')?.textContent.replace(/\\s+/g, ' ').trim() ?? '',
  tokens: async () => {
    const f = __m.folds().at(-1);
    if (!f) return [];
    if (!f.open) { f.open = true; await new Promise((r) => setTimeout(r, 50)); }
    return [...f.querySelectorAll('.tokens')].map((t) => t.textContent);
  },
  title: () => __m.pane()?.querySelector('.name')?.title ?? '',
}, true)`;

/** What the last turn of pane 1 looks like. */
async function look(insp) {
  return {
    code: await insp.evaluate('__m.code()'),
    copy: await insp.evaluate('__m.copy()'),
    summary: await insp.evaluate('__m.summary()'),
    tokens: await insp.evaluate('__m.tokens()'),
    title: await insp.evaluate('__m.title()'),
  };
}

describe('the local memory', () => {
  let standIn;
  let w;
  const dataHome = mkdtempSync(join(tmpdir(), 'velk-e2e-data-'));
  const stateHome = mkdtempSync(join(tmpdir(), 'velk-e2e-state-'));
  const env = { XDG_DATA_HOME: dataHome, XDG_STATE_HOME: stateHome };
  let seenLive;

  const open = async () => {
    w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', standIn.configDir], env);
    await w.insp.evaluate(HELPERS);
  };
  const close = async () => {
    await w?.stop();
    w = null;
  };

  before(async () => {
    standIn = await startStandIn({ paceMs: 5 });
  });
  after(async () => {
    await close();
    await standIn?.stop();
    for (const d of [dataHome, stateHome]) rmSync(d, { recursive: true, force: true });
  });

  test('a turn seen live looks the same after a restart', async () => {
    await open();
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
    await showInPane(w.insp, until, CONV, 1);
    const win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'velk-zuzo']).toString().trim().split('\n')[0];
    const before = await w.insp.evaluate('__m.answers().length');
    execFileSync('xdotool', ['windowfocus', '--sync', win]);
    await w.insp.evaluate(`(document.querySelector('textarea[aria-label="Message"]').focus(), true)`);
    execFileSync('xdotool', ['type', '--delay', '10', 'What did you find?']);
    await sleep(100);
    execFileSync('xdotool', ['key', 'Return']);
    await until('the answer', () => w.insp.evaluate(`__m.answers().length > ${before} && __m.code() !== ''`), 30000);
    await until('its folded steps', () => w.insp.evaluate('__m.summary() !== ""'));
    seenLive = await look(w.insp);
    assert.equal(seenLive.code, 'make test\nctest --output-on-failure');
    assert.ok(seenLive.copy, 'the code block has its Copy button');
    assert.match(seenLive.summary, /steps · .*↑\d+ ↓\d+/);
    assert.equal(seenLive.tokens.length, 2, 'two model steps with their counts');
    assert.match(seenLive.title, /^Tokens of the turns seen by this window: ↑/);
    await screenshot(join(artifacts, 'memory-live.png'));

    // The memory's folder and file are the user's alone.
    const folder = readdirSync(join(dataHome, 'velk-zuzo')).find((n) => n.startsWith('memory-'));
    assert.ok(folder, 'a memory folder');
    assert.equal(statSync(join(dataHome, 'velk-zuzo', folder)).mode & 0o777, 0o700);
    assert.equal(statSync(join(dataHome, 'velk-zuzo', folder, 'memory.sqlite')).mode & 0o777, 0o600);
    await close();

    await open();
    await until('the pane back', () => w.insp.evaluate('!!__m.pane()'), 30000);
    await until('the turn back with its steps', () => w.insp.evaluate(`__m.code() !== '' && __m.summary() !== ''`), 30000);
    await until('the service\'s history', () => w.insp.evaluate(`__m.status() === ''`));
    assert.deepEqual(await look(w.insp), seenLive, 'the same code block, steps and token counts');
    await screenshot(join(artifacts, 'memory-reopened.png'));
    await close();
  });

  test('without the stand-in, the kept turns read as an offline copy', async () => {
    await standIn.sim.stop();
    await open();
    await until('the pane back', () => w.insp.evaluate('!!__m.pane()'), 30000);
    await until('the offline copy', () => w.insp.evaluate(`__m.status() === 'offline copy'`), 30000);
    assert.equal(await w.insp.evaluate(`!!document.querySelector('li.row[data-conv="${CONV}"]')`), true, 'the stored list in the drawer');
    const offline = await look(w.insp);
    assert.equal(offline.code, seenLive.code);
    assert.deepEqual(offline.tokens, seenLive.tokens);
    await screenshot(join(artifacts, 'memory-offline.png'));
  });
});
