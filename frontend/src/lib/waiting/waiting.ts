// Which conversations wait on the user: those with an open tool approval or question.
// Pure derivations, so the window title, the drawer's group and Ctrl+J agree on one list.
import type { ConvState } from '../liveStore';

export const WINDOW_TITLE = 'velk-zuzo';
export const WAITING_HEADING = 'Waiting on you';
export const OTHERS_HEADING = 'Other conversations';

/** The waiting conversations, in the order of `listed` (the drawer's), then any waiting
 *  conversation the list does not show yet, in the order the store holds them. */
export function waitingConversations(state: ConvState, listed: readonly { id?: unknown }[]): string[] {
  const waiting = new Set<string>();
  for (const [id, e] of state) if (e.clarification) waiting.add(id);
  if (waiting.size === 0) return [];
  const out: string[] = [];
  for (const row of listed) {
    const id = typeof row?.id === 'string' ? row.id : '';
    if (waiting.delete(id)) out.push(id);
  }
  return [...out, ...waiting];
}

/** "velk-zuzo — 2 waiting" while anything waits, plain "velk-zuzo" otherwise. */
export function windowTitle(waiting: number): string {
  return waiting > 0 ? `${WINDOW_TITLE} — ${waiting} waiting` : WINDOW_TITLE;
}

/** True when `now` holds a conversation `before` did not: a new wait, worth flagging. */
export function newWaitArrived(before: readonly string[], now: readonly string[]): boolean {
  const had = new Set(before);
  return now.some((id) => !had.has(id));
}

/** The waiting conversation after `current` (wrapping), or the first when `current` does
 *  not wait; null when none waits. */
export function nextWaiting(waiting: readonly string[], current: string | null): string | null {
  if (waiting.length === 0) return null;
  const at = current === null ? -1 : waiting.indexOf(current);
  return waiting[(at + 1) % waiting.length];
}

export interface GroupedRow<R> {
  row: R;
  /** The heading shown above this row: the first row of each group while anything waits. */
  heading?: string;
}

/** The drawer's rows with the waiting ones first under "Waiting on you", the rest after
 *  them in their own order; without waits the rows as they are, with no heading. */
export function waitingFirst<R extends { id: string }>(rows: readonly R[], waiting: readonly string[]): GroupedRow<R>[] {
  const wait = new Set(waiting);
  const first = rows.filter((r) => wait.has(r.id));
  if (first.length === 0) return rows.map((row) => ({ row }));
  const rest = rows.filter((r) => !wait.has(r.id));
  return [
    ...first.map((row, i) => (i === 0 ? { row, heading: WAITING_HEADING } : { row })),
    ...rest.map((row, i) => (i === 0 ? { row, heading: OTHERS_HEADING } : { row })),
  ];
}
