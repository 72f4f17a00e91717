// Reducer of "velk:attention": questions, answers, errors and clarifications.
//
// The rule: whatever the order in which a conversation's history and its replayed and
// live events arrive, and wherever the replay begins, the entry ends in the state the
// service holds. A turn that history or a done shows answered is answered and idle (no
// pending answer, no clarification, no running steps); a clarification that was
// resolved or answered is not shown; a turn still running (an active task, a pending
// clarification, a user message with no end after it) shows as running.
//
// These events come through a replaying consumer: when a conversation is first opened in
// a run, its recent attention events arrive again, before, among or after its history.
// Within one conversation the relay keeps them in order, so the end of a turn (done or
// error) is the last word on it. Hence:
// - the end of the newest user turn always leaves the entry idle, even when its row was
//   answered already (a replayed done restores what the replayed clarifications changed);
// - an end for an older turn changes nothing of what is in flight;
// - a user message for an answered turn begins its replay: the clarifications that follow
//   (they carry no turn id) belong to it and are skipped until it ends or the next turn
//   starts; so are those that arrive, before any user message, after a history whose
//   newest turn is answered;
// - an answer for a row that already holds one adds nothing and counts no turn;
// - a clarification already resolved or answered is not opened again.
// History is reconciled with what the entry already knows in history.ts.
import type { ToolCall } from '../types';
import { answerMembers } from './answer';
import { bool, eventParts, list, num, str, type Rec } from './read';
import { appendRow, findTurn, findUnbound, replaceRow } from './rows';
import {
  archiveActivity, archiveTurnSteps, change, closeClarification, endReplay, isUnsolicitedRole,
  latestUserRow, newestTurnRow, patchConversation, renderKey, turnAnswered, turnEnded, userTurnInFlight, withClosedClarification, withEndedTurn,
  type ConvEntry, type MessageRow,
} from './state';

/** The rows with `members` merged into the row of `turnID`, or with `row` appended. */
function mergeOrAppend(messages: MessageRow[], turnID: string, members: MessageRow, row: MessageRow): MessageRow[] {
  const at = findTurn(messages, turnID);
  return at < 0 ? appendRow(messages, row) : replaceRow(messages, at, { ...messages[at], ...members });
}

/** The entry following `turnID` as the turn the next events belong to. */
function following(e: ConvEntry, turnID: string, replayTurn: string): ConvEntry {
  return e.streamTurn === turnID && e.replayTurn === replayTurn ? e : { ...e, streamTurn: turnID, replayTurn };
}

function userMessage(e: ConvEntry, p: Rec): ConvEntry {
  const turnID = str(p.turn_id);
  const shown = findTurn(e.messages, turnID);
  if (shown >= 0) {
    if (turnEnded(e, turnID)) return following(e, turnID, turnID);
    const n = following(e, turnID, '');
    // The newest turn, shown without answer and not ended: it is running.
    return newestTurnRow(n.messages) === n.messages[shown] && !n.pendingAnswer ? { ...n, pendingAnswer: true } : n;
  }
  const question = str(p.question);
  const source = str(p.source);
  const role = str(p.role);
  const originID = str(p.origin_id);
  const n: ConvEntry = { ...e, lastEventAt: Date.now(), replayTurn: '', streamTurn: turnID, pendingAnswer: true };
  const mine = findUnbound(e.messages, (r) => r.question === question && typeof r.originID === 'string' && r.originID === originID);
  if (mine >= 0) {
    // The agent's echo proves the stream held it: a "not confirmed" mark goes.
    const { unconfirmed: _, ...row } = e.messages[mine];
    n.messages = replaceRow(e.messages, mine, { ...row, turn_id: turnID, source });
  } else {
    const row: MessageRow = { question, source, role };
    if (turnID) row.turn_id = turnID;
    else row.id = renderKey('question');
    n.messages = appendRow(e.messages, row);
  }
  if (!isUnsolicitedRole(role)) {
    n.activity = [];
    n.subagents = [];
  }
  return n;
}

/** A newer turn follows the row: for a user's turn, a newer user turn; for a worker's, any. */
function superseded(e: ConvEntry, row: MessageRow, worker: boolean): boolean {
  return (worker ? newestTurnRow(e.messages) : latestUserRow(e)) !== row;
}

/** The entry after an unsolicited turn's end: its own steps are filed; the user's own
 *  turn, when running, keeps the input and its steps. */
function workerEnded(e: ConvEntry, turnID: string): ConvEntry {
  const filed = archiveTurnSteps(e, turnID);
  if (userTurnInFlight(filed)) return filed;
  const n = archiveActivity(filed, turnID);
  return n.pendingAnswer ? { ...n, pendingAnswer: false } : n;
}

/** With nothing running any more, a clarification that replayed events opened goes too. */
function settled(e: ConvEntry): ConvEntry {
  return e.clarification && !e.pendingAnswer ? closeClarification(e, e.clarification.clarification_id) : e;
}

/** The entry once `turnID`, which ended before, ends again (a replay). When it is the
 *  newest turn, nothing of it runs any more, whatever the replayed events before its end
 *  left open; an older turn's end changes nothing in flight. */
