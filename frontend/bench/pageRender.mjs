// Message list rendering in the real window under Xvfb (run through `make bench`): the time
// from placing a conversation to its last rendered row for 200 and 2,000 turns, the time to
// apply one new answer to a 2,000-turn list, and the memory of four panes of 500 turns.
// Needs VELK_ZUZO_BIN. The platform stand-in runs in this process with seeded long histories.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort, launch } from '../e2e/window.mjs';
import { sleep, until } from '../e2e/platform.mjs';
import { startSim } from '../../tools/brain-sim/src/sim.js';
import { makeLogger } from '../../tools/brain-sim/src/log.js';

// A realistic answer: prose, a fenced code block, a table and a list.
function answer(i) {
  const code = Array.from({ length: 14 }, (_, k) => `  const v${k} = compute(${i}, ${k}); // step ${k}`).join('\n');
  return {
    source: 'velk-brain',
    blocks: [
      { type: 'paragraph', content: `Turn ${i}: I read the relay and the store, then ran the checks. The **durable** names come from the origin id; see \`relay/manager.cpp\`.` },
      { type: 'code', language: 'ts', lines: ['export function run() {', ...code.split('\n'), '}'] },
      { type: 'table', headers: ['check', 'result', 'time'], rows: [['unit', 'passed', '1.2s'], ['lint', 'clean', '0.4s'], ['e2e', 'passed', '31s']] },
      { type: 'list', items: [[{ type: 'paragraph', content: 'No failing tests' }], [{ type: 'paragraph', content: 'Two warnings fixed' }]] },
    ],
  };
}

// Every conversation gets answers of its own (numbered from `base`), so no rendering is
// shared through the page's memo.
function seedConversation(store, name, turns, base) {
  const c = store.createConversation({ mode: 'general' });
  c.name = name;
  const start = Date.now() - turns * 60_000;
  for (let i = 0; i < turns; i++) {
    c.turns.push({
      id: `${name}-t${i}`, number: i + 1, question: `Question ${i}: what changed in the relay since the last run?`,
      source: 'zuzo', model: 'bench', provider: 'local', createdAt: new Date(start + i * 60_000), answer: answer(base + i),
    });
  }
  return c.id;
}

/** Proportional set size in KiB of `pid` and all its descendants. */
function pssTree(pid) {
  const children = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch { /* gone */ }
  }
  let total = 0;
  const walk = (p) => {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch { /* gone */ }
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return total;
}

const mib = (kib) => (kib / 1024).toFixed(0);

const natsDir = mkdtempSync(join(tmpdir(), 'velk-bench-js-'));
const natsPort = await freePort();
const nats = spawn('nats-server', ['-js', '-a', '127.0.0.1', '-p', String(natsPort), '-sd', natsDir], { stdio: 'ignore' });
const sim = await (async () => {
  for (let i = 0; ; i++) {
    try {
      return await startSim({ natsUrl: `nats://127.0.0.1:${natsPort}`, paceMs: 5, log: makeLogger({ quiet: true }) });
    } catch (err) {
      if (i > 50) throw err;
      await sleep(100);
    }
  }
})();
const ids = {
  small: seedConversation(sim.store, 'bench-200', 200, 0),
  big: seedConversation(sim.store, 'bench-2000', 2000, 1000),
  quad: [1, 2, 3, 4].map((n) => seedConversation(sim.store, `bench-500-${n}`, 500, 10000 * n)),
};
const configDir = mkdtempSync(join(tmpdir(), 'velk-bench-cfg-'));
await sim.writeSession(configDir);

const w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', configDir]);
const page = (expr) => w.insp.evaluate(expr);

