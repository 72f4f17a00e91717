// The conversation drawer of a heavy user's account, in the real window under Xvfb (run
// through `make bench`): the stand-in lists N more conversations (0, 1,000, 10,000,
// 100,000) and for each N a fresh window reports the elements in the page before the
// drawer opens, opening it (a click until the second frame after it), a keystroke in its
// filter (the input until the rows are updated and laid out), and the PSS of the whole
// process tree after a garbage collection. Baselines in the same run: N = 0, and the same
// keystroke in the pane's message field (the window's floor). Goals at 10,000 and
// 100,000: elements within 2x of N = 0 plus a constant, opening <= 2 frames at p95, a
// keystroke <= 16 ms at p95, PSS within 40 MiB of N = 0. Needs VELK_ZUZO_BIN. Prints;
// never fails.
import { launch } from '../e2e/window.mjs';
import { sleep, until } from '../e2e/platform.mjs';
import { showInPane } from '../e2e/panes.mjs';
import { startStandIn } from '../e2e/standIn.mjs';
import { collect, percentile, pssMiB } from './procs.mjs';

const SIZES = (process.env.DRAWER_SIZES ?? '0,1000,10000,100000').split(',').map(Number);
const OPENINGS = 20;
const TYPED = ['flaky test', 'release notes #12', 'résumé', 'code'];
const ROUNDS = 3;
const FRAME_MS = 1000 / 60;

const LIST_BUTTON = `[...document.querySelectorAll('header button')].find((b) => b.textContent.includes('List'))`;

async function measure(n) {
  const { configDir, stop } = await startStandIn({ paceMs: 5, conversations: n });
  const w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', configDir]);
  const page = (expr) => w.insp.evaluate(expr);
  try {
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id, 30000);
    await until('the whole list', () => page(`document.querySelector('li.row')?.getAttribute('aria-setsize') === '${n + 4}'`), 180000);
    await showInPane(w.insp, until, 'conv-welcome', 1);
    await sleep(2000);
    const elements = await page(`document.getElementsByTagName('*').length`);
    await collect(w.insp);
    const pssClosed = pssMiB(w.child.pid);
    const opening = [];
    for (let i = 0; i < OPENINGS; i++) {
      opening.push(await page(`new Promise((resolve) => {
        const t0 = performance.now();
        ${LIST_BUTTON}.click();
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - t0)));
      })`));
      const elementsOpen = await page(`document.getElementsByTagName('*').length`);
      if (i === 0) opening.elementsOpen = elementsOpen;
      await page(`(document.querySelector('button[aria-label="Close conversation list"]').click(), true)`);
      await sleep(300);
    }
    await page(`(${LIST_BUTTON}.click(), true)`);
    await sleep(300);
    const keystroke = (selector, value) => page(`new Promise((resolve) => {
      const field = document.querySelector(${JSON.stringify(selector)});
      field.focus();
      const t0 = performance.now();
      field.value = ${JSON.stringify(value)};
      field.dispatchEvent(new Event('input', { bubbles: true }));
      setTimeout(() => { void document.body.offsetHeight; resolve(performance.now() - t0); }, 0);
    })`);
    const filter = 'input[aria-label="Filter conversations"]';
    const keys = [];
    for (let r = 0; r < ROUNDS; r++) {
      for (const word of TYPED) {
        for (let k = 1; k <= word.length; k++) keys.push(await keystroke(filter, word.slice(0, k)));
        keys.push(await keystroke(filter, ''));
      }
    }
    await collect(w.insp);
    const pssOpen = pssMiB(w.child.pid);
    await page(`(document.querySelector('button[aria-label="Close conversation list"]').click(), true)`);
    await sleep(300);
    const floor = [];
    for (let r = 0; r < ROUNDS; r++) {
      for (const word of TYPED) {
        for (let k = 1; k <= word.length; k++) floor.push(await keystroke('textarea[aria-label="Message"]', word.slice(0, k)));
        floor.push(await keystroke('textarea[aria-label="Message"]', ''));
      }
    }
    return { n, elements, elementsOpen: opening.elementsOpen, opening, keys, floor, pssClosed, pssOpen };
  } finally {
    await w.stop();
    await stop();
  }
}

const results = [];
for (const n of SIZES) results.push(await measure(n));
const base = results.find((r) => r.n === 0) ?? results[0];
const f1 = (x) => x.toFixed(1);
console.log(`drawer: N more conversations listed (and the stand-in's own 4); each N in a fresh window`);
for (const r of results) {
  const o50 = percentile(r.opening, 0.5);
  const o95 = percentile(r.opening, 0.95);
  console.log(`drawer N=${String(r.n).padStart(6)}: elements ${r.elements} closed, ${r.elementsOpen} open` +
    ` (N=0: ${base.elements}; ${f1(r.elements / base.elements)}x)` +
    ` | opening p50 ${f1(o50)} ms, p95 ${f1(o95)} ms (${f1(o95 / FRAME_MS)} frames)` +
    ` | filter keystroke p50 ${f1(percentile(r.keys, 0.5))} ms, p95 ${f1(percentile(r.keys, 0.95))} ms` +
    ` (message field p50 ${f1(percentile(r.floor, 0.5))}, p95 ${f1(percentile(r.floor, 0.95))})` +
    ` | PSS ${r.pssClosed.toFixed(0)} MiB closed, ${r.pssOpen.toFixed(0)} MiB after filtering (+${(r.pssOpen - base.pssOpen).toFixed(0)} over N=0)`);
}
console.log('drawer: goals at 10,000 and 100,000: elements <= 2x N=0 + a constant; opening <= 2 frames p95; keystroke <= 16 ms p95; PSS <= N=0 + 40 MiB');
