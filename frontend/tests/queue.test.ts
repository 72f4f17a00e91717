// Follow-ups queued while the agent works: the queue's rules alone, then the queue
// driven by the live store's own reducers through turn endings, prompts, refusals,
// unknown outcomes and a restart.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import * as M from '../src/lib/queue/machine';
import { installFakeVelk, type FakeVelk } from './support/fakeVelk';

const msg = (id: string): M.QueuedMessage => ({ id, question: `question ${id}`, attachments: [], voice: false });
const view = (over: Partial<M.TurnView> = {}): M.TurnView => ({ loaded: true, running: false, asking: false, unconfirmed: false, ...over });
const queue = (ids: string[], over: Partial<M.Queue> = {}): M.Queue => ({ ...M.EMPTY_QUEUE, items: ids.map(msg), ...over });

describe('the rules', () => {
  test.each([
    ['an idle conversation sends the first', queue(['a', 'b']), view(), 'a'],
    ['a running turn holds', queue(['a']), view({ running: true }), null],
    ['a prompt holds', queue(['a']), view({ asking: true }), null],
    ['an unknown outcome holds', queue(['a']), view({ unconfirmed: true }), null],
    ['a conversation not read yet holds', queue(['a']), view({ loaded: false }), null],
    ['a send in flight holds', queue(['b'], { sending: msg('a') }), view(), null],
    ['a refusal holds', queue(['a'], { halted: 'refused' }), view(), null],
    ['nothing queued sends nothing', queue([]), view(), null],
  ])('%s', (_name, q, v, want) => {
    const { queue: after, send } = M.dispatch(q, v);
    expect(send?.id ?? null).toBe(want);
    if (want) expect(after).toEqual({ ...q, items: q.items.slice(1), sending: q.items[0] });
    else expect(after).toBe(q);
  });

  test.each([
    ['sent', queue(['b'], { sending: msg('a') }), queue(['b'])],
    ['unknown', queue(['b'], { sending: msg('a') }), queue(['b'])],
    ['refused', queue(['b'], { sending: msg('a') }), queue(['a', 'b'], { halted: 'boom' })],
  ] as const)('a send %s settles the queue', (outcome, q, want) => {
    expect(M.settle(q, 'a', outcome, 'boom')).toEqual(want);
    // An answer for another message changes nothing.
    expect(M.settle(q, 'zz', outcome, 'boom')).toBe(q);
  });

  test('editing, removing and sending now keep the order of the rest', () => {
    const q = queue(['a', 'b', 'c'], { halted: 'refused' });
    expect(M.edit(q, 'b', '  new text ').items.map((m) => m.question)).toEqual(['question a', 'new text', 'question c']);
    expect(M.edit(q, 'b', '   ').items.map((m) => m.id)).toEqual(['a', 'c']);
    expect(M.toFront(q, 'c')).toEqual(queue(['c', 'a', 'b']));
    // Taking the refused first message away lifts the stop; another does not.
    expect(M.remove(q, 'a')).toEqual(queue(['b', 'c']));
    expect(M.remove(q, 'b').halted).toBe('refused');
  });

  test('saved messages are read back defensively', () => {
    expect(M.readSaved([
      { question: ' ship it ', attachments: [{ id: 'att1', mime_type: 'text/plain', filename: 'a.txt' }, { filename: 'no id' }], voice: true },
      { question: '' }, 'junk', null, { question: 42 },
    ])).toEqual([{ question: 'ship it', attachments: [{ id: 'att1', mime_type: 'text/plain', filename: 'a.txt' }], voice: true }]);
    expect(M.readSaved({ question: 'not a list' })).toEqual([]);
  });
});

type Live = typeof import('../src/lib/liveStore');
type Store = typeof import('../src/lib/queue/store');
let L: Live;
let S: Store;
let velk: FakeVelk;
let stop: () => void;

const ev = (event_type: string, payload: object = {}) => ({ event_id: `e-${Math.random()}`, event_type, conversation_id: 'c1', payload });
const sent = () => velk.callsOf('SendTurn').map((c) => c[1]);
const settled = () => new Promise((r) => setTimeout(r, 0));
const unconfirmed = (id: string) => Object.assign(new Error('publish input: not confirmed: timeout'), { detail: { input_id: id } });

beforeEach(async () => {
  vi.resetModules();
  velk = installFakeVelk();
  L = await import('../src/lib/liveStore');
  S = await import('../src/lib/queue/store');
  stop = S.installQueue();
  L.setHistory('c1', { conversation_id: 'c1', turns: [] });
});
afterEach(() => {
  stop();
  velk.uninstall();
});

/** The user sends a turn that runs, then queues two follow-ups behind it. */
async function runningWithTwoQueued(): Promise<void> {
  L.addOptimisticQuestion('c1', 'first', []);
  L.handleAttention(ev('attention.user_message', { turn_id: 't1', content: 'first' }));
  expect(S.mustQueue('c1')).toBe(true);
  S.enqueue('c1', 'second');
  S.enqueue('c1', 'third', { voice: true });
  await settled();
  expect(sent()).toEqual([]);
}

