// What a window's processes cost, read from /proc: the program and everything it started
// (the web process, the network process), summed. For benchmarks only.
import { readFileSync, readdirSync } from 'node:fs';

const CLK_TCK = 100; // USER_HZ on Linux

const fieldsOf = (pid) => {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
};

/** The process and its descendants. */
export function family(pid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const ppid = Number(fieldsOf(name)[1]);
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

/** Proportional set size of the whole tree, in MiB. */
export function pssMiB(pid) {
  let kb = 0;
  for (const p of family(pid)) {
    try {
      kb += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
    } catch {
      // gone meanwhile
    }
  }
  return kb / 1024;
}

/** Per thread of the tree: its process and thread names, CPU seconds (user + system) and
 *  context switches (voluntary + involuntary: every wake-up is at least one). */
export function threads(pid) {
  const out = [];
  for (const p of family(pid)) {
    let procName = '';
    try {
      procName = /^Name:\s*(.*)$/m.exec(readFileSync(`/proc/${p}/status`, 'utf8'))[1];
      for (const t of readdirSync(`/proc/${p}/task`)) {
        try {
          const status = readFileSync(`/proc/${p}/task/${t}/status`, 'utf8');
          const f = fieldsOf(`${p}/task/${t}`);
          out.push({
            key: `${p}/${t}`,
            proc: procName,
            name: /^Name:\s*(.*)$/m.exec(status)[1],
            cpu: (Number(f[11]) + Number(f[12])) / CLK_TCK,
            switches: Number(/^voluntary_ctxt_switches:\s*(\d+)/m.exec(status)[1]) + Number(/^nonvoluntary_ctxt_switches:\s*(\d+)/m.exec(status)[1]),
          });
        } catch {
          // gone meanwhile
        }
      }
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

/** What the tree's threads did between two `threads` readings: totals, and per process
 *  and thread name (threads that came and went in between count from zero). */
export function between(before, after) {
  const was = new Map(before.map((t) => [t.key, t]));
  const by = new Map();
  let cpu = 0;
  let switches = 0;
  for (const t of after) {
    const b = was.get(t.key) ?? { cpu: 0, switches: 0 };
    const d = { cpu: t.cpu - b.cpu, switches: t.switches - b.switches };
    cpu += d.cpu;
    switches += d.switches;
    const name = `${t.proc}: ${t.name}`;
    const sum = by.get(name) ?? { cpu: 0, switches: 0 };
    by.set(name, { cpu: sum.cpu + d.cpu, switches: sum.switches + d.switches });
  }
  return { cpu, switches, by };
}

export const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
export const median = (xs) => percentile(xs, 0.5);

/** Collects the page's garbage through the inspector (a reading of PSS should not count
 *  what the next collection frees) and gives the allocator a moment to return it. */
export async function collect(insp) {
  await insp.send('Heap.gc', {}).catch(() => {});
  await new Promise((r) => setTimeout(r, 1500));
}
