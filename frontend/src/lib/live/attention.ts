// Reducer of "velk:attention": questions, answers, errors and clarifications. These
// events come through a replaying consumer, so a repeated delivery must be absorbed by
// turn id rather than applied twice.
import type { ToolCall } from '../types';
import { answerMembers } from './answer';
import { bool, eventParts, list, num, str, type Rec } from './read';
import { appendRow, findTurn, findUnbound, replaceRow } from './rows';
import {
  archiveActivity, change, isUnsolicitedRole, patchConversation, renderKey, userTurnInFlight,
  type ConvEntry, type MessageRow,
} from './state';

/** The rows with `members` merged into the row of `turnID`, or with `row` appended. */
function mergeOrAppend(messages: MessageRow[], turnID: string, members: MessageRow, row: MessageRow): MessageRow[] {
  const at = findTurn(messages, turnID);
  return at < 0 ? appendRow(messages, row) : replaceRow(messages, at, { ...messages[at], ...members });
}

function userMessage(e: ConvEntry, p: Rec): ConvEntry {
  const turnID = str(p.turn_id);
  if (findTurn(e.messages, turnID) >= 0) return e;
  const question = str(p.question);
  const source = str(p.source);
  const role = str(p.role);
  const originID = str(p.origin_id);
  const n: ConvEntry = { ...e, lastEventAt: Date.now() };
  const mine = findUnbound(e.messages, (r) => r.question === question && typeof r.originID === 'string' && r.originID === originID);
  if (mine >= 0) {
    n.messages = replaceRow(e.messages, mine, { ...e.messages[mine], turn_id: turnID, source });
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

function done(e: ConvEntry, p: Rec): ConvEntry {
  const members = answerMembers(p);
  const turnID = str(p.turn_id);
  const role = str(p.role);
  const at = findTurn(e.messages, turnID);
  if (at >= 0 && e.messages[at].answer) return e;
  if (isUnsolicitedRole(role)) {
    const merged = { ...members, role };
    const row: MessageRow = turnID ? { turn_id: turnID, ...merged } : { id: renderKey('answer'), ...merged };
    let n: ConvEntry = { ...e, messages: mergeOrAppend(e.messages, turnID, merged, row) };
    if (!userTurnInFlight(n)) n = { ...archiveActivity(n, turnID), pendingAnswer: false };
    return n;
  }
  const row: MessageRow = turnID ? { turn_id: turnID, ...members } : { id: renderKey('answer'), ...members };
  const n: ConvEntry = { ...e, pendingAnswer: false, messages: mergeOrAppend(e.messages, turnID, members, row) };
  return archiveActivity(n, turnID);
}

function error(e: ConvEntry, p: Rec): ConvEntry {
  const n: ConvEntry = { ...e, pendingAnswer: false, status: str(p.error) || 'turn errored', lastEventAt: Date.now() };
  return archiveActivity(n, str(p.turn_id));
}

function clarification(e: ConvEntry, p: Rec): ConvEntry {
  return {
    ...e,
    clarification: {
      clarification_id: str(p.clarification_id),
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
  const open = e.clarification && e.clarification.clarification_id === id;
  return { ...e, lastEventAt: Date.now(), pendingAnswer: true, clarification: open ? null : e.clarification };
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
        const n = done(e, p);
        replay = n === e;
        return n;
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