// Places `id` in `slot` through the drawer, as a user does, and resolves with the
// milliseconds from the choice to the frame after the list shows the answer numbered `last`.
async function place(id, slot, last) {
  const row = `document.querySelector('li.row[data-conv="${id}"] select.pane')`;
  if (!(await page(`!!${row}`))) await page(`([...document.querySelectorAll('button')].find((b) => b.textContent.includes('List'))?.click(), true)`);
  await until(`${id} in the list`, () => page(`!!${row}`));
  const ms = await page(`new Promise((resolve) => {
    const t0 = performance.now();
    const done = () => {
      const list = document.querySelector('[data-testid=conversation-view][data-slot="${slot}"] [data-testid=message-list]');
      const answers = list?.querySelectorAll('[data-testid=answer]');
      if (answers?.length && answers[answers.length - 1].textContent.includes('Turn ${last}:')) {
        observer.disconnect();
        requestAnimationFrame(() => resolve(performance.now() - t0));
      }
    };
    const observer = new MutationObserver(done);
    observer.observe(document.body, { childList: true, subtree: true });
    const s = ${row};
    s.value = '${slot}';
    s.dispatchEvent(new Event('change', { bubbles: true }));
  })`);
  await page(`(document.querySelector('button[aria-label="Close conversation list"]')?.click(), true)`);
  return ms;
}

async function roundTrip(id) {
  return page(`(async () => { const t0 = performance.now(); await window.velk.app.OpenConversation(${JSON.stringify(id)}); return performance.now() - t0; })()`);
}

try {
  await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id, 30000);
  await until('the conversation list', () => page(`!!document.querySelector('li.row[data-conv="${ids.small}"]')`), 30000);
  await sleep(2000);
  const idle = pssTree(w.child.pid);

  for (let slot = 1; slot <= 4; slot++) await place(ids.quad[slot - 1], slot, 10000 * slot + 499);
  await sleep(3000);
  const quad = pssTree(w.child.pid);

  const rt200 = await roundTrip(ids.small);
  const shown200 = await place(ids.small, 1, 199);
  const rt2000 = await roundTrip(ids.big);
  const shown2000 = await place(ids.big, 1, 2999);

  // One new answer on the 2,000-turn list: from the store having reduced "attention.done"
  // (this listener runs after the page's own) to the frame after the row changed.
  const apply = await page(`new Promise((resolve) => {
    const list = document.querySelector('[data-testid=conversation-view][data-slot="1"] [data-testid=message-list]');
    const shown = () => [...list.querySelectorAll('[data-testid=answer]')].at(-1)?.textContent.includes('bench: one more answer') ?? false;
    const stop = window.velk.events.on('velk:attention', (env) => {
      if (env?.event_type !== 'attention.done' || env.conversation_id !== ${JSON.stringify(ids.big)}) return;
      stop();
      const t0 = performance.now();
      queueMicrotask(() => {
        const dom = performance.now() - t0;
        requestAnimationFrame(() => resolve({ dom, frame: performance.now() - t0, shown: shown() }));
      });
    });
    window.velk.app.SendTurn(${JSON.stringify(ids.big)}, 'bench: one more answer', false);
  })`);

  console.log(`page render: idle window ${mib(idle)} MiB PSS (UI, web and network processes)`);
  console.log(`page render: four panes of 500 turns ${mib(quad)} MiB PSS, ${mib(quad - idle)} MiB over idle (goal <= 100)`);
  console.log(`page render: 200 turns shown in ${shown200.toFixed(0)} ms from placing, of which OpenConversation ~${rt200.toFixed(0)} ms`);
  console.log(`page render: 2000 turns shown in ${shown2000.toFixed(0)} ms from placing, of which OpenConversation ~${rt2000.toFixed(0)} ms (goal < 300 for the rendering)`);
  console.log(`page render: new answer on a 2000-turn list: DOM updated in ${apply.dom.toFixed(1)} ms, next frame at ${apply.frame.toFixed(1)} ms (goal < 16)${apply.shown ? '' : ' (answer not on screen yet)'}`);
} finally {
  await w.stop();
  await sim.stop();
  nats.kill('SIGTERM');
  rmSync(natsDir, { recursive: true, force: true });
  rmSync(configDir, { recursive: true, force: true });
}
