// Which conversations wait on the user, and what follows: the window's title and urgency,
// the drawer's group and the jump to the next one.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import * as W from '../src/lib/waiting/waiting';
import { newEntry, type ConvEntry } from '../src/lib/liveStore';
import { installFakeVelk, type FakeVelk } from './support/fakeVelk';

const asking = (id: string): ConvEntry => ({ ...newEntry(), clarification: { clarification_id: `q-${id}`, question: '?' } });
const idle = (): ConvEntry => newEntry();

describe('the derivations', () => {
  test('waiting conversations follow the list, then the ones it does not show', () => {
    const state = new Map([['x', asking('x')], ['b', asking('b')], ['a', idle()], ['c', asking('c')]]);
    expect(W.waitingConversations(state, [{ id: 'a' }, { id: 'c' }, { id: 'b' }, { id: 7 }])).toEqual(['c', 'b', 'x']);
    expect(W.waitingConversations(new Map([['a', idle()]]), [{ id: 'a' }])).toEqual([]);
  });

  test.each([[0, 'velk-zuzo'], [1, 'velk-zuzo — 1 waiting'], [2, 'velk-zuzo — 2 waiting']])('%i waiting: %s', (n, title) => {
    expect(W.windowTitle(n)).toBe(title);
  });

  test.each([
    [['a', 'b', 'c'], null, 'a'],
    [['a', 'b', 'c'], 'a', 'b'],
    [['a', 'b', 'c'], 'c', 'a'],
    [['a', 'b', 'c'], 'zz', 'a'],
    [[], 'a', null],
  ])('after %j and %s comes %s', (waiting, current, want) => expect(W.nextWaiting(waiting, current)).toBe(want));

  test('a new wait is one the list did not hold before', () => {
    expect(W.newWaitArrived([], ['a'])).toBe(true);
    expect(W.newWaitArrived(['a', 'b'], ['b'])).toBe(false);
    expect(W.newWaitArrived(['a'], ['b', 'a'])).toBe(true);
  });

  test('the drawer shows the waiting rows first under their heading', () => {
    const rows = ['a', 'b', 'c', 'd'].map((id) => ({ id }));
    expect(W.waitingFirst(rows, ['c', 'a'])).toEqual([
      { row: { id: 'a' }, heading: 'Waiting on you' }, { row: { id: 'c' } },
      { row: { id: 'b' }, heading: 'Other conversations' }, { row: { id: 'd' } },
    ]);
    expect(W.waitingFirst(rows, [])).toEqual(rows.map((row) => ({ row })));
    // Everything waits, or what waits is filtered out: no empty group.
    expect(W.waitingFirst(rows.slice(0, 1), ['a'])).toEqual([{ row: { id: 'a' }, heading: 'Waiting on you' }]);
    expect(W.waitingFirst(rows.slice(1, 2), ['a'])).toEqual([{ row: { id: 'b' } }]);
  });
});

describe('in the window', () => {
  type Live = typeof import('../src/lib/liveStore');
  type Panes = typeof import('../src/lib/paneStore');
  type Store = typeof import('../src/lib/waiting/store');
  let L: Live;
  let P: Panes;
  let S: Store;
  let velk: FakeVelk;
  let stop: () => void;
  const ev = (conversation_id: string, event_type: string, payload: object) => ({ event_id: `${conversation_id}-${event_type}`, event_type, conversation_id, payload });
  const ask = (id: string) => L.handleAttention(ev(id, 'attention.clarification', { clarification_id: `q-${id}`, question: '?' }));

  beforeEach(async () => {
    vi.resetModules();
    velk = installFakeVelk();
    L = await import('../src/lib/liveStore');
    P = await import('../src/lib/paneStore');
    S = await import('../src/lib/waiting/store');
    L.setConversations([{ id: 'a', name: 'A' }, { id: 'b', name: 'B' }, { id: 'c', name: 'C' }]);
    stop = S.installWaitingTitle();
  });
  afterEach(() => {
    stop();
    velk.uninstall();
  });

  test('the title counts, and only a new wait asks for the urgency hint', () => {
    ask('a');
    ask('b');
    L.clearClarification('a');
    L.handleActivity(ev('b', 'activity.tool_start', { tool_name: 'read' })); // busy, same waits: no call
    L.clearClarification('b');
    expect(velk.callsOf('SetWindowAttention')).toEqual([
      ['velk-zuzo — 1 waiting', true], ['velk-zuzo — 2 waiting', true], ['velk-zuzo — 1 waiting', false], ['velk-zuzo', false],
    ]);
  });

  test('Ctrl+J goes round the waiting conversations, focusing a shown one and placing the others', () => {
    P.assignConversation('b', 2);
    P.assignConversation('c', 1);
    P.setFocusedSlot(1);
    ask('a');
    ask('b');
    S.jumpToNextWaiting(); // focused "c" does not wait: the first, "a", goes to the focused pane
    expect([get(P.panes)[1]?.id, get(P.focusedSlot)]).toEqual(['a', 1]);
    S.jumpToNextWaiting(); // "b" is shown: its pane gets the focus
    expect([get(P.panes)[2]?.id, get(P.focusedSlot)]).toEqual(['b', 2]);
    S.jumpToNextWaiting();
    expect(get(P.focusedSlot)).toBe(1);
  });
});
