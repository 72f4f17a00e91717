// An idle window against a bare one, in the real window under Xvfb (run through `make
// bench`): velk-zuzo signed in against the stand-in with four panes open and nothing
// happening, and the bare WebKitGTK window showing a static page, alternately on the same
// display. For each, after it settled, the CPU time and context switches of its whole
// process tree (program, web process, network process) over IDLE_SECONDS (default 60),
// per minute, and which threads of velk-zuzo woke. Goal: <= 1.2x the bare window for
// both. Needs VELK_ZUZO_BIN and BARE_WINDOW_BIN. Prints; never fails.
import { launch } from '../e2e/window.mjs';
import { sleep, until } from '../e2e/platform.mjs';
import { showInPane } from '../e2e/panes.mjs';
import { startStandIn } from '../e2e/standIn.mjs';
import { between, median, threads } from './procs.mjs';

const SECONDS = Number(process.env.IDLE_SECONDS ?? 60);
const ROUNDS = Number(process.env.IDLE_ROUNDS ?? 2);
const SETTLE_MS = 10_000;
const PANES = ['conv-welcome', 'conv-relay', 'conv-acp', 'conv-notes'];

async function idle(w) {
  await sleep(SETTLE_MS);
  const before = threads(w.child.pid);
  await sleep(SECONDS * 1000);
  const d = between(before, threads(w.child.pid));
  const perMinute = 60 / SECONDS;
  return { cpuMs: d.cpu * 1000 * perMinute, switches: d.switches * perMinute, by: d.by };
}

const standIn = await startStandIn({ paceMs: 5 });
const runs = { app: [], bare: [] };
const kinds = {
  async app() {
    const w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', standIn.configDir]);
    try {
      await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id, 30000);
      for (const [i, id] of PANES.entries()) await showInPane(w.insp, until, id, i + 1);
      await until('four panes loaded', () => w.insp.evaluate(`document.querySelectorAll('[data-testid=conversation-view] [data-testid=message-list]').length === 4`));
      // The inspector's own connection stays open but quiet while measuring.
      return await idle(w);
    } finally {
      await w.stop();
    }
  },
  async bare() {
    const w = await launch(process.env.BARE_WINDOW_BIN, [], {}, '!!window.bare');
    try {
      return await idle(w);
    } finally {
      await w.stop();
    }
  },
};
try {
  for (let r = 0; r < ROUNDS; r++) {
    for (const k of r % 2 ? ['bare', 'app'] : ['app', 'bare']) runs[k].push(await kinds[k]());
  }
} finally {
  await standIn.stop();
}
const line = (label, xs) => `${label.padEnd(44)} CPU ${median(xs.map((x) => x.cpuMs)).toFixed(0).padStart(5)} ms/min` +
  `   context switches ${median(xs.map((x) => x.switches)).toFixed(0).padStart(6)} /min   (rounds: ${xs.map((x) => x.cpuMs.toFixed(0)).join(', ')} ms)`;
console.log(`idle over ${SECONDS} s, ${ROUNDS} alternating rounds (median)`);
console.log(`  ${line('bare WebKitGTK window, static page', runs.bare)}`);
console.log(`  ${line('velk-zuzo signed in, four panes open', runs.app)}`);
const ratio = (f) => median(runs.app.map(f)) / median(runs.bare.map(f));
console.log(`  velk-zuzo / bare: CPU ${ratio((x) => x.cpuMs).toFixed(2)}x, context switches ${ratio((x) => x.switches).toFixed(2)}x (goal <= 1.2x both)`);
for (const [label, k] of [['velk-zuzo', 'app'], ['bare window', 'bare']]) {
  const names = new Map();
  for (const run of runs[k]) for (const [name, v] of run.by) names.set(name, [...(names.get(name) ?? []), v]);
  const rows = [...names].map(([name, vs]) => [name, median(vs.map((v) => v.switches)) * (60 / SECONDS), median(vs.map((v) => v.cpu)) * 1000 * (60 / SECONDS)])
    .filter(([, s]) => s >= 1).sort((a, b) => b[1] - a[1]);
  console.log(`  ${label}: threads that woke, per minute`);
  for (const [name, s, c] of rows) console.log(`    ${name.padEnd(48)} ${s.toFixed(0).padStart(6)} switches  ${c.toFixed(0).padStart(5)} ms`);
}