describe('the queue in a conversation', () => {
  test.each([
    ['done', () => L.handleAttention(ev('attention.done', { turn_id: 't1', answer: 'ok' }))],
    ['error', () => L.handleAttention(ev('attention.error', { turn_id: 't1', error: 'boom' }))],
    ['cancel', () => L.handleLifecycle(ev('lifecycle.task_cancelled', { turn_id: 't1' }))],
  ])('a turn that ends by %s sends the next, and the one after waits for its end', async (_name, end) => {
    await runningWithTwoQueued();
    end();
    await settled();
    expect(velk.callsOf('SendTurn')).toEqual([['c1', 'second', false]]);
    L.handleAttention(ev('attention.user_message', { turn_id: 't2', content: 'second' }));
    L.handleAttention(ev('attention.done', { turn_id: 't2', answer: 'ok' }));
    await settled();
    expect(velk.callsOf('SendTurn')).toEqual([['c1', 'second', false], ['c1', 'third', true]]);
    expect(get(S.queues).has('c1')).toBe(false);
  });

  test('a prompt pauses the queue until it is answered', async () => {
    await runningWithTwoQueued();
    L.handleAttention(ev('attention.clarification', { clarification_id: 'q1', turn_id: 't1', question: 'Which branch?' }));
    await settled();
    expect(sent()).toEqual([]);
    L.clearClarification('c1', 'q1');
    L.handleAttention(ev('attention.done', { turn_id: 't1', answer: 'ok' }));
    await settled();
    expect(sent()).toEqual(['second']);
  });

  test('an unknown outcome stops the queue behind it until the question is confirmed', async () => {
    velk.answer({ SendTurn: () => { throw unconfirmed('in-1'); } });
    await runningWithTwoQueued();
    L.handleAttention(ev('attention.done', { turn_id: 't1', answer: 'ok' }));
    await settled();
    expect(sent()).toEqual(['second']);
    const row = L.entryOf('c1')!.messages.find((m) => m.unconfirmed === 'in-1')!;
    expect(row.question).toBe('second');
    expect(S.queueOf('c1').items.map((m) => m.question)).toEqual(['third']);
    await settled();
    expect(sent()).toEqual(['second']); // never sent twice, nothing sent past it

    // "Send again" confirmed: the question runs, and its end frees the queue.
    velk.answer({ SendTurn: () => undefined });
    L.markConfirmed('c1', row.id!);
    L.handleAttention(ev('attention.user_message', { turn_id: 't2', content: 'second' }));
    L.handleAttention(ev('attention.done', { turn_id: 't2', answer: 'ok' }));
    await settled();
    expect(sent()).toEqual(['second', 'third']);
  });

  test('a refused send comes back first and stops the queue; "Send now" starts it again', async () => {
    let refuse = true;
    velk.answer({ SendTurn: () => { if (refuse) throw new Error('brain unreachable'); } });
    await runningWithTwoQueued();
    L.handleAttention(ev('attention.done', { turn_id: 't1', answer: 'ok' }));
    await settled();
    expect(S.queueOf('c1')).toMatchObject({ halted: 'brain unreachable', items: [{ question: 'second' }, { question: 'third' }] });
    refuse = false;
    const second = S.queueOf('c1').items[0].id;
    expect(await S.sendQueuedNow('c1', second)).toBe('');
    await settled();
    expect(sent()).toEqual(['second', 'second']);
    expect(velk.callsOf('SendCancelTurn')).toEqual([]); // nothing ran to cancel
  });

  test('"Send now" during a turn cancels it, and its end sends that message first', async () => {
    await runningWithTwoQueued();
    const third = S.queueOf('c1').items[1].id;
    await S.sendQueuedNow('c1', third);
    expect(velk.callsOf('SendCancelTurn')).toEqual([['c1']]);
    L.handleLifecycle(ev('lifecycle.task_cancelled', { turn_id: 't1' }));
    await settled();
    expect(sent()).toEqual(['third']);
  });

  test('a hundred messages keep their order', async () => {
    await runningWithTwoQueued();
    for (let i = 0; i < 100; i++) S.enqueue('c1', `m${i}`);
    expect(S.queueOf('c1').items.map((m) => m.question)).toEqual(['second', 'third', ...Array.from({ length: 100 }, (_, i) => `m${i}`)]);
  });

  test('after a restart the queue waits for the history, then goes on', async () => {
    S.restoreQueues({ c2: [{ question: 'from last run', attachments: [], voice: false }] });
    S.restoreQueues({ c2: [{ question: 'from last run', attachments: [], voice: false }] }); // read twice: kept once
    L.ensureState('c2');
    await settled();
    expect(sent()).toEqual([]);
    L.setHistory('c2', { conversation_id: 'c2', turns: [] });
    await settled();
    expect(velk.callsOf('SendTurn')).toEqual([['c2', 'from last run', false]]);
    expect(S.savedQueues()).toEqual({});
  });
});
