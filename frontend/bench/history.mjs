// A long conversation in the real window under Xvfb (run through `make bench`): 20,000
// turns against the same steps at 2,000 (the baseline, in the same run), each in a fresh
// window. Steps: open it in a pane (the choice until its last turn is shown), scroll the
// list to its top and show one earlier page, find a word in the third turn (Ctrl+F until
// the row is rendered and counted); the PSS of the whole process tree after each, after a
// garbage collection. Goal: PSS grows by less than 2x while turns grow 10x. Needs
// VELK_ZUZO_BIN. Prints; never fails.
import { launch } from '../e2e/window.mjs';
import { sleep, until } from '../e2e/platform.mjs';
import { startStandIn } from '../e2e/standIn.mjs';
import { collect, pssMiB } from './procs.mjs';

const SIZES = (process.env.HISTORY_SIZES ?? '2000,20000').split(',').map(Number);
const WORD_TURN = 2;

async function measure(turns) {
  const { sim, configDir, stop } = await startStandIn({ paceMs: 5 });
  const conv = sim.store.createConversation({ mode: 'general' });
  conv.name = 'bench-history';
  for (let i = 0; i < turns; i++) {
    const word = i === WORD_TURN ? ' The **quokka** fixture broke.' : '';
    conv.turns.push({
      id: `h${i}`, number: i + 1, question: `Turn ${i}: what changed in the relay?`, source: 'zuzo', createdAt: new Date(Date.now() - (turns - i) * 60_000),
      answer: { source: 'velk-brain', blocks: [
        { type: 'paragraph', content: `Turn ${i}: the durable names come from the origin id.${word}` },
        { type: 'code', language: 'ts', lines: Array.from({ length: 6 }, (_, k) => `const v${k} = compute(${i}, ${k});`) },
      ] },
    });
  }
  const w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', configDir]);
  const page = (expr) => w.insp.evaluate(expr);
  const list = `document.querySelector('[data-testid=conversation-view][data-slot="1"] [data-testid=message-list]')`;
  try {
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id, 30000);
    await until('the list', () => page(`!!document.querySelector('li.row[data-conv="${conv.id}"] select.pane')`), 30000);
    await sleep(2000);
    await collect(w.insp);
    const pssBefore = pssMiB(w.child.pid);
    const open = await page(`new Promise((resolve) => {
      const s = document.querySelector('li.row[data-conv="${conv.id}"] select.pane');
      const t0 = performance.now();
      s.value = '1';
      s.dispatchEvent(new Event('change', { bubbles: true }));
      const done = () => (${list}?.textContent.includes('Turn ${turns - 1}:') ? resolve(performance.now() - t0) : requestAnimationFrame(done));
      done();
    })`);
    await sleep(2000);
    await collect(w.insp);
    const pssOpen = pssMiB(w.child.pid);
    const top = await page(`new Promise((resolve) => {
      const l = ${list};
      const t0 = performance.now();
      l.scrollTop = 0;
      requestAnimationFrame(() => requestAnimationFrame(() => {
        const more = [...l.querySelectorAll('button')].find((b) => b.textContent.includes('Show earlier messages'));
        more?.click();
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - t0)));
      }));
    })`);
    await collect(w.insp);
    const pssTop = pssMiB(w.child.pid);
    await page(`(document.querySelector('textarea[aria-label="Message"]').focus(), true)`);
    const find = await page(`new Promise((resolve) => {
      const t0 = performance.now();
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', code: 'KeyF', ctrlKey: true, bubbles: true }));
      const type = () => {
        const field = document.querySelector('input[aria-label="Find in this conversation"]');
        if (!field) return requestAnimationFrame(type);
        field.value = 'quokka';
        field.dispatchEvent(new Event('input', { bubbles: true }));
        const done = () => (document.querySelector('[data-testid=find-count]')?.textContent === '1 of 1' && ${list}.querySelector('[data-row="${WORD_TURN}"]')
          ? resolve(performance.now() - t0) : setTimeout(done, 5));
        done();
      };
      type();
    })`);
    await sleep(2000);
    await collect(w.insp);
    const pssFind = pssMiB(w.child.pid);
    const rows = await page(`${list}.querySelectorAll('[data-row]').length`);
    return { turns, open, top, find, pssBefore, pssOpen, pssTop, pssFind, rows };
  } finally {
    await w.stop();
    await stop();
  }
}

const results = [];
for (const n of SIZES) results.push(await measure(n));
const base = results[0];
for (const r of results) {
  console.log(`history ${String(r.turns).padStart(6)} turns: open ${r.open.toFixed(0)} ms, to the top and one earlier page ${r.top.toFixed(0)} ms,` +
    ` find in turn ${WORD_TURN + 1} ${r.find.toFixed(0)} ms; ${r.rows} rows rendered after find` +
    ` | PSS ${r.pssBefore.toFixed(0)} MiB before, ${r.pssOpen.toFixed(0)} open, ${r.pssTop.toFixed(0)} at the top, ${r.pssFind.toFixed(0)} after find`);
}
for (const r of results.slice(1)) {
  const grow = (a, b) => `${(a - base.pssBefore).toFixed(0)} MiB vs ${(b - base.pssBefore).toFixed(0)} MiB`;
  console.log(`history ${r.turns} / ${base.turns} turns: PSS after find ${(r.pssFind / base.pssFind).toFixed(2)}x` +
    ` (over the window before opening: ${grow(r.pssFind, base.pssFind)}); open ${(r.open / base.open).toFixed(1)}x, find ${(r.find / base.find).toFixed(1)}x (goal: PSS < 2x for 10x the turns)`);
}
