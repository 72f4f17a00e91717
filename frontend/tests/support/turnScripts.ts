// Random conversations as the service runs them, and what one page sees of them: the
// attention events replayed from some point on, the live events of every subject in an
// order the relay does not fix across subjects, and a history read at some moment and
// landing among those events. Used by the live store's property tests.
import fc from 'fast-check';

export type Stream = 'attention' | 'activity' | 'subagent' | 'lifecycle';

export interface ServiceEvent {
  stream: Stream;
  type: string;
  payload: Record<string, unknown>;
  /** Index of the turn the event belongs to. */
  turn: number;
}

type Middle = 'step' | 'subagent' | 'clarification';

export interface TurnScript {
  worker: boolean;
  origin: string;
  middle: Middle[];
  end: 'done' | 'summary' | 'error';
}

export interface Script {
  turns: TurnScript[];
  /** The last turn has not ended when the page looks. */
  lastRunning: boolean;
  /** The running turn's last clarification still waits for an answer. */
  lastWaits: boolean;
  /** Where the page opens the conversation, where the replay begins and when the
   *  history is read, as thousandths of the ranges they may fall in. */
  open: number;
  replayFrom: number;
  readAt: number;
  /** Which subject delivers next, one pick per live event. */
  picks: number[];
  /** How many events arrive before the history, as thousandths of them. */
  landing: number;
}

const turnArb: fc.Arbitrary<TurnScript> = fc.record({
  worker: fc.nat(4).map((n) => n === 0),
  origin: fc.constantFrom('phone', 'web', 'earlier-run'),
  middle: fc.array(fc.constantFrom<Middle>('step', 'subagent', 'clarification'), { maxLength: 4 }),
  end: fc.constantFrom<TurnScript['end']>('done', 'summary', 'error'),
});

const part = fc.integer({ min: 0, max: 1000 });

export const scriptArb: fc.Arbitrary<Script> = fc.record({
  turns: fc.array(turnArb, { minLength: 1, maxLength: 4 }),
  lastRunning: fc.boolean(),
  lastWaits: fc.boolean(),
  open: part,
  replayFrom: part,
  readAt: part,
  picks: fc.array(fc.nat(3), { maxLength: 80 }),
  landing: part,
});

/** A point from 0 to n. */
const scale = (thousandths: number, n: number) => Math.floor((thousandths * (n + 1)) / 1001);

export const turnID = (i: number) => `t${i}`;
export const clarificationID = (i: number, j: number) => `k${i}.${j}`;

/** Every event the service publishes for the script, in the order it publishes them. */
export function timeline(s: Script): ServiceEvent[] {
  const out: ServiceEvent[] = [];
  s.turns.forEach((t, i) => {
    const running = s.lastRunning && i === s.turns.length - 1;
    const id = turnID(i);
    const role = t.worker ? 'dev-worker' : '';
    const at = (stream: Stream, type: string, payload: Record<string, unknown>) => out.push({ stream, type, payload, turn: i });
    at('attention', 'attention.user_message', { turn_id: id, question: `question ${i}`, origin_id: t.origin, role, source: 'zuzo' });
    at('lifecycle', 'lifecycle.task_started', { turn_id: id });
    t.middle.forEach((m, j) => {
      const lastOfRunning = running && j === t.middle.length - 1;
      if (m === 'clarification') {
        const k = clarificationID(i, j);
        at('attention', 'attention.clarification', { clarification_id: k, question: `run step ${j}?`, pending_tool_calls: [{ name: 'ls' }] });
        if (!(lastOfRunning && s.lastWaits)) at('attention', 'attention.clarification_resolved', { clarification_id: k });
      } else if (m === 'step') {
        at('activity', 'activity.tool_start', { turn_id: id, step_number: j, tool_name: 'ls' });
        if (!lastOfRunning) at('activity', 'activity.tool_end', { turn_id: id, step_number: j, tool_name: 'ls', duration_ms: 3 });
      } else {
        const sub = { turn_id: id, step_number: j, subagent_run_id: `r${i}`, subagent_role: 'search' };
        at('subagent', 'subagent.tool_start', { ...sub, tool_name: 'grep' });
        if (!lastOfRunning) at('subagent', 'subagent.tool_end', { ...sub, duration_ms: 2 });
      }
    });
    if (running) return;
    if (t.end === 'error') {
      at('attention', 'attention.error', { turn_id: id, error: `failure ${i}` });
      at('lifecycle', 'lifecycle.task_errored', { turn_id: id });
      return;
    }
    const answer = t.end === 'done' ? `answer ${i}` : { blocks: [], short_summary: `summary ${i}` };
    at('attention', 'attention.done', { turn_id: id, answer, role, origin_id: t.origin });
    at('lifecycle', 'lifecycle.task_finished', { turn_id: id });
  });
  return out;
}

const ends = new Set(['attention.done', 'attention.error']);
const taskEnds = new Set(['lifecycle.task_finished', 'lifecycle.task_errored']);

/** The history the service answers with when read before event `at` of the timeline. The
 *  service stores a turn and its task before it publishes the user message, stores the
 *  answer before the done, and clears the task after the task's end. */
