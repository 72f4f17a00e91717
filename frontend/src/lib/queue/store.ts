// Each conversation's queue of follow-ups, kept with the drafts between runs, and the
// driver that sends the first message whenever nothing holds it: when the running turn
// ends (done, error or cancel), after a question is answered, once the history of a
// conversation restored from the last run is read.
import { get, writable, type Readable } from 'svelte/store';
import { sendTurn } from '../actions/send';
import { stopTurn } from '../actions/conversations';
import { convState, entryOf } from '../liveStore';
import type { AttRef } from '../types';
import * as Q from './machine';

type Queues = ReadonlyMap<string, Q.Queue>;

const store = writable<Queues>(new Map());
export const queues: Readable<Queues> = { subscribe: store.subscribe };

let seq = 0;
const newID = () => `queued-${Date.now().toString(36)}-${++seq}`;

export function queueOf(convId: string | null | undefined): Q.Queue {
  return (convId && get(store).get(convId)) || Q.EMPTY_QUEUE;
}

function update(convId: string, fn: (q: Q.Queue) => Q.Queue): void {
  if (!convId) return;
  store.update((all) => {
    const before = all.get(convId) ?? Q.EMPTY_QUEUE;
    const after = fn(before);
    if (after === before) return all;
    const next = new Map(all);
    if (after.items.length === 0 && !after.sending && !after.halted) next.delete(convId);
    else next.set(convId, after);
    return next;
  });
  pump(convId);
}

/** Queues a message for the conversation; it is sent as an ordinary turn once the turns
 *  before it have ended. Any part of the page (typed, dictated or spoken turns) may call
 *  it. An empty question is ignored. */
export function enqueue(convId: string, question: string, options: { attachments?: AttRef[]; voice?: boolean } = {}): void {
  const text = question.trim();
  if (!convId || !text) return;
  const m: Q.QueuedMessage = { id: newID(), question: text, attachments: options.attachments ?? [], voice: !!options.voice };
  update(convId, (q) => Q.enqueue(q, m));
}

/** True when a message for this conversation must go behind the queue now. */
export function mustQueue(convId: string): boolean {
  return Q.mustQueue(queueOf(convId), Q.turnView(entryOf(convId)));
}

export function removeQueued(convId: string, id: string): void {
  update(convId, (q) => Q.remove(q, id));
}

export function editQueued(convId: string, id: string, question: string): void {
  update(convId, (q) => Q.edit(q, id, question));
}

/** "Send now": the message goes first; a running turn is cancelled, and its end sends
 *  it. Resolves with "" or the failure text of the cancel. */
export async function sendQueuedNow(convId: string, id: string): Promise<string> {
  // Asked before the queue moves: with nothing running the message goes at once, and
  // its own turn is not the one to cancel.
  const running = Q.turnView(entryOf(convId)).running;
  update(convId, (q) => Q.toFront(q, id));
  return running ? stopTurn(convId) : '';
}

/** Sends the conversation's first message when nothing holds it. */
function pump(convId: string): void {
  const view = Q.turnView(entryOf(convId));
  const { queue, send } = Q.dispatch(queueOf(convId), view);
  if (!send) return;
  store.update((all) => new Map(all).set(convId, queue));
  void sendTurn(convId, send.question, send.attachments, send.voice).then((failure) => {
    // An unknown outcome leaves the question in the list marked "not confirmed".
    const outcome: Q.Outcome = !failure ? 'sent' : Q.turnView(entryOf(convId)).unconfirmed ? 'unknown' : 'refused';
    update(convId, (q) => Q.settle(q, send.id, outcome, failure));
  });
}

/** Follows the live store: a change of a conversation with a queue may free it. Returns
 *  the function that stops. */
export function installQueue(): () => void {
  return convState.subscribe(() => {
    for (const id of get(store).keys()) pump(id);
  });
}

/** The queues as the saved state keeps them: the messages not handed to a send yet. */
export function savedQueues(): Record<string, Q.SavedMessage[]> {
  const out: Record<string, Q.SavedMessage[]> = {};
  for (const [id, q] of get(store)) {
    if (q.items.length) out[id] = q.items.map(({ question, attachments, voice }) => ({ question, attachments, voice }));
  }
  return out;
}

// Conversations whose saved queue came back: a second reading of the saved state (a
// sign-in after the start) must not queue the same messages twice.
const restored = new Set<string>();

/** Puts back the queues of the last run, behind anything queued since. */
export function restoreQueues(saved: Readonly<Record<string, readonly Q.SavedMessage[]>>): void {
  for (const [convId, items] of Object.entries(saved)) {
    if (restored.has(convId)) continue;
    restored.add(convId);
    for (const m of items) enqueue(convId, m.question, m);
  }
}

/** Forgets every queue (tests start each case from here). */
export function resetQueues(): void {
  restored.clear();
  store.set(new Map());
}
