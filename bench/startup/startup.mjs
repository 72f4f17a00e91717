// Start-up of velk-zuzo against a bare WebKitGTK window (bare_window), started
// alternately under Xvfb so that whatever else the machine is doing hits both.
// Each round runs, in a rotating order:
//   bare      the bare window until its page's first script message;
//   first     velk-zuzo without a session until the page's first bound call;
//   list      velk-zuzo signed in against the platform stand-in (scripts/demo
//             --no-app) until the conversation list's reply reaches the page.
// Times are from just before the process is spawned to the page's own user-timing
// mark ("velk:call <op>", "velk:reply <op>"), read afterwards through the remote
// inspector, so the reading does not delay what it measures. Idle memory is the
// resident set of the UI process plus its web process from /proc, taken once the
// page has settled; CPU is their user+system time at that point.
//
//   VELK_ZUZO_BIN, BARE_WINDOW_BIN   the two programs (default build-bench/...)
//   STARTUP_ROUNDS                   rounds (default 9)
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Inspector } from '../../frontend/e2e/webkit-remote.mjs';
import { freePort } from '../../frontend/e2e/window.mjs';
import { root, sleep, startPlatform } from '../../frontend/e2e/platform.mjs';

const velkBin = process.env.VELK_ZUZO_BIN ?? join(root, 'build-bench', 'velk-zuzo');
const bareBin = process.env.BARE_WINDOW_BIN ?? join(root, 'build-bench', 'bench', 'startup', 'bare_window');
const rounds = Number(process.env.STARTUP_ROUNDS ?? 9);
const SETTLE_MS = 1500;
const CLK_TCK = 100; // USER_HZ on Linux

const now = () => performance.timeOrigin + performance.now();

