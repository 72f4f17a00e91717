// The drawer's filter: a conversation matches when its name as listed, its mode or its
// bound repository holds the typed text, without regard to case or accents.
//
// The rows are folded in runs of 512: each run's fields joined with separators that
// folding keeps and no query holds, folded in one call and kept while its rows are the
// same objects (a list load brings new rows; a live update replaces only its own, so only
// its run is folded again). While the drawer is open the runs are folded ahead in short
// slices, so a keystroke folds nothing: it scans the runs' texts, whatever the number of
// rows, and touches no row that is not drawn.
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

/** A run of consecutive rows with their folded fields, each followed by ROW_END. */
interface Chunk {
  convs: ConversationRow[];
  text: string;
  /** Where each row's fields start in `text`, and one more entry for the end. */
  starts: Int32Array;
}

const CHUNK = 512;

function fields(row: DrawerRow): string {
  const c = row.conv;
  const mode = typeof c.mode === 'string' ? c.mode : '';
  const repo = c.repo_binding === 'bound' ? (typeof c.repo === 'string' && c.repo) || 'repo' : '';
  return clean(row.name) + FIELD_END + clean(mode) + FIELD_END + clean(repo) + ROW_END;
}

export class DrawerFilter {
  private chunks: Chunk[] = [];
  /** The rows every chunk is current for, once they all are. */
  private ready: readonly DrawerRow[] | null = null;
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

  /** Folds the runs of `rows` not folded yet in slices between other work, so that the
   *  first keystroke after a list load finds them done. A newer list replaces the reading. */
  readAhead(rows: readonly DrawerRow[]): void {
    this.stop();
    let c = 0;
    const slice = () => {
      const until = performance.now() + SLICE_MS;
      for (; c * CHUNK < rows.length && performance.now() < until; c++) this.chunk(rows, c);
      if (c * CHUNK < rows.length) this.reading = setTimeout(slice);
      else {
        this.reading = undefined;
        this.finish(rows);
      }
    };
    this.reading = setTimeout(slice);
  }

  stop(): void {
    clearTimeout(this.reading);
    this.reading = undefined;
  }

  private index(rows: readonly DrawerRow[]): void {
    if (rows === this.ready) return;
    for (let c = 0; c * CHUNK < rows.length; c++) this.chunk(rows, c);
    this.finish(rows);
  }

  private finish(rows: readonly DrawerRow[]): void {
    this.chunks.length = Math.ceil(rows.length / CHUNK);
    this.ready = rows;
  }

  /** Run `c` of `rows`, folded again only when its rows changed. */
  private chunk(rows: readonly DrawerRow[], c: number): void {
    const part = rows.slice(c * CHUNK, (c + 1) * CHUNK);
    const old = this.chunks[c];
    if (old && old.convs.length === part.length && old.convs.every((conv, i) => conv === part[i].conv)) return;
    // Folding maps every character on its own and keeps the separators, so the folded
    // text holds one ROW_END per row, at the end of its fields.
    const text = fold(part.map(fields).join(''));
    const starts = new Int32Array(part.length + 1);
    for (let r = 1, at = text.indexOf(ROW_END); r <= part.length; r++, at = text.indexOf(ROW_END, at + 1)) starts[r] = at + 1;
    this.chunks[c] = { convs: part.map((r) => r.conv), text, starts };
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
