// Palette filtering: one keystroke's matching over 10,000 conversation names, p50 and p95
// per query, beside the bare baseline of a folded substring filter over the same names
// (the least any filter must do). Goal: <= 5 ms per keystroke. Prints; never fails.
import { createMatcher } from '../src/lib/palette/match';
import { fold } from '../src/lib/find/fold';

const WORDS = ['relay', 'refactor', 'notes', 'reading', 'welcome', 'bridge', 'pairing', 'session', 'deploy', 'build',
  'cache', 'design', 'review', 'release', 'tests', 'nightly', 'index', 'memory', 'worker', 'profile', 'voice', 'speech',
  'Résumé', 'café', 'ממסר', 'données', 'kernel', 'socket', 'parser', 'schema'];
let seed = 7;
const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const names = Array.from({ length: 10_000 }, (_, i) =>
  `${Array.from({ length: 2 + Math.floor(rnd() * 4) }, () => WORDS[Math.floor(rnd() * WORDS.length)]).join(' ')} ${i}`);
// What a user types, one keystroke at a time.
const KEYSTROKES = ['r', 're', 'rel', 'rela', 'relay', 'relay n', 'relay no', 'c', 'ca', 'caf', 'cafe', 'readng', 'zz'];
const ROUNDS = 30;
const LIMIT = 50;

function percentiles(fn: (q: string) => unknown): { p50: number; p95: number } {
  for (const q of KEYSTROKES) fn(q);
  const times: number[] = [];
  for (let r = 0; r < ROUNDS; r++) {
    for (const q of KEYSTROKES) {
      const t = performance.now();
      fn(q);
      times.push(performance.now() - t);
    }
  }
  times.sort((a, b) => a - b);
  return { p50: times[Math.floor(times.length * 0.5)], p95: times[Math.floor(times.length * 0.95)] };
}

let t = performance.now();
const match = createMatcher(names, (n) => n);
const prepare = performance.now() - t;
// Opening the palette again: the names were folded the first time.
t = performance.now();
createMatcher(names, (n) => n);
const again = performance.now() - t;
const ours = percentiles((q) => match(q, LIMIT));
t = performance.now();
const folded = names.map(fold);
const bareFold = performance.now() - t;
const bare = percentiles((q) => {
  const needle = fold(q);
  const out: string[] = [];
  for (let i = 0; i < folded.length && out.length < LIMIT; i++) if (folded[i].includes(needle)) out.push(names[i]);
  return out;
});
const f = (x: number) => x.toFixed(2);
console.log(`palette: 10000 names, per keystroke p50 ${f(ours.p50)} ms, p95 ${f(ours.p95)} ms (goal <= 5); preparing the names ${f(prepare)} ms, again ${f(again)} ms`);
console.log(`palette: baseline substring filter p50 ${f(bare.p50)} ms, p95 ${f(bare.p95)} ms; folding the names ${f(bareFold)} ms; ratio p50 ${f(ours.p50 / bare.p50)}x`);
