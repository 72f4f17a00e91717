// The live conversation store's two observable values and the copy-on-write steps that
// replace them. Each change builds a new top-level map and a new entry object for the one
// conversation it touches; every other entry, and every list a change does not touch, is
// shared with the previous value, so observers can compare by identity.
import { writable, type Readable } from 'svelte/store';
import type { AttRef, Block, Conversation, ToolCall } from '../types';
import { isRec, str, type Rec } from './read';
import { PersistentMap } from './pmap';
import { appendRow, findTurn, replaceRow } from './rows';

/** A message row; its members depend on where it came from (history, optimistic send, event). */
export interface MessageRow {
  id?: string;
  turn_id?: string;
  turn_number?: number;
  question?: string;
  answer?: string;
  short_summary?: string;
  source?: string;
  created_at?: string;
  role?: string;
  /** Origin id of this instance, on an optimistic question only. */
  originID?: string;
  attachments?: AttRef[];
  blocks?: Block[];
  voice?: boolean;
  /** Origin id of the client that asked, on answer members. */
  origin_id?: string;
  /** On an optimistic question whose publication was not confirmed: its input id, which
   *  "Send again" repeats. The stream may hold it or not. */
  unconfirmed?: string;
  /** A row of the local memory's copy (stored.ts). */
  stored?: boolean;
}

export interface Clarification {
  clarification_id: string;
  question: string;
  allow_always?: boolean;
  allow_convo?: boolean;
  pending_tool_calls?: ToolCall[];
}

export interface ActivityStep {
  key: string;
  match: string;
  kind: 'tool' | 'llm';
  status: 'running' | 'done' | 'error' | 'denied';
  toolName?: string;
  inputSummary?: string;
  model?: string;
  durationMs: number;
  error?: string;
  denied?: boolean;
  tokensIn?: number;
  tokensOut?: number;
}

export interface SubagentStep {
  key: string;
  match: string;
  status: 'running' | 'done' | 'error' | 'denied' | 'note';
  /** The tool's name, or the text of a note. */
  toolName: string;
  durationMs: number;
  error: string;
  denied: boolean;
}

export interface SubagentGroup {
  runId: string;
  role: string;
  steps: SubagentStep[];
}

export interface ArchivedActivity {
  activity: ActivityStep[];
  subagents: SubagentGroup[];
}

export interface ConvEntry {
  messages: MessageRow[];
  pendingAnswer: boolean;
  clarification: Clarification | null;
  status: string;
  loaded: boolean;
  activity: ActivityStep[];
  subagents: SubagentGroup[];
  turnActivity: PersistentMap<ArchivedActivity>;
  lastEventAt: number;
  /** Ids of clarifications seen resolved or answered (here or elsewhere); a repeated
   *  delivery of one of them must not open the prompt again. */
  closedClarifications: PersistentMap<true>;
  /** A finished turn whose replayed attention events are arriving (its user message came
   *  again), or empty. Until the next turn starts, clarifications belong to that turn. */
  replayTurn: string;
  /** The turn of the last user message that arrived, or empty: the turn the attention
   *  events that follow belong to. */
  streamTurn: string;
  /** Turns whose done or error arrived. An errored turn keeps a row without answer, so
   *  the row alone cannot say it is over. */
  endedTurns: PersistentMap<true>;
  /** The local memory's rows, shown beside `messages` until the service's first history
 *  arrives (stored.ts); the reducers never read them. */
  stored: MessageRow[];
}

export type ConvState = ReadonlyMap<string, ConvEntry>;

/** A conversation list row; live events may add `repo`. */
export type ConversationRow = Conversation & { repo?: string };

export const UNSOLICITED_ROLES: ReadonlySet<string> = new Set(['dev-worker', 'task-worker']);

export function isUnsolicitedRole(role: unknown): boolean {
  return typeof role === 'string' && UNSOLICITED_ROLES.has(role);
}

export function newEntry(): ConvEntry {
  return {
    messages: [], pendingAnswer: false, clarification: null, status: '', loaded: false,
    activity: [], subagents: [], turnActivity: PersistentMap.empty(), lastEventAt: 0,
    closedClarifications: PersistentMap.empty(), replayTurn: '', streamTurn: '', endedTurns: PersistentMap.empty(),
    stored: [],
  };
}