export function historyAt(s: Script, events: ServiceEvent[], at: number, conversationID: string): Record<string, unknown> {
  const seen = events.slice(0, at);
  const turns: Record<string, unknown>[] = [];
  let pending: Record<string, unknown> | null = null;
  let running = false;
  for (const e of seen) {
    const t = s.turns[e.turn];
    if (taskEnds.has(e.type)) running = false;
    else if (ends.has(e.type)) pending = null;
    else if (e.type === 'attention.user_message') {
      running = true;
      const row: Record<string, unknown> = { turn_id: turnID(e.turn), turn_number: e.turn + 1, question: `question ${e.turn}`, created_at: '' };
      if (t.worker) row.role = 'dev-worker';
      turns.push(row);
    } else if (e.type === 'attention.clarification') {
      pending = { clarification_id: e.payload.clarification_id, question: e.payload.question, pending_tool_calls: [{ name: 'ls' }] };
    } else if (e.type === 'attention.clarification_resolved') pending = null;
    if (e.type === 'attention.done') {
      const row = turns.find((r) => r.turn_id === turnID(e.turn))!;
      if (t.end === 'done') row.answer = `answer ${e.turn}`;
      else row.short_summary = `summary ${e.turn}`;
    }
  }
  const h: Record<string, unknown> = { conversation_id: conversationID, turns };
  if (pending) h.pending_clarification = pending;
  if (running) h.active_task = { task_id: 'task', kind: 'turn', status: 'running', model: 'm' };
  return h;
}

export type Delivery = { kind: 'event'; event: ServiceEvent } | { kind: 'history'; history: Record<string, unknown> };

/** What reaches the page, in order: the history lands among the replayed attention events
 *  and the live events of every subject. Attention events older than the replay's start
 *  and every other event from before the page opened never arrive. */
export function deliveries(s: Script, conversationID: string): Delivery[] {
  const events = timeline(s);
  const open = scale(s.open, events.length);
  let replayFrom = scale(s.replayFrom, open);
  const readAt = replayFrom + scale(s.readAt, open - replayFrom);
  // A turn's end and its task's end go out together, while the replay window is minutes
  // long: a history read between them comes with the end in the replay.
  if (readAt > 0 && ends.has(events[readAt - 1].type)) replayFrom = Math.min(replayFrom, readAt - 1);
  const queues: Record<Stream, ServiceEvent[]> = { attention: [], activity: [], subagent: [], lifecycle: [] };
  events.forEach((e, i) => {
    if (i >= open || (e.stream === 'attention' && i >= replayFrom)) queues[e.stream].push(e);
  });
  const order: Stream[] = ['attention', 'activity', 'subagent', 'lifecycle'];
  const arrived: ServiceEvent[] = [];
  let pick = 0;
  for (;;) {
    const ready = order.filter((q) => queues[q].length > 0);
    if (ready.length === 0) break;
    const q = ready[(s.picks[pick++] ?? 0) % ready.length];
    arrived.push(queues[q].shift()!);
  }
  const landing = scale(s.landing, arrived.length);
  const history: Delivery = { kind: 'history', history: historyAt(s, events, readAt, conversationID) };
  const out: Delivery[] = arrived.map((event) => ({ kind: 'event', event }));
  out.splice(landing, 0, history);
  return out;
}

/** What the service holds once every event is out: the state the page must settle on. */
export interface Truth {
  running: boolean;
  clarification: string | null;
  turnIDs: string[];
  answered: string[];
}

export function truth(s: Script): Truth {
  const last = s.turns.length - 1;
  const t = s.turns[last];
  const waiting = s.lastRunning && s.lastWaits && t.middle.length > 0 && t.middle[t.middle.length - 1] === 'clarification';
  return {
    running: s.lastRunning,
    clarification: waiting ? clarificationID(last, t.middle.length - 1) : null,
    turnIDs: s.turns.map((_, i) => turnID(i)),
    answered: s.turns.flatMap((x, i) => (x.end !== 'error' && !(s.lastRunning && i === last) ? [turnID(i)] : [])),
  };
}

/** A copy of the conversation the local memory kept in an earlier run: the history and
 *  the events of everything up to some point (stale), possibly missing turns (partial),
 *  and possibly written by another version (members this one does not know, a turn the
 *  service has since dropped). */
export interface StoredScript {
  upTo: number;
  dropEvery: number;
  otherVersion: boolean;
  /** Where among the deliveries the memory's answer lands, as thousandths of them. */
  landing: number;
}

export const storedArb: fc.Arbitrary<StoredScript> = fc.record({
  upTo: part,
  dropEvery: fc.nat(3),
  otherVersion: fc.boolean(),
  landing: part,
});

export function storedCopy(s: Script, st: StoredScript, conversationID: string): Record<string, unknown> {
  const events = timeline(s);
  const at = scale(st.upTo, events.length);
  const h = historyAt(s, events, at, conversationID);
  let turns = (h.turns as Record<string, unknown>[]).filter((_, i) => st.dropEvery === 0 || i % (st.dropEvery + 1) !== 0);
  let kept = events.slice(0, at).filter((e) => st.dropEvery === 0 || e.turn % (st.dropEvery + 1) !== 0);
  if (st.otherVersion) {
    turns = [{ turn_id: 'gone', question: 'dropped since', answer: 'old', future_member: 1 }, ...turns.map((t) => ({ ...t, future_member: true }))];
    kept = [...kept, { stream: 'attention', type: 'attention.future_kind', payload: { turn_id: 'gone' }, turn: 0 }];
  }
  const envelopes = kept.map((e) => ({ event_id: 'e', event_type: e.type, conversation_id: conversationID, payload: e.payload }));
  return { conversation_id: conversationID, turns, events: envelopes };
}
