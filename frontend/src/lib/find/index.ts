// One pane's find index: the folded text of every row's question and answer, read a
// slice at a time so that opening the find bar on a long history never holds the page.
// A keystroke then scans one string, every folded text joined by line breaks (which
// folding turns into blanks, so no match spans two texts); a new row adds one entry.
import type { MessageRow } from '../liveStore';
import { rendererLoaded } from '../markdown';
import { foldQuery, known, PARTS, textOf, type FindMatch } from './search';

type Entry = readonly (string | null)[];

export class FindIndex {
  private rows: readonly MessageRow[] = [];
  /** Per row, the folded text of each part (null: the row has none); undefined until read. */
  private entries: (Entry | undefined)[] = [];
  private unread = 0;
  private loaded = false;
  /** The texts read, joined; rebuilt on the first search after the entries change. */
  private corpus: { text: string; starts: number[]; rows: number[]; parts: number[] } | null = null;

  /** Takes the conversation's rows as they are now; rows seen before keep their entry,
   *  and so does everything when `loaded` (the renderer is in) did not change. */
  update(rows: readonly MessageRow[], loaded: boolean): void {
    if (rows === this.rows && loaded === this.loaded) return;
    const same = loaded === this.loaded;
    const entries: (Entry | undefined)[] = new Array(rows.length);
    let unread = 0;
    rows.forEach((m, i) => {
      if (same && this.rows[i] === m && this.entries[i]) entries[i] = this.entries[i];
      else if (PARTS.every((p) => known(m, p))) entries[i] = read(m);
      else unread += 1;
    });
    this.rows = rows;
    this.entries = entries;
    this.unread = unread;
    this.loaded = loaded;
    this.corpus = null;
  }

  /** True while some rows are still to be read. */
  get pending(): boolean {
    return this.unread > 0;
  }

  /** Reads unread rows, the latest first (they are the ones on screen), until `more`
   *  says stop; reads at least one. */
  fill(more: () => boolean): void {
    for (let i = this.entries.length - 1; i >= 0 && this.unread > 0; i--) {
      if (this.entries[i]) continue;
      this.entries[i] = read(this.rows[i]);
      this.unread -= 1;
      this.corpus = null;
      if (!more()) return;
    }
  }

  /** Every match of `needle` (already folded, not blank) in the rows read, in reading order. */
  search(needle: string): FindMatch[] {
    const c = (this.corpus ??= this.join());
    const out: FindMatch[] = [];
    let k = -1;
    let nth = 0;
    for (let at = c.text.indexOf(needle); at >= 0; at = c.text.indexOf(needle, at + needle.length)) {
      const before = k;
      while (k + 1 < c.starts.length && c.starts[k + 1] <= at) k += 1;
      nth = k === before ? nth + 1 : 0;
      const start = at - c.starts[k];
      out.push({ row: c.rows[k], part: PARTS[c.parts[k]], nth, start, end: start + needle.length });
    }
    return out;
  }

  private join(): NonNullable<FindIndex['corpus']> {
    const texts: string[] = [];
    const starts: number[] = [];
    const rows: number[] = [];
    const parts: number[] = [];
    let at = 0;
    this.entries.forEach((entry, row) => {
      entry?.forEach((folded, part) => {
        if (!folded) return;
        texts.push(folded);
        starts.push(at);
        rows.push(row);
        parts.push(part);
        at += folded.length + 1;
      });
    });
    return { text: texts.join('\n'), starts, rows, parts };
  }
}

function read(m: MessageRow): Entry {
  return PARTS.map((p) => textOf(m, p)?.folded ?? null);
}

/** Every match of `query` in the rows, in reading order, all rows read at once. */
export function findMatches(rows: readonly MessageRow[], query: string): FindMatch[] {
  const needle = foldQuery(query);
  if (!needle) return [];
  const index = new FindIndex();
  index.update(rows, rendererLoaded());
  index.fill(() => true);
  return index.search(needle);
}