let originID = '';
let keyCounter = 0;

export function setOriginID(id: unknown): void {
  originID = str(id);
}

export function getOriginID(): string {
  return originID;
}

/** A key unique for the page's life, for rows and steps that carry no id of their own. */
export function renderKey(match: string): string {
  keyCounter += 1;
  return `${match}#${keyCounter}`;
}

let state: Map<string, ConvEntry> = new Map();
const stateStore = writable<ConvState>(state);
export const convState: Readable<ConvState> = { subscribe: stateStore.subscribe };

let rows: ConversationRow[] = [];
const rowsStore = writable<ConversationRow[]>(rows);
export const conversations: Readable<ConversationRow[]> = { subscribe: rowsStore.subscribe };

/** The current entry of a conversation, without subscribing. */
export function entryOf(id: string): ConvEntry | undefined {
  return state.get(id);
}

/**
 * Replaces the entry of `id` by what `fn` makes of it. With `create`, a missing entry is
 * made first; without, a conversation without entry is left alone. `fn` returns its
 * argument to signal "no change" (a newly made entry is stored even then).
 */
export function change(id: string, create: boolean, fn: (e: ConvEntry) => ConvEntry): void {
  if (!id) return;
  const old = state.get(id);
  if (!old && !create) return;
  const next = fn(old ?? newEntry());
  if (next === old) return;
  const map = new Map(state);
  map.set(id, next);
  state = map;
  stateStore.set(map);
}

export function ensureState(id: string): void {
  change(id, true, (e) => e);
}

export function removeConversation(id: string): void {
  if (!id || !state.has(id)) return;
  const map = new Map(state);
  map.delete(id);
  state = map;
  stateStore.set(map);
}

export function touchLastEvent(id: string): void {
  change(id, false, (e) => ({ ...e, lastEventAt: Date.now() }));
}

export const STALL_MS = 180000;

export function isStalled(entry: ConvEntry | null | undefined, now: number = Date.now()): boolean {
  return !!entry && entry.pendingAnswer && entry.lastEventAt !== 0 && now - entry.lastEventAt > STALL_MS;
}

export function unlockInput(id: string): void {
  change(id, false, (e) => (e.pendingAnswer ? { ...e, pendingAnswer: false } : e));
}

/** The entry without its clarification when `clarificationID` is empty or names it. */
export function withoutClarification(e: ConvEntry, clarificationID: string): ConvEntry {
  if (!e.clarification) return e;
  if (clarificationID && e.clarification.clarification_id !== clarificationID) return e;
  return { ...e, clarification: null };
}

/** The entry remembering that `clarificationID` (when given) has been dealt with. */
export function withClosedClarification(e: ConvEntry, clarificationID: string): ConvEntry {
  if (!clarificationID || e.closedClarifications.has(clarificationID)) return e;
  return { ...e, closedClarifications: e.closedClarifications.set(clarificationID, true) };
}

/** An answered clarification: cleared when open, and never reopened by a repeated delivery. */
export function closeClarification(e: ConvEntry, clarificationID: string): ConvEntry {
  return withoutClarification(withClosedClarification(e, clarificationID), clarificationID);
}

export function clearClarification(id: string, clarificationID?: string): void {
  change(id, false, (e) => closeClarification(e, str(clarificationID)));
}

/** The entry with no replayed turn in progress: what follows is live again. */
export function endReplay(e: ConvEntry): ConvEntry {
  return e.replayTurn ? { ...e, replayTurn: '' } : e;
}

const OPTIMISTIC_PREFIX = 'pending-';

/** A question this page sent that no event has bound to a turn yet. */
export function isOptimisticRow(r: MessageRow): boolean {
  return !r.turn_id && !!r.id?.startsWith(OPTIMISTIC_PREFIX);
}

export function addOptimisticQuestion(id: string, question: string, attachments?: AttRef[] | null): MessageRow {
  const row: MessageRow = { id: `${OPTIMISTIC_PREFIX}${Date.now()}`, question, answer: '', originID };
  if (Array.isArray(attachments) && attachments.length > 0) row.attachments = [...attachments];
  change(id, true, (e) => ({
    ...e, messages: appendRow(e.messages, row), pendingAnswer: true, lastEventAt: Date.now(), replayTurn: '',
  }));
  return row;
}

