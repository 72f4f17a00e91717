// Fuzzy matching for the palette, over uFuzzy (chosen for its speed on ten thousand names
// and its size: see docs/ARCHITECTURE.md). Names are folded first (case and accents), so
// "resume" finds "Résumé"; the matched letters are mapped back onto the name as shown.
import uFuzzy from '@leeoniya/ufuzzy';
import { fold, unfoldSpans } from '../find/fold';

/** An item that matched, with the [start, end) spans of its label to highlight. */
export interface Ranked<T> {
  item: T;
  spans: [number, number][];
}

// Letters of any script are word characters, so right-to-left and non-Latin names match.
const OPTIONS: uFuzzy.Options = {
  unicode: true,
  interSplit: "[^\\p{L}\\d']+",
  intraSplit: '\\p{Ll}\\p{Lu}',
  intraBound: '\\p{L}\\d|\\d\\p{L}|\\p{Ll}\\p{Lu}',
  intraChars: "[\\p{L}\\d']",
  intraContr: "'\\p{L}{1,2}\\b",
  // One letter may be skipped between two typed ones inside a word ("readng" finds
  // "Reading"): more makes every keystroke over ten thousand names several times slower.
  intraIns: 1,
  // Equal matches keep the items' own order (the caller's: most recently active first).
  compare: () => 0,
};

// Built when the palette first filters, not while the window starts.
let engine: uFuzzy | null = null;
const fuzzy = (): uFuzzy => (engine ??= new uFuzzy(OPTIONS));

/** Past this many matches the ranking is skipped and the items' own order stands: ranking
 *  costs per match, and a query this loose narrows with the next letter. */
const RANK_LIMIT = 100;

/** Folded names, kept across openings of the palette: folding ten thousand names is
 *  most of what opening it costs. */
const FOLD_LIMIT = 20_000;
const foldedNames = new Map<string, string>();

function foldName(name: string): string {
  let folded = foldedNames.get(name);
  if (folded === undefined) {
    folded = fold(name);
    if (foldedNames.size >= FOLD_LIMIT) foldedNames.clear();
    foldedNames.set(name, folded);
  }
  return folded;
}

/** Whether every name matching `needle` also matches `before`, so that filtering the
 *  names `before` matched finds all of them: the query grew at its end, and holds only
 *  letters, digits and blanks (a minus or a quotation mark changes what the rest means). */
function narrows(before: string, needle: string): boolean {
  return needle.startsWith(before) && PLAIN.test(needle);
}
const PLAIN = /^[\p{L}\p{N} ]*$/u;

/** Only the start of a name is matched: no one types further into a name, and a name of
 *  thousands of characters must not slow every keystroke. */
const MATCHED_CHARS = 200;

function pairs(ranges: readonly number[] | undefined): [number, number][] {
  const out: [number, number][] = [];
  for (let i = 0; ranges && i + 1 < ranges.length; i += 2) out.push([ranges[i], ranges[i + 1]]);
  return out;
}

/** A matcher over `items` (in their preferred order for equal matches) by `label`. It
 *  answers at most `limit` items, best first; an empty query gives the first `limit`. */
export function createMatcher<T>(items: readonly T[], label: (item: T) => string): (query: string, limit: number) => Ranked<T>[] {
  const labels = items.map((it) => {
    const l = label(it);
    return typeof l === 'string' ? l.slice(0, MATCHED_CHARS) : '';
  });
  const folded = labels.map(foldName);
  // The previous query and the names it matched: typing on narrows those.
  let last: { needle: string; idxs: number[] } | null = null;
  return (query, limit) => {
    const needle = fold(query).trim();
    if (!needle) return items.slice(0, limit).map((item) => ({ item, spans: [] }));
    const prior = last && narrows(last.needle, needle) ? last.idxs : null;
    const pre = prior ? (prior.length > 0 ? (fuzzy().filter(folded, needle, prior) ?? []) : []) : null;
    const [idxs, info, order] = pre && pre.length === 0 ? [pre, null, null] : fuzzy().search(folded, needle, 0, RANK_LIMIT, pre);
    last = { needle, idxs: idxs ?? [] };
    if (!idxs || idxs.length === 0) return [];
    let picked: number[];
    let ranges: (readonly number[] | undefined)[];
    if (info && order) {
      picked = order.slice(0, limit).map((o) => info.idx[o]);
      ranges = order.slice(0, limit).map((o) => info.ranges[o]);
    } else {
      picked = idxs.slice(0, limit);
      // The ranges of the names shown only. Searching them again reads the query as the
      // first search did: exclusions ("-draft") leave nothing to mark, and a query of
      // nothing else gives no ranges at all.
      const [, some] = fuzzy().search(folded, needle, 0, Infinity, picked);
      const byIdx = new Map(some?.idx.map((ix, k) => [ix, some.ranges[k]]));
      ranges = picked.map((ix) => byIdx.get(ix));
    }
    return picked.map((ix, k) => ({ item: items[ix], spans: unfoldSpans(labels[ix], pairs(ranges[k])) }));
  };
}

/** `text` cut into runs, each marked when it lies in one of `spans`. */
export function segments(text: string, spans: readonly (readonly [number, number])[]): { text: string; hit: boolean }[] {
  const out: { text: string; hit: boolean }[] = [];
  let at = 0;
  for (const [s, e] of spans) {
    if (s > at) out.push({ text: text.slice(at, s), hit: false });
    if (e > s) out.push({ text: text.slice(s, e), hit: true });
    at = Math.max(at, e);
  }
  if (at < text.length) out.push({ text: text.slice(at), hit: false });
  return out;
}
