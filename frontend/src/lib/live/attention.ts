// Reducer of "velk:attention": questions, answers, errors and clarifications. These
// events come through a replaying consumer: when a conversation is first opened in a
// run, its recent attention events arrive again, often after its history already shows
// them. An event the entry already reflects changes nothing:
// - a user message for a shown turn adds no row; when that turn is already answered, its
//   replay has begun, and the clarifications that follow (they carry no turn id) belong
//   to it and are skipped until the next turn starts or the replayed turn ends;
// - an answer for a row that already holds one (text or short summary) is a replay;
// - an error for a turn whose row is answered or whose steps are already filed is one;
// - a clarification already resolved or answered is not opened again.
// Within one conversation the relay keeps the attention events in order, which is what
// lets a replayed user message stand for the events of its turn that follow it.
import type { ToolCall } from '../types';
import { answerMembers } from './answer';
import { bool, eventParts, list, num, str, type Rec } from './read';
import { appendRow, findTurn, findUnbound, replaceRow } from './rows';
import {
  archiveActivity, change, endReplay, hasAnswer, isUnsolicitedRole, patchConversation, renderKey, turnAnswered,
  userTurnInFlight, withClosedClarification, type ConvEntry, type MessageRow,
} from './state';

/** The rows with `members` merged into the row of `turnID`, or with `row` appended. */
function mergeOrAppend(messages: MessageRow[], turnID: string, members: MessageRow, row: MessageRow): MessageRow[] {
  const at = findTurn(messages, turnID);
  return at < 0 ? appendRow(messages, row) : replaceRow(messages, at, { ...messages[at], ...members });
}

function userMessage(e: ConvEntry, p: Rec): ConvEntry {
  const turnID = str(p.turn_id);
  const shown = findTurn(e.messages, turnID);
  if (shown >= 0) {
    if (!hasAnswer(e.messages[shown])) return endReplay(e);
    return e.replayTurn === turnID ? e : { ...e, replayTurn: turnID };
  }
  const question = str(p.question);
  const source = str(p.source);
  const role = str(p.role);
  const originID = str(p.origin_id);
  const n: ConvEntry = { ...e, lastEventAt: Date.now(), replayTurn: '' };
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

/** The entry after an answer, and whether the answer was a replay of one already shown. */
function done(e: ConvEntry, p: Rec): { entry: ConvEntry; replay: boolean } {
  const turnID = str(p.turn_id);
  if (turnAnswered(e, turnID)) return { entry: e.replayTurn === turnID ? endReplay(e) : e, replay: true };
  const members = answerMembers(p);
  const role = str(p.role);
  const base = endReplay(e);
  if (isUnsolicitedRole(role)) {
    const merged = { ...members, role };
    const row: MessageRow = turnID ? { turn_id: turnID, ...merged } : { id: renderKey('answer'), ...merged };
    let n: ConvEntry = { ...base, messages: mergeOrAppend(e.messages, turnID, merged, row) };
    if (!userTurnInFlight(n)) n = { ...archiveActivity(n, turnID), pendingAnswer: false };
    return { entry: n, replay: false };
  }
  const row: MessageRow = turnID ? { turn_id: turnID, ...members } : { id: renderKey('answer'), ...members };
  const n: ConvEntry = { ...base, pendingAnswer: false, messages: mergeOrAppend(e.messages, turnID, members, row) };
  return { entry: archiveActivity(n, turnID), replay: false };
}

function error(e: ConvEntry, p: Rec): ConvEntry {
  const turnID = str(p.turn_id);
  if (turnID && (turnAnswered(e, turnID) || e.turnActivity.has(turnID))) {
    return e.replayTurn === turnID ? endReplay(e) : e;
  }
  const n: ConvEntry = {
    ...endReplay(e), pendingAnswer: false, status: str(p.error) || 'turn errored', lastEventAt: Date.now(),
  };
  return archiveActivity(n, turnID);
}

function clarification(e: ConvEntry, p: Rec): ConvEntry {
  const id = str(p.clarification_id);
  if (e.replayTurn || e.closedClarifications.has(id)) return e;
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
  if (e.replayTurn) return e;
  const id = str(p.clarification_id);
  const open = e.clarification && e.clarification.clarification_id === id;
  const n = withClosedClarification(e, id);
  return { ...n, lastEventAt: Date.now(), pendingAnswer: true, clarification: open ? null : e.clarification };
}

export function handleAttention(envelope: unknown): void {
  const { env, id, type, p } = eventParts(envelope);
  if (!id) return;
  switch (type) {
    case 'attention.user_message':
      change(id, true, (e) => userMessage(e, p));
      return;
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
    case 'attention.error':
      change(id, false, (e) => error(e, p));
      return;
    case 'attention.clarification':
      change(id, true, (e) => clarification(e, p));
      return;
    case 'attention.clarification_resolved':
      change(id, false, (e) => clarificationResolved(e, p));
      return;
  }
}