export function removeOptimisticQuestion(id: string, row: MessageRow): void {
  change(id, false, (e) => ({
    ...e, messages: e.messages.filter((r) => r !== row), pendingAnswer: false,
  }));
}

/** Keeps an optimistic question whose outcome is unknown, marked with its input id.
 *  Nothing is known to run, so the input is no longer locked for it. */
export function markUnconfirmed(id: string, rowID: string, inputID: string): void {
  change(id, false, (e) => {
    const at = e.messages.findIndex((r) => r.id === rowID && isOptimisticRow(r));
    if (at < 0) return e;
    return { ...e, messages: replaceRow(e.messages, at, { ...e.messages[at], unconfirmed: inputID }), pendingAnswer: false };
  });
}

/** The stream confirmed a question sent again: the agent will run it. */
export function markConfirmed(id: string, rowID: string): void {
  change(id, false, (e) => {
    const at = e.messages.findIndex((r) => r.id === rowID && r.unconfirmed);
    if (at < 0) return e;
    const { unconfirmed: _, ...row } = e.messages[at];
    return { ...e, messages: replaceRow(e.messages, at, row), pendingAnswer: true, lastEventAt: Date.now() };
  });
}

/** The row holds the turn's answer, as a live event leaves it or as history shows it
 *  (a rich answer without blocks comes from history as a short summary alone). */
export function hasAnswer(r: MessageRow): boolean {
  return !!r.answer || !!r.short_summary;
}

/** The row of `turnID` already holds its answer. */
export function turnAnswered(e: ConvEntry, turnID: string): boolean {
  const at = findTurn(e.messages, turnID);
  return at >= 0 && hasAnswer(e.messages[at]);
}

/** The turn is over: its answer is shown, or its done or error arrived. */
export function turnEnded(e: ConvEntry, turnID: string): boolean {
  return !!turnID && (e.endedTurns.has(turnID) || turnAnswered(e, turnID));
}

/** The entry remembering that `turnID` (when given) is over. */
export function withEndedTurn(e: ConvEntry, turnID: string): ConvEntry {
  if (!turnID || e.endedTurns.has(turnID)) return e;
  return { ...e, endedTurns: e.endedTurns.set(turnID, true) };
}

function awaitingAnswer(r: MessageRow): boolean {
  return !!r.question && !hasAnswer(r) && !isUnsolicitedRole(r.role);
}

/** The row of the newest turn a user asked (a worker's turns run beside it), or undefined. */
export function latestUserRow(e: ConvEntry): MessageRow | undefined {
  for (let i = e.messages.length - 1; i >= 0; i--) {
    const r = e.messages[i];
    if (!isUnsolicitedRole(r.role) && (r.question || r.turn_id)) return r;
  }
  return undefined;
}

/** The row of the newest turn of any role, or undefined. */
export function newestTurnRow(rows: readonly MessageRow[]): MessageRow | undefined {
  for (let i = rows.length - 1; i >= 0; i--) if (rows[i].question || rows[i].turn_id) return rows[i];
  return undefined;
}

/** The newest turn, of whatever role, has neither answer nor end yet. */
export function newestTurnRunning(e: ConvEntry): boolean {
  const r = newestTurnRow(e.messages);
  return !!r && !hasAnswer(r) && !turnEnded(e, r.turn_id ?? '');
}

/** A turn the user asked is still running. Only the newest one can be: an older row
 *  without answer is a turn that failed. */
export function userTurnInFlight(e: ConvEntry): boolean {
  if (e.activity.length > 0) return true;
  const r = latestUserRow(e);
  return !!r && awaitingAnswer(r) && !turnEnded(e, r.turn_id ?? '');
}

/** A question sent from this page has not yet been bound to a turn or answered (one not
 *  confirmed is not known to run). */
export function optimisticTurnInFlight(e: ConvEntry): boolean {
  return e.activity.length > 0 || e.messages.some((r) => awaitingAnswer(r) && !r.turn_id && !r.unconfirmed);
}

