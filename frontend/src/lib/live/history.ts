// Loading a conversation's history into its entry, and refreshing only the in-flight
// state from a later history without touching the rows the user already sees.
//
// A history is the service's state at the moment it was read, and it lands among the
// replayed and live events: events before it may be newer (a turn that ended or started
// after it was read) and events after it may be older (replays of what it shows). So
// the first history keeps what only events could have told: answers and ends of turns,
// turns it does not show, a clarification that opened after it; and its active task
// and pending clarification count only while the entry does not know them to be over.
import type { ChatMessage, PendingClar } from '../types';
import { answerText } from './answer';
import { isRec, list, rec, str, type Rec } from './read';
import { findTurn } from './rows';
import {
  change, closeClarification, hasAnswer, isOptimisticRow, newestTurnRow, newestTurnRunning, optimisticTurnInFlight, renderKey,
  turnEnded, upsertConversation, withEndedTurn, type Clarification, type ConvEntry, type MessageRow,
} from './state';

/** The turn as a row whose answer is the Markdown of its blocks when it has any, so a
 *  reopened answer reads, renders, is found and exported as it was live; the plain text
 *  stays for a turn without blocks. */
function withBlockAnswer(t: Partial<ChatMessage> & MessageRow): MessageRow {
  if (!Array.isArray(t.blocks) || t.blocks.length === 0) return t;
  const markdown = answerText({ blocks: t.blocks });
  return markdown ? { ...t, answer: markdown } : t;
}

/** The turns with repeated turn ids dropped; turns without one all stay and get a render key. */
export function historyRows(turns: unknown[]): MessageRow[] {
  const seen = new Set<string>();
  const rows: MessageRow[] = [];
  for (const turn of turns) {
    if (!isRec(turn)) continue;
    const t = withBlockAnswer(turn as Partial<ChatMessage> & MessageRow);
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

const ANSWER_MEMBERS = ['answer', 'short_summary', 'blocks', 'voice', 'origin_id'] as const;

/** The rows with the answers `known` holds for turns they have unanswered. */
export function withKnownAnswers(rows: MessageRow[], known: readonly MessageRow[]): MessageRow[] {
  return rows.map((r) => {
    if (!r.turn_id || hasAnswer(r)) return r;
    const at = findTurn(known, r.turn_id);
    const answered = at >= 0 ? known[at] : undefined;
    if (!answered || !hasAnswer(answered)) return r;
    const members: MessageRow = {};
    for (const k of ANSWER_MEMBERS) if (answered[k] !== undefined) Object.assign(members, { [k]: answered[k] });
    return { ...r, ...members };
  });
}

/** The history's active task is over: it belongs to
 *  the history's newest turn (the service stores both together), and that turn is
 *  answered (the answer is stored before its done goes out, the task cleared after) or
 *  the entry knows it has ended since the history was read. */
function taskOver(rows: MessageRow[], e: ConvEntry): boolean {
  const newest = newestTurnRow(rows);
  return !!newest && (hasAnswer(newest) || turnEnded(e, str(newest.turn_id)));
}

/** The entry with the history's turns that have no answer and cannot be running marked as
 *  over (failed or cancelled): all of them when no task runs, all but the newest when one
 *  does. Their replayed events then change nothing. */
function withUnansweredEnded(e: ConvEntry, rows: MessageRow[], running: boolean): ConvEntry {
  const newest = newestTurnRow(rows);
  let n = e;
  for (const r of rows) if (r.turn_id && !hasAnswer(r) && !(running && r === newest)) n = withEndedTurn(n, r.turn_id);
  return n;
}

/** The history's pending clarification, unless the entry knows it or its turn to be over. */
function pendingClarification(h: Rec, rows: MessageRow[], e: ConvEntry): Clarification | null {
  if (!isRec(h.pending_clarification)) return null;
  if (turnEnded(e, str(newestTurnRow(rows)?.turn_id))) return null;
  const c = h.pending_clarification as unknown as PendingClar;
  return e.closedClarifications.has(str(c.clarification_id)) ? null : c;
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
    const running = isRec(h.active_task) && !taskOver(rows, e);
    const messages = [...withKnownAnswers(rows, e.messages), ...rowsBeyond(rows, e)];
    // The service's history wins over a stored copy: only the steps folded from it stay.
    let n: ConvEntry = { ...withUnansweredEnded(e, rows, running), messages, loaded: true, stored: [] };
    // The turn the arriving events belong to turns out to be over: they are its replay,
    // and a clarification they opened is over with it.
    const replay = !!e.streamTurn && !turnEnded(e, e.streamTurn) && turnEnded(n, e.streamTurn);
    if (replay) n.replayTurn = e.streamTurn;
    if (replay && n.clarification) n = closeClarification(n, n.clarification.clarification_id);
    // Before its first history the entry knows only events; a clarification they opened
    // stays unless the history shows another one waiting (a resolution follows in order).
    n.clarification = pendingClarification(h, rows, e) ?? (e.loaded ? null : n.clarification);
    // A lock the events set holds while a turn they showed is still running after the merge.
    n.pendingAnswer = running || optimisticTurnInFlight(n)
      || (!e.loaded && e.pendingAnswer && newestTurnRunning(n));
    return n;
  });
  const name = str(h.name);
  if (name) upsertConversation({ id, name });
}

export function reconcileInFlight(id: string, history: unknown): void {
  if (!id || !isRec(history)) return;
  const h = rec(history);
  change(id, false, (e) => {
    const rows = historyRows(list(h.turns));
    const running = isRec(h.active_task) && !taskOver(rows, e);
    return {
      ...withUnansweredEnded(e, rows, running),
      clarification: pendingClarification(h, rows, e) ?? e.clarification,
      pendingAnswer: running || optimisticTurnInFlight(e),
    };
  });
}