function endedAgain(e: ConvEntry, turnID: string, worker: boolean): ConvEntry {
  const at = findTurn(e.messages, turnID);
  if (at < 0 || newestTurnRow(e.messages) !== e.messages[at]) return e.replayTurn === turnID ? endReplay(e) : e;
  const n = worker ? workerEnded(e, turnID) : archiveActivity(e.pendingAnswer ? { ...e, pendingAnswer: false } : e, turnID);
  return settled(endReplay(n));
}

/** The entry after an answer, and whether the answer was a replay of one already shown. */
function done(e: ConvEntry, p: Rec): { entry: ConvEntry; replay: boolean } {
  const turnID = str(p.turn_id);
  const role = str(p.role);
  if (turnAnswered(e, turnID)) return { entry: endedAgain(e, turnID, isUnsolicitedRole(role)), replay: true };
  const members = answerMembers(p);
  const base = withEndedTurn(endReplay(e), turnID);
  if (isUnsolicitedRole(role)) {
    const merged = { ...members, role };
    const row: MessageRow = turnID ? { turn_id: turnID, ...merged } : { id: renderKey('answer'), ...merged };
    return { entry: workerEnded({ ...base, messages: mergeOrAppend(e.messages, turnID, merged, row) }, turnID), replay: false };
  }
  const row: MessageRow = turnID ? { turn_id: turnID, ...members } : { id: renderKey('answer'), ...members };
  const n: ConvEntry = { ...base, pendingAnswer: false, messages: mergeOrAppend(e.messages, turnID, members, row) };
  return { entry: archiveActivity(n, turnID), replay: false };
}

function error(e: ConvEntry, p: Rec): ConvEntry {
  const turnID = str(p.turn_id);
  const at = findTurn(e.messages, turnID);
  const row = at >= 0 ? e.messages[at] : undefined;
  const worker = !!row && isUnsolicitedRole(row.role);
  // An older turn failing is old news from a replay: it changes nothing in flight. A turn
  // known to be over already is older once any turn follows it.
  const again = turnEnded(e, turnID) || e.turnActivity.has(turnID);
  if (row && (again ? newestTurnRow(e.messages) !== row : superseded(e, row, worker))) return withEndedTurn(e, turnID);
  let n: ConvEntry = {
    ...withEndedTurn(endReplay(e), turnID), status: str(p.error) || 'turn errored', lastEventAt: Date.now(),
  };
  n = worker ? workerEnded(n, turnID) : archiveActivity({ ...n, pendingAnswer: false }, turnID);
  return again ? settled(n) : n;
}

/** The clarification events arriving now belong to a turn that is over: a replay. Before
 *  any user message, they belong to the newest turn the history shows. */
function replayed(e: ConvEntry): boolean {
  if (e.replayTurn) return true;
  if (e.streamTurn || !e.loaded || e.pendingAnswer) return false;
  const r = latestUserRow(e);
  return !!r && turnEnded(e, r.turn_id ?? '');
}

function clarification(e: ConvEntry, p: Rec): ConvEntry {
  const id = str(p.clarification_id);
  if (replayed(e) || e.closedClarifications.has(id)) return e;
  return {
    ...e,
    clarification: {
      clarification_id: id,
      question: str(p.question),
      allow_always: bool(p.allow_always),
      allow_convo: bool(p.allow_convo),
      pending_tool_calls: list(p.pending_tool_calls) as ToolCall[],
    },
    pendingAnswer: true,
    lastEventAt: Date.now(),
  };
}

function clarificationResolved(e: ConvEntry, p: Rec): ConvEntry {
  const id = str(p.clarification_id);
  // A resolution always closes its clarification; only a live one means the agent carries on.
  if (replayed(e)) return closeClarification(e, id);
  const open = e.clarification && e.clarification.clarification_id === id;
  const n = withClosedClarification(e, id);
  return { ...n, lastEventAt: Date.now(), pendingAnswer: true, clarification: open ? null : e.clarification };
}

/** The entry after one attention event; the live handler and the folding of stored
 *  events both use it. Other types change nothing. */
export function reduceAttention(e: ConvEntry, type: string, p: Rec): ConvEntry {
  switch (type) {
    case 'attention.user_message':
      return userMessage(e, p);
    case 'attention.done':
      return done(e, p).entry;
    case 'attention.error':
      return error(e, p);
    case 'attention.clarification':
      return clarification(e, p);
    case 'attention.clarification_resolved':
      return clarificationResolved(e, p);
    default:
      return e;
  }
}

export function handleAttention(envelope: unknown): void {
  const { env, id, type, p } = eventParts(envelope);
  if (!id) return;
  switch (type) {
    case 'attention.done': {
      let replay = false;
      change(id, true, (e) => {
        const r = done(e, p);
        replay = r.replay;
        return r.entry;
      });
      if (replay) return;
      const name = str(env.conversation_name);
      patchConversation(id, (r) => (name ? { turn_count: num(r.turn_count) + 1, name } : { turn_count: num(r.turn_count) + 1 }));
      return;
    }
    case 'attention.user_message':
    case 'attention.clarification':
      change(id, true, (e) => reduceAttention(e, type, p));
      return;
    case 'attention.error':
    case 'attention.clarification_resolved':
      change(id, false, (e) => reduceAttention(e, type, p));
      return;
  }
}
