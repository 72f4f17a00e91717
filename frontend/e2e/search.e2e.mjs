// Search across the local memory in the real window, with real keys: conversations
// opened in an earlier run are found without being opened in this one, and those never
// opened once the background crawl has fetched them; Enter opens a
// result with its pane's find on the words at its turn, Alt+3 sends another to pane 3,
// Escape goes back; the view passes axe.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { seriousViolations } from './axe.mjs';
import { showInPane } from './panes.mjs';
import { root, sleep, until } from './platform.mjs';
import { startStandIn } from './standIn.mjs';
import { launch, screenshot } from './window.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');

const HELPERS = `(window.__s = {
  open: () => !!document.querySelector('[role=dialog][aria-label="Search all conversations"]'),
  note: () => document.querySelector('[data-testid=search-note]')?.textContent ?? '',
  hits: () => [...document.querySelectorAll('#search-results [role=option]')].map((o) => ({
    conv: o.dataset.conversation, turn: o.dataset.turn, marks: [...o.querySelectorAll('mark')].map((m) => m.textContent),
  })),
  pane: (slot) => document.querySelector('[data-testid=conversation-view][data-slot="' + slot + '"]'),
  find: (slot) => {
    const p = __s.pane(slot);
    const f = p?.querySelector('input[aria-label="Find in this conversation"]');
    return f ? { value: f.value, count: p.querySelector('[data-testid=find-count]')?.textContent ?? '' } : null;
  },
  marked: () => [...(CSS.highlights?.get('find-current') ?? [])].map((r) => r.toString()),
  active: () => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName,
}, true)`;

describe('search across the local memory', () => {
  let standIn;
  let w;
  let win;
  // The memory stays; the window's saved panes do not, so the second run starts empty.
  const dataHome = mkdtempSync(join(tmpdir(), 'velk-e2e-data-'));
  const stateHomes = [mkdtempSync(join(tmpdir(), 'velk-e2e-state-')), mkdtempSync(join(tmpdir(), 'velk-e2e-state-'))];

  const open = async (run) => {
    const env = { XDG_DATA_HOME: dataHome, XDG_STATE_HOME: stateHomes[run] };
    w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', standIn.configDir], env);
    await w.insp.evaluate(HELPERS);
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
    win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'velk-zuzo']).toString().trim().split('\n')[0];
    execFileSync('xdotool', ['windowfocus', '--sync', win]);
  };
  const close = async () => {
    await w?.stop();
    w = null;
  };
  const keys = (...k) => execFileSync('xdotool', ['key', '--window', win, '--clearmodifiers', ...k]);
  const type = (text) => execFileSync('xdotool', ['type', '--delay', '15', text]);

  before(async () => {
    standIn = await startStandIn({ paceMs: 5 });
    // An earlier run saw these two conversations; this one never opens them.
    await open(0);
    await showInPane(w.insp, until, 'conv-relay', 1);
    await showInPane(w.insp, until, 'conv-notes', 2);
    const found = async (text) => (await w.insp.call('SearchConversations', text)).value?.hits?.length > 0;
    await until('both histories kept', async () => (await found('durable')) && (await found('chapter')));
    await close();
    await open(1);
  });
  after(async () => {
    await close();
    await standIn?.stop();
    for (const d of [dataHome, ...stateHomes]) rmSync(d, { recursive: true, force: true });
  });

  test('the crawl fills in conversations no run ever opened, and says how far it is', async () => {
    await until('a word of a conversation never opened, found after the crawl', async () =>
      (await w.insp.call('SearchConversations', '212 tests')).value?.hits?.some((h) => h.conversation_id === 'conv-acp'), 60000);
    keys('ctrl+shift+f');
    await until('the search view', () => w.insp.evaluate('__s.open()'));
    await until('the whole list indexed', async () =>
      /^Indexed (\d+) of \1 conversations$/.test(await w.insp.evaluate(`document.querySelector('[data-testid=search-progress]').textContent`)), 60000);
    type('212');
    await until('its result', async () => (await w.insp.evaluate('__s.hits()')).some((h) => h.conv === 'conv-acp'));
    keys('Escape');
    await until('closed', async () => !(await w.insp.evaluate('__s.open()')));
  });

  test('Ctrl+Shift+F finds a word of a conversation not opened in this run; Enter opens it at the turn, marked', async () => {
    assert.equal(await w.insp.evaluate('!!__s.pane(1)'), false, 'no pane shows anything yet');
    keys('ctrl+shift+f');
    await until('the search view', () => w.insp.evaluate('__s.open()'));
    await until('the cursor in its field', async () => (await w.insp.evaluate('__s.active()')) === 'Search all conversations');
    type('durable');
    await until('a result', async () => (await w.insp.evaluate('__s.hits()')).some((h) => h.conv === 'conv-relay'));
    const hits = await w.insp.evaluate('__s.hits()');
    assert.deepEqual(hits[0], { conv: 'conv-relay', turn: 'turn-r1', marks: ['durable'] });
    assert.match(await w.insp.evaluate('__s.note()'), /^\d+ match(es)? in \d+ conversations?$/);
    assert.deepEqual(await seriousViolations(w.insp, '[role=dialog][aria-label="Search all conversations"]'), [], 'axe on the search view');
    await screenshot(join(artifacts, 'search-results.png'));

    keys('Return');
    await until('the conversation in pane 1', () => w.insp.evaluate('__s.pane(1) != null'));
    await until('its find bar on the word', async () => (await w.insp.evaluate('__s.find(1)'))?.value === 'durable');
    await until('a current match', async () => /^1 of \d+$/.test((await w.insp.evaluate('__s.find(1)')).count));
    await until('the mark', async () => (await w.insp.evaluate('__s.marked()')).join() === 'durable');
    assert.equal(await w.insp.evaluate('__s.open()'), false);
    await screenshot(join(artifacts, 'search-opened.png'));
  });

  test('Alt+3 sends another result to pane 3; Escape goes back to where the user was', async () => {
    keys('Escape');
    await w.insp.evaluate(`(document.querySelector('textarea[aria-label="Message"]')?.focus(), true)`);
    keys('ctrl+shift+f');
    await until('the search view', () => w.insp.evaluate('__s.open()'));
    type('chapter');
    await until('a result', async () => (await w.insp.evaluate('__s.hits()')).some((h) => h.conv === 'conv-notes'));
    keys('alt+3');
    await until('conv-notes in pane 3', () => w.insp.evaluate(`__s.pane(3) != null`));
    assert.equal(await w.insp.evaluate('__s.open()'), false);

    await w.insp.evaluate(`(document.querySelector('textarea[aria-label="Message"]')?.focus(), true)`);
    keys('ctrl+shift+f');
    await until('the search view', () => w.insp.evaluate('__s.open()'));
    type('"unbalanced AND OR -');
    await sleep(400);
    await until('an answer', async () => (await w.insp.evaluate('__s.note()')) === 'Nothing found.');
    keys('Escape');
    await until('closed', async () => !(await w.insp.evaluate('__s.open()')));
    assert.equal(await w.insp.evaluate('__s.active()'), 'Message', 'the focus back in the message box');
  });
});
