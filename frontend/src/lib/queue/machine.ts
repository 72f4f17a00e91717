// Follow-ups queued while the agent works, as plain functions over one conversation's
// queue. A message leaves the queue when it is handed to the send, so nothing is sent
// twice: a send refused comes back to the front and stops the queue, a send whose
// outcome is unknown stays in the list as "not confirmed" and stops the queue until it
// is sent again or the agent confirms it.
import type { ConvEntry } from '../liveStore';
import type { AttRef } from '../types';

export interface QueuedMessage {
  /** The page's own id for the row, unique within the run. */
  id: string;
  question: string;
  attachments: AttRef[];
  /** Sent as a voice turn (the read-aloud switch when it was queued). */
  voice: boolean;
}

/** A queued message as the saved state keeps it. */
export type SavedMessage = Omit<QueuedMessage, 'id'>;

export interface Queue {
  items: readonly QueuedMessage[];
  /** The message handed to the send and not answered yet, or null. */
  sending: QueuedMessage | null;
  /** Why the queue stopped (the refusal of its first message), or empty. */
  halted: string;
}

export const EMPTY_QUEUE: Queue = Object.freeze({ items: [], sending: null, halted: '' });

/** What a conversation's live entry says about sending now. */
export interface TurnView {
  /** Its history was read: without it, a running turn cannot be told from an idle one. */
  loaded: boolean;
  running: boolean;
  /** An approval or a question waits for the user. */
  asking: boolean;
  /** A question of this page's has an unknown outcome ("not confirmed"). */
  unconfirmed: boolean;
}

export function turnView(e: ConvEntry | undefined): TurnView {
  if (!e) return { loaded: false, running: false, asking: false, unconfirmed: false };
  return {
    loaded: e.loaded,
    running: e.pendingAnswer,
    asking: !!e.clarification,
    unconfirmed: e.messages.some((m) => !!m.unconfirmed),
  };
}

/** Why the first queued message is not sent now; null when it may go. */
export type Hold = 'empty' | 'sending' | 'halted' | 'unloaded' | 'running' | 'asking' | 'unconfirmed';

export function holdOf(q: Queue, v: TurnView): Hold | null {
  if (q.items.length === 0) return 'empty';
  if (q.sending) return 'sending';
  if (q.halted) return 'halted';
  if (!v.loaded) return 'unloaded';
  if (v.asking) return 'asking';
  if (v.unconfirmed) return 'unconfirmed';
  if (v.running) return 'running';
  return null;
}

/** True when a new message must wait behind the queue rather than go at once. */
export function mustQueue(q: Queue, v: TurnView): boolean {
  return q.items.length > 0 || q.sending !== null || v.running || v.asking;
}

export function enqueue(q: Queue, m: QueuedMessage): Queue {
  return { ...q, items: [...q.items, m] };
}

export function remove(q: Queue, id: string): Queue {
  const items = q.items.filter((m) => m.id !== id);
  if (items.length === q.items.length) return q;
  // The refusal belonged to the first message; taking that one away lifts it.
  return { ...q, items, halted: q.items[0]?.id === id ? '' : q.halted };
}

export function edit(q: Queue, id: string, question: string): Queue {
  const text = question.trim();
  if (!text) return remove(q, id);
  return { ...q, items: q.items.map((m) => (m.id === id ? { ...m, question: text } : m)) };
}

/** "Send now": the message goes first and a stopped queue starts again. */
export function toFront(q: Queue, id: string): Queue {
  const m = q.items.find((x) => x.id === id);
  if (!m) return q;
  return { ...q, items: [m, ...q.items.filter((x) => x.id !== id)], halted: '' };
}

/** Takes the first message out for sending when nothing holds it. */
export function dispatch(q: Queue, v: TurnView): { queue: Queue; send: QueuedMessage | null } {
  if (holdOf(q, v) !== null) return { queue: q, send: null };
  const [send, ...items] = q.items;
  return { queue: { ...q, items, sending: send }, send };
}

export type Outcome = 'sent' | 'refused' | 'unknown';

/** The send of `id` answered. A refusal puts the message back first and stops the queue
 *  with the failure text; an unknown outcome leaves it to the "not confirmed" row. */
export function settle(q: Queue, id: string, outcome: Outcome, failure = ''): Queue {
  if (q.sending?.id !== id) return q;
  if (outcome === 'refused') return { items: [q.sending, ...q.items], sending: null, halted: failure || 'not sent' };
  return { ...q, sending: null };
}

const rec = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const txt = (v: unknown): string => (typeof v === 'string' ? v : '');

/** Saved messages as read back from a stored document: whatever is not a message with a
 *  question is dropped, attachment references without an id too. */
export function readSaved(raw: unknown): SavedMessage[] {
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((m): SavedMessage[] => {
    const question = txt(rec(m).question).trim();
    if (!question) return [];
    const atts = Array.isArray(rec(m).attachments) ? (rec(m).attachments as unknown[]) : [];
    const attachments = atts.map(rec).filter((a) => txt(a.id)).map((a) => ({ id: txt(a.id), mime_type: txt(a.mime_type), filename: txt(a.filename) }));
    return [{ question, attachments, voice: rec(m).voice === true }];
  });
}
