// Loading a conversation's history into its entry, and refreshing only the in-flight
// state from a later history without touching the rows the user already sees.
import type { ChatMessage, PendingClar } from '../types';
import { isRec, list, rec, str } from './read';
import {
  change, isOptimisticRow, optimisticTurnInFlight, renderKey, upsertConversation, type Clarification, type ConvEntry,
  type MessageRow,
} from './state';

/** The turns with repeated turn ids dropped; turns without one all stay and get a render key. */
function historyRows(turns: unknown[]): MessageRow[] {
  const seen = new Set<string>();
  const rows: MessageRow[] = [];
  for (const turn of turns) {
    if (!isRec(turn)) continue;
    const t = turn as Partial<ChatMessage> & MessageRow;
    const turnID = str(t.turn_id);
    if (turnID) {
      if (seen.has(turnID)) continue;
      seen.add(turnID);
      rows.push(t);
    } else {
      rows.push(str(t.id) ? t : { ...t, id: renderKey('turn') });
    }
  }
  return rows;
}

function pendingClarification(history: Record<string, unknown>): Clarification | null {
  return isRec(history.pending_clarification) ? (history.pending_clarification as unknown as PendingClar) : null;
}

function inFlight(history: Record<string, unknown>, e: ConvEntry): boolean {
  return isRec(history.active_task) || optimisticTurnInFlight(e);
}

/** Rows the entry gained before its first history arrived that the history does not show:
 *  a question sent while the conversation was loading, turns newer than the history. They
 *  stay after the history's rows instead of vanishing. */
function rowsBeyond(history: MessageRow[], e: ConvEntry): MessageRow[] {
  if (e.loaded) return [];
  const shown = new Set(history.map((r) => r.turn_id).filter(Boolean));
  return e.messages.filter((r) => (r.turn_id ? !shown.has(r.turn_id) : isOptimisticRow(r)));
}

export function setHistory(id: string, history: unknown): void {
  if (!id || !isRec(history)) return;
  const h = rec(history);
  change(id, true, (e) => {
    const rows = historyRows(list(h.turns));
    const messages = [...rows, ...rowsBeyond(rows, e)];
    const n: ConvEntry = { ...e, messages, clarification: pendingClarification(h), loaded: true };
    n.pendingAnswer = inFlight(h, n);
    return n;
  });
  const name = str(h.name);
  if (name) upsertConversation({ id, name });
}

export function reconcileInFlight(id: string, history: unknown): void {
  if (!id || !isRec(history)) return;
  const h = rec(history);
  change(id, false, (e) => ({
    ...e,
    clarification: pendingClarification(h) ?? e.clarification,
    pendingAnswer: inFlight(h, e),
  }));
}
