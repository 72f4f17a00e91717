// The drawer's filter: a conversation matches when its name as listed, its mode or its
// bound repository holds the typed text, without regard to case or accents.
//
// Each row's fields are folded once, kept by the row (a list load brings new rows; a live
// update replaces only its own), and read ahead in short slices while nobody types, so
// that a keystroke never folds. A keystroke scans texts of a few hundred folded rows
// joined by a separator no query holds; a live update joins only its own run again.
import { fold } from '../find/fold';
import type { ConversationRow } from '../liveStore';
import type { DrawerRow } from './rows';

const ROW_END = '\u0000';
const FIELD_END = '\u0001';
const SEPARATORS = /[\u0000\u0001]/g;
const SLICE_MS = 8;

const clean = (text: string) => text.replace(SEPARATORS, ' ');

/** The folded query: what a row's fields must hold to match ('' matches every row). */
export function filterQuery(text: string): string {
  return fold(clean(text)).trim();
}

/** A run of consecutive rows with their folded fields joined, each followed by ROW_END. */
interface Chunk {
  convs: ConversationRow[];
  text: string;
  /** Where each row's fields start in `text`, and one more entry for the end. */
  starts: Int32Array;
}

const CHUNK = 512;

export class DrawerFilter {
  private readonly folded = new WeakMap<ConversationRow, string>();
  private rows: readonly DrawerRow[] | null = null;
  // The list cut into runs, so that a live update of one row joins its run again, not
  // the whole list.
  private chunks: Chunk[] = [];
  private reading: ReturnType<typeof setTimeout> | undefined;

  /** The rows of `rows` that match `query`, in their order. */
  filter(rows: readonly DrawerRow[], query: string): readonly DrawerRow[] {
    const q = filterQuery(query);
    if (!q) return rows;
    this.index(rows);
    const out: DrawerRow[] = [];
    this.chunks.forEach(({ text, starts }, c) => {
      const base = c * CHUNK;
      let r = 0;
      for (let at = text.indexOf(q); at >= 0; at = text.indexOf(q, starts[r + 1])) {
        r = rowAt(starts, at, r);
        out.push(rows[base + r]);
      }
    });
    return out;
  }

  /** Folds the rows not folded yet in slices between other work, so that the first
   *  keystroke after a list load finds them done. A newer list replaces the reading. */
  readAhead(rows: readonly DrawerRow[]): void {
    clearTimeout(this.reading);
    let next = 0;
    const slice = () => {
      const until = performance.now() + SLICE_MS;
      while (next < rows.length && performance.now() < until) {
        for (const end = Math.min(rows.length, next + 200); next < end; next++) this.fieldsOf(rows[next]);
      }
      this.reading = next < rows.length ? setTimeout(slice) : undefined;
    };
    this.reading = setTimeout(slice);
  }

  stop(): void {
    clearTimeout(this.reading);
  }

  private fieldsOf(row: DrawerRow): string {
    let f = this.folded.get(row.conv);
    if (f === undefined) {
      const c = row.conv;
      const mode = typeof c.mode === 'string' ? c.mode : '';
      const repo = c.repo_binding === 'bound' ? (typeof c.repo === 'string' && c.repo) || 'repo' : '';
      f = fold(clean(row.name) + FIELD_END + clean(mode) + FIELD_END + clean(repo));
      this.folded.set(c, f);
    }
    return f;
  }

  private index(rows: readonly DrawerRow[]): void {
    if (rows === this.rows) return;
    const chunks: Chunk[] = [];
    for (let base = 0, c = 0; base < rows.length; base += CHUNK, c++) {
      const convs = rows.slice(base, base + CHUNK).map((r) => r.conv);
      const old = this.chunks[c];
      if (old && old.convs.length === convs.length && old.convs.every((conv, i) => conv === convs[i])) {
        chunks.push(old);
        continue;
      }
      const parts = convs.map((_, i) => this.fieldsOf(rows[base + i]));
      const starts = new Int32Array(parts.length + 1);
      let at = 0;
      parts.forEach((p, i) => {
        starts[i] = at;
        at += p.length + 1;
      });
      starts[parts.length] = at;
      chunks.push({ convs, text: parts.join(ROW_END) + ROW_END, starts });
    }
    this.rows = rows;
    this.chunks = chunks;
  }
}

/** The row whose fields hold the offset `at`, looking from row `from` on (matches come in
 *  order): that row when it holds it, else the last start at or before it. */
function rowAt(starts: Int32Array, at: number, from: number): number {
  if (starts[from + 1] > at) return from;
  let lo = from + 1;
  let hi = starts.length - 2;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= at) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}
