// Find and switch in the real window against the platform stand-in, with real key presses:
// Ctrl+F finds a word in a row the list keeps behind "Show earlier messages" and scrolls to
// it; the drawer opened from the keyboard filters down to one conversation and Enter
// places it; Ctrl+K, a few letters and Alt+3 put a conversation into pane 3. Each view is
// audited for accessibility and photographed under build/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { launch, screenshot } from './window.mjs';
import { root, sleep, until } from './platform.mjs';
import { showInPane } from './panes.mjs';
import { seriousViolations } from './axe.mjs';
import { startStandIn } from './standIn.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');
const TURNS = 90;
const WORD_ROW = 4;

// A conversation longer than the list renders at first; one early answer holds the word.
function seedLong(store) {
  const c = store.createConversation({ mode: 'general' });
  c.name = 'Long history';
  const start = Date.now() - TURNS * 60_000;
  for (let i = 0; i < TURNS; i++) {
    const text = i === WORD_ROW ? 'The build broke on the **quokka** fixture; it is fixed now.' : `Answer number ${i}: all checks passed.`;
    c.turns.push({
      id: `long-t${i}`, number: i + 1, question: `Question number ${i}`, source: 'zuzo', createdAt: new Date(start + i * 60_000),
      answer: { source: 'velk-brain', blocks: [{ type: 'paragraph', content: text }] },
    });
  }
  return c.id;
}

const key = (...names) => execFileSync('xdotool', ['key', '--delay', '60', ...names]);
const type = (text) => execFileSync('xdotool', ['type', '--delay', '40', text]);

describe('find and switch against the platform stand-in', () => {
  let standIn;
  let w;
  let win;
  let longId;
  const page = (expr) => w.insp.evaluate(expr);
  const shot = (name) => screenshot(join(artifacts, `find-${name}.png`));
  const focusWindow = () => execFileSync('xdotool', ['windowfocus', '--sync', win]);
  const paneOf = (id) => page(`document.querySelector('li.row[data-conv="${id}"] select.pane')?.value ?? null`);

  before(async () => {
    standIn = await startStandIn();
    longId = seedLong(standIn.sim.store);
    w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', standIn.configDir]);
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
    await showInPane(w.insp, until, longId, 1);
    win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'velk-zuzo']).toString().trim().split('\n')[0];
  });
  after(async () => {
    await w?.stop();
    await standIn?.stop();
  });

  test('Ctrl+F finds a word in an earlier row, renders it and scrolls to it; Escape closes', async () => {
    const list = `document.querySelector('[data-testid=conversation-view][data-slot="1"] [data-testid=message-list]')`;
    await until('the last answer', () => page(`${list}?.textContent.includes('Answer number ${TURNS - 1}')`));
    assert.equal(await page(`!!${list}.querySelector('[data-row="${WORD_ROW}"]')`), false, 'the row starts behind "Show earlier messages"');
    focusWindow();
    await page(`(document.querySelector('textarea[aria-label="Message"]').focus(), true)`);
    key('ctrl+f');
    const field = `document.querySelector('input[aria-label="Find in this conversation"]')`;
    await until('the find bar', () => page(`document.activeElement === ${field}`));
    type('QUOKKA');
    await until('the whole word typed', () => page(`${field}.value === 'QUOKKA'`));
    await until('one match', () => page(`document.querySelector('[data-testid=find-count]').textContent === '1 of 1'`));
    const row = `${list}.querySelector('[data-row="${WORD_ROW}"][data-part="answer"]')`;
    await until('the row in view', () => page(`(() => { const r = ${row}?.getBoundingClientRect(); const v = ${list}.getBoundingClientRect();
      return !!r && r.top >= v.top && r.bottom <= v.bottom; })()`));
    assert.deepEqual(await page(`[...CSS.highlights.get('find-current')].map((r) => r.toString())`), ['quokka']);
    assert.equal(await page(`${row}.querySelector('strong').outerHTML`), '<strong>quokka</strong>');
    await sleep(200);
    await shot('bar');
    assert.deepEqual(await seriousViolations(w.insp, '[data-testid=find-bar]'), [], 'axe on the find bar');
    key('Escape');
    await until('the bar to close', async () => !(await page(`!!${field}`)));
    assert.equal(await page(`CSS.highlights.has('find-match')`), false);
    assert.equal(await page(`document.activeElement?.getAttribute('aria-label')`), 'Message');
  });

  test('the drawer opened from the keyboard filters to one conversation and Enter places it', async () => {
    focusWindow();
    await page(`([...document.querySelectorAll('header button')].find((b) => b.textContent.includes('List')).focus(), true)`);
    key('Return');
    const filter = `document.querySelector('input[aria-label="Filter conversations"]')`;
    await until('the cursor in the filter', () => page(`document.activeElement === ${filter}`));
    type('readin');
    const rows = `[...document.querySelectorAll('li.row[data-conv]')].map((r) => r.dataset.conv)`;
    await until('one row', async () => (await page(`${rows}.length`)) === 1);
    assert.deepEqual(await page(rows), ['conv-notes']);
    await sleep(300);
    await shot('drawer');
    key('Return');
    await until('the drawer to close', async () => !(await page(`document.querySelector('aside.drawer').classList.contains('open')`)));
    assert.equal(await page(`document.querySelector('[data-testid=conversation-view][data-slot="1"] .name').textContent`), 'Reading notes');
  });

  test('Ctrl+K, a few letters and Alt+3 put a conversation into pane 3', async () => {
    focusWindow();
    key('ctrl+k');
    const field = `document.querySelector('input[aria-label="Conversation or command"]')`;
    await until('the palette', () => page(`document.activeElement === ${field}`));
    type('rela');
    await until('the letters typed', () => page(`${field}.value === 'rela'`));
    const first = `document.querySelector('[role=listbox] [role=option]')`;
    await until('the relay first', () => page(`${first}?.dataset.id === 'conv-relay'`));
    assert.equal(await page(`[...${first}.querySelectorAll('b')].map((b) => b.textContent).join('')`), 'rela');
    await sleep(200);
    await shot('palette');
    assert.deepEqual(await seriousViolations(w.insp, '[role=dialog]'), [], 'axe on the palette');
    key('alt+3');
    await until('conv-relay in pane 3', async () => (await paneOf('conv-relay')) === '3');
    assert.equal(await page(`!!${field}`), false);
    assert.equal(await page(`document.querySelector('[data-testid=conversation-view][data-slot="3"] .name').textContent`), 'Refactor the relay');
    await sleep(300);
    await shot('pane-3');
  });
});
