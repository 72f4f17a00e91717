// Find in a pane, in the real window under Xvfb (run through `make bench`): one keystroke
// in the find bar over a 2,000-turn conversation once its index is read, from the input to
// the count and the marks updated, p50 and p95, and how long the first search takes to
// read every turn; beside it two baselines: the bare work of lower-casing and scanning the
// same rows' raw texts in the page, and the floor of any keystroke in this window (one in
// the pane's message field, measured the same way: the web view lays out and paints the
// edited field before the next task runs). Goal: <= 30 ms. Needs VELK_ZUZO_BIN. Prints;
// never fails.
import { launch } from '../e2e/window.mjs';
import { sleep, until } from '../e2e/platform.mjs';
import { showInPane } from '../e2e/panes.mjs';
import { startStandIn } from '../e2e/standIn.mjs';

const TURNS = 2000;
const QUERIES = ['d', 'du', 'dur', 'dura', 'durable', 'durable n', 'turn 19', 'turn 1999', 'zzz'];
const ROUNDS = 5;

const { sim, configDir, stop } = await startStandIn({ paceMs: 5 });
const conv = sim.store.createConversation({ mode: 'general' });
conv.name = 'bench-find';
for (let i = 0; i < TURNS; i++) {
  conv.turns.push({
    id: `f${i}`, number: i + 1, question: `Turn ${i}: what changed in the relay?`, source: 'zuzo', createdAt: new Date(Date.now() - (TURNS - i) * 60_000),
    answer: { source: 'velk-brain', blocks: [
      { type: 'paragraph', content: `Turn ${i}: the **durable** names come from the origin id; see \`relay/manager.cpp\`.` },
      { type: 'code', language: 'ts', lines: Array.from({ length: 8 }, (_, k) => `const v${k} = compute(${i}, ${k});`) },
    ] },
  });
}
const w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', configDir]);
const page = (expr) => w.insp.evaluate(expr);

try {
  await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id, 30000);
  await showInPane(w.insp, until, conv.id, 1);
  await until('the last turn', () => page(`document.querySelector('[data-testid=message-list]')?.textContent.includes('Turn ${TURNS - 1}:')`), 60000);
  await sleep(1000);
  await page(`(window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', code: 'KeyF', ctrlKey: true, bubbles: true })), true)`);
  await until('the find bar', () => page(`!!document.querySelector('input[aria-label="Find in this conversation"]')`));
  // One keystroke: the input, then the count and the marks of the new query.
  const keystroke = (q) => page(`new Promise((resolve) => {
    const field = document.querySelector('input[aria-label="Find in this conversation"]');
    const count = document.querySelector('[data-testid=find-count]');
    const before = CSS.highlights.get('find-match');
    const t0 = performance.now();
    field.value = ${JSON.stringify(q)};
    field.dispatchEvent(new Event('input', { bubbles: true }));
    const done = () => {
      const marks = CSS.highlights.get('find-match');
      const shown = ${JSON.stringify(q)} === '' ? count.textContent === '' && !marks
        : count.textContent !== '' && (marks !== before || count.textContent === 'No matches');
      if (shown) resolve(performance.now() - t0);
      else setTimeout(done, 0);
    };
    done();
  })`);
  // The first query answers from the rows read so far; the rest are read in idle slices
  // (every answer once, latest first) and the count follows until it covers every turn.
  const first = await keystroke('durable');
  const whole = await page(`new Promise((resolve) => {
    const count = document.querySelector('[data-testid=find-count]');
    const t0 = performance.now();
    const done = () => (count.textContent.endsWith(' of ${TURNS}') ? resolve(performance.now() - t0) : setTimeout(done, 5));
    done();
  })`);
  await keystroke('');
  const times = [];
  for (let r = 0; r < ROUNDS; r++) for (const q of QUERIES) {
    times.push(await keystroke(q));
    if (q === QUERIES.at(-1)) await keystroke('');
  }
  // A match far back: the list renders rows to show it, then marks it.
  await keystroke('');
  const farBack = await keystroke('turn 3: what');
  await keystroke('');
  const baseline = await page(`(() => {
    const rows = ${JSON.stringify(conv.turns.map((t) => `${t.question}\n${t.answer.blocks[0].content}\n${t.answer.blocks[1].lines.join('\n')}`))};
    const out = [];
    for (let r = 0; r < ${ROUNDS}; r++) for (const q of ${JSON.stringify(QUERIES)}) {
      const t0 = performance.now();
      let n = 0;
      for (const text of rows) { const s = text.toLowerCase(); for (let at = s.indexOf(q); at >= 0; at = s.indexOf(q, at + q.length)) n++; }
      out.push(performance.now() - t0 + n * 0);
    }
    return out;
  })()`);
  await page(`(document.querySelector('input[aria-label="Find in this conversation"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true })), true)`);
  await until('the find bar closed', () => page(`!document.querySelector('[data-testid=find-bar]')`));
  const floor = [];
  for (let r = 0; r < ROUNDS; r++) for (const q of QUERIES) {
    floor.push(await page(`new Promise((resolve) => {
      const field = document.querySelector('textarea[aria-label="Message"]');
      field.focus();
      const t0 = performance.now();
      field.value = ${JSON.stringify(q)};
      field.dispatchEvent(new Event('input', { bubbles: true }));
      setTimeout(() => resolve(performance.now() - t0), 0);
    })`));
  }
  await page(`(() => { const field = document.querySelector('textarea[aria-label="Message"]'); field.value = ''; field.dispatchEvent(new Event('input', { bubbles: true })); return true; })()`);
  const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))].toFixed(1);
  console.log(`find: first search over ${TURNS} turns, first count and marks ${first.toFixed(0)} ms, every turn read ${(first + whole).toFixed(0)} ms later in idle slices`);
  console.log(`find: keystroke over ${TURNS} turns, count and marks updated, p50 ${pct(times, 0.5)} ms, p95 ${pct(times, 0.95)} ms (goal <= 30)`);
  console.log(`find: going to a match ${TURNS - 4} turns back, the row rendered and marked, ${farBack.toFixed(0)} ms`);
  console.log(`find: baseline raw-text scan of the same rows p50 ${pct(baseline, 0.5)} ms, p95 ${pct(baseline, 0.95)} ms`);
  console.log(`find: baseline keystroke in the pane's message field (the window's floor) p50 ${pct(floor, 0.5)} ms, p95 ${pct(floor, 0.95)} ms`);
} finally {
  await w.stop();
  await stop();
}