/** Applies a step event to its turn's steps. The relay does not order activity against
 *  attention events, so a step can arrive after its turn's done or error: it then goes
 *  to the turn's folded steps instead of showing as running after the answer. */
export function withTurnSteps(e: ConvEntry, turnID: string, fn: (steps: ArchivedActivity) => ArchivedActivity): ConvEntry {
  const archived = turnID ? e.turnActivity.get(turnID) : undefined;
  if (archived || turnEnded(e, turnID)) {
    return { ...e, turnActivity: e.turnActivity.set(turnID, fn(archived ?? { activity: [], subagents: [] })) };
  }
  const live = fn({ activity: e.activity, subagents: e.subagents });
  return { ...e, activity: live.activity, subagents: live.subagents };
}

/** Moves the running turn's steps under `turnID` (or drops them when there is nothing to keep). */
export function archiveActivity(e: ConvEntry, turnID: string): ConvEntry {
  if (!turnID || (e.activity.length === 0 && e.subagents.length === 0)) {
    if (e.activity.length === 0 && e.subagents.length === 0) return e;
    return { ...e, activity: [], subagents: [] };
  }
  const turnActivity = e.turnActivity.set(turnID, { activity: e.activity, subagents: e.subagents });
  return { ...e, turnActivity, activity: [], subagents: [] };
}

/** Moves the steps of `turnID` alone under it; the steps of other turns keep running. */
export function archiveTurnSteps(e: ConvEntry, turnID: string): ConvEntry {
  if (!turnID) return e;
  const mine = (match: string) => match.startsWith(`${turnID}:`);
  const split = (keep: boolean) => ({
    activity: e.activity.filter((s) => mine(s.match) === keep),
    subagents: e.subagents
      .map((g) => ({ ...g, steps: g.steps.filter((s) => mine(s.match) === keep) }))
      .filter((g) => g.steps.length > 0),
  });
  const own = split(true);
  if (own.activity.length === 0 && own.subagents.length === 0) return e;
  const rest = split(false);
  const before = e.turnActivity.get(turnID);
  const filed = before
    ? { activity: [...before.activity, ...own.activity], subagents: [...before.subagents, ...own.subagents] }
    : own;
  return { ...e, ...rest, turnActivity: e.turnActivity.set(turnID, filed) };
}

function setRows(next: ConversationRow[]): void {
  rows = next;
  rowsStore.set(next);
}

/** Replaces the list. A list that names a conversation twice keeps one row for it, where
 *  it first stands, with the last copy's members, as an update to a listed row would. */
export function setConversations(list: unknown): void {
  if (!Array.isArray(list)) return setRows([]);
  const next: ConversationRow[] = [];
  const at = new Map<string, number>();
  for (const item of list) {
    if (!isRec(item)) continue;
    const row = item as unknown as ConversationRow;
    const id = str(row.id);
    const seen = id ? at.get(id) : undefined;
    if (seen !== undefined) next[seen] = row;
    else {
      if (id) at.set(id, next.length);
      next.push(row);
    }
  }
  setRows(next);
}

export function upsertConversation(row: Partial<ConversationRow> | Rec | null | undefined): void {
  if (!isRec(row)) return;
  const id = str(row.id);
  if (!id) return;
  const at = rows.findIndex((r) => r.id === id);
  if (at < 0) {
    setRows([{ ...row } as ConversationRow, ...rows]);
    return;
  }
  const next = rows.slice();
  next[at] = { ...rows[at], ...row } as ConversationRow;
  setRows(next);
}

/** Merges `patch` into the row of `id` when the list has one. */
export function patchConversation(id: string, patch: (r: ConversationRow) => Partial<ConversationRow>): void {
  if (!id) return;
  const at = rows.findIndex((r) => r.id === id);
  if (at < 0) return;
  const next = rows.slice();
  next[at] = { ...rows[at], ...patch(rows[at]) };
  setRows(next);
}

export function removeConversationRow(id: string): void {
  if (!id || !rows.some((r) => r.id === id)) return;
  setRows(rows.filter((r) => r.id !== id));
}
