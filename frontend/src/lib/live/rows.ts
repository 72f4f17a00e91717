// Copy-on-write edits of a conversation's message rows, with a lookup of rows by turn id.
// Attention events find their row by turn id; scanning every row on every event would
// make long conversations quadratic, so each rows array carries an index. The index
// moves from an array to the one an edit makes of it; an array reached any other way
// (history, filtering) gets a fresh index on first use.
import type { MessageRow } from './state';

interface RowIndex {
  /** Turn id to the position of the first row with it. */
  byTurn: Map<string, number>;
  /** Positions of the rows without turn id, ascending. */
  unbound: number[];
}

const indexes = new WeakMap<readonly MessageRow[], RowIndex>();

function build(rows: readonly MessageRow[]): RowIndex {
  const index: RowIndex = { byTurn: new Map(), unbound: [] };
  rows.forEach((r, at) => add(index, r, at));
  return index;
}

function add(index: RowIndex, row: MessageRow, at: number): void {
  if (!row.turn_id) index.unbound.push(at);
  else if (!index.byTurn.has(row.turn_id)) index.byTurn.set(row.turn_id, at);
}

function indexOf(rows: readonly MessageRow[]): RowIndex {
  let index = indexes.get(rows);
  if (!index) {
    index = build(rows);
    indexes.set(rows, index);
  }
  return index;
}

/** Position of the first row with the turn id; -1 for none or an empty id. */
export function findTurn(rows: readonly MessageRow[], turnID: string): number {
  if (!turnID) return -1;
  return indexOf(rows).byTurn.get(turnID) ?? -1;
}

/** Position of the first row without turn id that passes `test`; -1 for none. */
export function findUnbound(rows: readonly MessageRow[], test: (r: MessageRow) => boolean): number {
  return indexOf(rows).unbound.find((at) => test(rows[at])) ?? -1;
}

function moveIndex(from: readonly MessageRow[], to: MessageRow[], edit: (index: RowIndex) => boolean): void {
  const index = indexes.get(from);
  if (!index) return;
  indexes.delete(from);
  if (edit(index)) indexes.set(to, index);
}

export function appendRow(rows: readonly MessageRow[], row: MessageRow): MessageRow[] {
  const next = [...rows, row];
  moveIndex(rows, next, (index) => (add(index, row, next.length - 1), true));
  return next;
}

export function replaceRow(rows: readonly MessageRow[], at: number, row: MessageRow): MessageRow[] {
  const next = rows.slice();
  next[at] = row;
  // Only a row gaining its turn id is kept up to date; any other change of turn id
  // leaves the new array to be indexed afresh.
  moveIndex(rows, next, (index) => {
    const before = rows[at].turn_id;
    if (before === row.turn_id) return true;
    if (before || !row.turn_id) return false;
    index.unbound = index.unbound.filter((p) => p !== at);
    if (!index.byTurn.has(row.turn_id) || index.byTurn.get(row.turn_id)! > at) index.byTurn.set(row.turn_id, at);
    return true;
  });
  return next;
}
