// The tool-approval prompt in the real window under Xvfb (run through `make bench`): how long
// the prompt takes to show a call with 5,000 changed lines (an edit, a patch) and a 5,000-line
// new file, beside a prompt for a call without arguments, once the highlighter is loaded.
// Each prompt arrives as the relay delivers it (a page event); the time runs from the
// delivery to the prompt's DOM being built and laid out, and to the next frame. The cases
// take turns, so a busy machine slows them alike. Goal: <= 50 ms at p95 for the big calls.
// Needs VELK_ZUZO_BIN. Prints the figures; it does not pass or fail.
import { openInFirstPane } from '../e2e/panes.mjs';
import { until } from '../e2e/platform.mjs';

const CONV = 'conv-welcome';
const RUNS = 30;
const LINES = 5_000;

const oldLines = Array.from({ length: LINES }, (_, i) => `  const value${i} = compute(${i}, "item ${i}"); // step ${i}`);
const newLines = oldLines.map((l) => l.replace('const', 'let').replace('compute', 'recompute'));
const patch = ['--- a/src/values.ts', '+++ b/src/values.ts', `@@ -1,${LINES} +1,${LINES} @@`,
  ...oldLines.map((l) => `-${l}`), ...newLines.map((l) => `+${l}`), ''].join('\n');

const CASES = {
  'no arguments': { name: 'lookup' },
  [`edit, ${LINES} changed lines`]: { name: 'edit_file', arguments: { file_path: 'src/values.ts', old_string: oldLines.join('\n'), new_string: newLines.join('\n') } },
  [`patch, ${LINES} changed lines`]: { name: 'apply_patch', arguments: { patch } },
  [`new file, ${LINES} lines`]: { name: 'write_file', arguments: { path: 'src/values.ts', content: newLines.join('\n') } },
};

let serial = 0;
const envelope = (type, payload) => ({
  event_id: `bench-${++serial}`, event_type: type, conversation_id: CONV, conversation_name: '', activity_channel_id: '', payload,
});

const PROMPT = '[role=group][aria-label="Tool approval required"]';

// In the page: deliver the clarification, wait out the microtasks in which the page builds
// the prompt, force its layout, then wait for the next frame.
const MEASURE = `(env, views) => new Promise((resolve) => {
  const ready = () => { const p = document.querySelector('${PROMPT}'); return p && p.querySelectorAll('figure.change').length === views && !p.innerText.includes('Preparing the view') ? p : null; };
  const t0 = performance.now();
  window.velk.__deliver([['velk:attention', env]]);
  (async () => {
    let p = null;
    for (let i = 0; i < 1000 && !(p = ready()); i++) await Promise.resolve();
    while (!(p = ready())) await new Promise((r) => setTimeout(r, 0));
    void p.getBoundingClientRect().height;
    const dom = performance.now() - t0;
    requestAnimationFrame(() => resolve({ dom, frame: performance.now() - t0 }));
  })();
})`;

const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length - 1) * p))];

const { platform, w } = await openInFirstPane('true', CONV);
const page = (expr) => w.insp.evaluate(expr);
try {
  await page(`(window.__measure = ${MEASURE}, true)`);
  const show = async (call, views) => {
    const id = `bench-cl-${serial}`;
    const env = envelope('attention.clarification', { clarification_id: id, question: '', pending_tool_calls: [call], allow_always: false, allow_convo: false });
    const t = await page(`window.__measure(${JSON.stringify(env)}, ${views})`);
    await page(`(window.velk.__deliver([['velk:attention', ${JSON.stringify(envelope('attention.clarification_resolved', { clarification_id: id }))}]]), true)`);
    await until('the prompt to go', () => page(`!document.querySelector('${PROMPT}')`));
    return t;
  };
  // A prompt belongs to a running turn: the store takes one arriving after a finished turn
  // for a replay of it. So a turn starts first and stays running while the prompts come.
  await page(`(window.velk.__deliver([['velk:attention', ${JSON.stringify(envelope('attention.user_message', { turn_id: 'bench-turn', question: 'approve the bench edits', source: 'zuzo' }))}]]), true)`);
  const viewsOf = { 'no arguments': 0 };
  // Warm-up: loads the renderer chunk and the highlighter's grammars.
  for (const [name, call] of Object.entries(CASES)) await show(call, viewsOf[name] ?? 1);

  const times = Object.fromEntries(Object.keys(CASES).map((n) => [n, { dom: [], frame: [] }]));
  for (let run = 0; run < RUNS; run++) {
    for (const [name, call] of Object.entries(CASES)) {
      const t = await show(call, viewsOf[name] ?? 1);
      times[name].dom.push(t.dom);
      times[name].frame.push(t.frame);
    }
  }
  for (const [name, t] of Object.entries(times)) {
    const p95 = pct(t.dom, 0.95);
    const goal = name === 'no arguments' ? '' : ` (goal <= 50 at p95) ${p95 <= 50 ? 'ok' : 'ABOVE GOAL'}`;
    console.log(`approval prompt: ${name}: built and laid out p50 ${pct(t.dom, 0.5).toFixed(1)} ms, p95 ${p95.toFixed(1)} ms; next frame p50 ${pct(t.frame, 0.5).toFixed(1)} ms, p95 ${pct(t.frame, 0.95).toFixed(1)} ms${goal}`);
  }
} finally {
  await w.stop();
  await platform.stop();
}