/** The process and its descendants, as {pid, comm}. */
function family(pid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ppid = Number(fields[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return out;
}

/** Resident kB and CPU seconds of the UI process and its web process. */
function usage(pid) {
  let rssKB = 0;
  let cpu = 0;
  for (const p of family(pid)) {
    try {
      const status = readFileSync(`/proc/${p}/status`, 'utf8');
      const name = /^Name:\s*(.*)$/m.exec(status)[1];
      if (p !== pid && !name.startsWith('WebKitWebProces')) continue;
      rssKB += Number(/^VmRSS:\s*(\d+)/m.exec(status)?.[1] ?? 0);
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      cpu += (Number(f[11]) + Number(f[12])) / CLK_TCK;
    } catch {
      // gone meanwhile
    }
  }
  return { rssMB: rssKB / 1024, cpu };
}

/** Starts `bin`, waits for the page's mark `until` (a name, or a prefix ending in a
 *  space for "the earliest of these"), and returns the time to it in ms. */
async function run(bin, env, until) {
  const port = await freePort();
  const t0 = now();
  // Every start is a first start: no saved state from an earlier round.
  const stateHome = mkdtempSync(join(tmpdir(), 'velk-bench-state-'));
  const child = spawn(bin, [], {
    env: { ...process.env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`, XDG_STATE_HOME: stateHome, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const log = [];
  child.stderr.on('data', (d) => log.push(d.toString()));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let insp;
  try {
    // A window whose inspector never comes up is a miss too: the run goes on.
    insp = await Inspector.connect(port).catch((err) => {
      log.push(`${err.message}\n`);
      return null;
    });
    if (!insp) return { ms: null, log: log.join('') };
    const probe = `(() => {
      const m = performance.getEntriesByType('mark').filter((e) => ${JSON.stringify(until)}.endsWith(' ')
        ? e.name.startsWith(${JSON.stringify(until)}) : e.name === ${JSON.stringify(until)});
      return m.length ? [performance.timeOrigin, Math.min(...m.map((e) => e.startTime))] : null;
    })()`;
    const deadline = Date.now() + 20000;
    let at = null;
    while (at === null) {
      at = await insp.evaluate(probe).catch(() => null);
      if (at !== null) break;
      // The page asks for the session once; if that came before the session was
      // loaded it stays signed out, and the run counts as a miss.
      if (Date.now() > deadline) return { ms: null, log: log.join('') };
      await sleep(50);
    }
    await sleep(SETTLE_MS);
    // Two phases: launch to the page's navigation start (both processes up, the
    // window shown), and from there to the mark (the page loaded and running).
    const [origin, sinceOrigin] = at;
    return { ms: origin + sinceOrigin - t0, navMs: origin - t0, pageMs: sinceOrigin, ...usage(child.pid) };
  } finally {
    insp?.close();
    if (child.exitCode === null) child.kill('SIGTERM');
    await exited;
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const spread = (xs) => `${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)}`;

const platform = await startPlatform({ DEMO_PACE: '20' });
const emptyDir = mkdtempSync(join(tmpdir(), 'velk-bench-'));
try {
  const kinds = {
    bare: () => run(bareBin, {}, 'velk:call '),
    first: () => run(velkBin, { VELK_CONFIG_DIR: emptyDir }, 'velk:call '),
    list: () => run(velkBin, { VELK_CONFIG_DIR: platform.configDir }, 'velk:reply GetConversations'),
  };
  const order = Object.keys(kinds);
  const results = Object.fromEntries(order.map((k) => [k, []]));
  await kinds.bare(); // warm the page cache for both programs' libraries
  await kinds.first();
  for (let r = 0; r < rounds; r++) {
    for (let i = 0; i < order.length; i++) {
      const k = order[(r + i) % order.length];
      results[k].push(await kinds[k]());
    }
  }
  const ratios = results.first
    .map((f, i) => (f.ms !== null && results.bare[i].ms !== null ? f.ms / results.bare[i].ms : null))
    .filter((x) => x !== null);
  const misses = Object.fromEntries(order.map((k) => [k, results[k].filter((x) => x.ms === null)]));
  for (const k of order) results[k] = results[k].filter((x) => x.ms !== null);
  const col = (k, f) => results[k].map(f);
  console.log(`start-up, ${rounds} alternating rounds under Xvfb (median, min–max)`);
  const line = (label, k) => {
    if (results[k].length === 0) {
      console.log(`  ${label.padEnd(50)} no run reached the mark`);
      return;
    }
    const ms = col(k, (x) => x.ms);
    const rss = col(k, (x) => x.rssMB);
    const cpu = col(k, (x) => x.cpu);
    console.log(
      `  ${label.padEnd(50)} ${median(ms).toFixed(0).padStart(5)} ms (${spread(ms)})` +
        `   idle RSS ${median(rss).toFixed(0)} MB   CPU ${median(cpu).toFixed(2)} s`,
    );
    console.log(
      `  ${''.padEnd(50)} = ${median(col(k, (x) => x.navMs)).toFixed(0)} ms to the page's navigation start` +
        ` + ${median(col(k, (x) => x.pageMs)).toFixed(0)} ms in the page`,
    );
  };
  line('bare window: launch to first script message', 'bare');
  line('velk-zuzo: launch to first bound call', 'first');
  line('velk-zuzo signed in: launch to conversation list', 'list');
  for (const k of order) {
    if (misses[k].length) console.log(`  ${k}: ${misses[k].length} runs never reached the mark; last log:\n${misses[k].at(-1).log}`);
  }
  const ratio = median(col('first', (x) => x.ms)) / median(col('bare', (x) => x.ms));
  console.log(
    `  first bound call / bare window: ${ratio.toFixed(2)}x of medians, per round ${median(ratios).toFixed(2)}x ` +
      `(${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)}) (goal <= 1.15x)`,
  );
  const cpuRatio = median(col('first', (x) => x.cpu)) / median(col('bare', (x) => x.cpu));
  console.log(`  CPU (UI + web process, settled) / bare window: ${cpuRatio.toFixed(2)}x of medians`);
  const listRatio = median(col('list', (x) => x.ms)) / median(col('bare', (x) => x.ms));
  console.log(`  conversation list / bare window: ${listRatio.toFixed(2)}x of medians`);
} finally {
  rmSync(emptyDir, { recursive: true, force: true });
  await platform.stop();
}
