import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeVelk, type FakeVelk } from './support/fakeVelk';

type Notifications = typeof import('../src/lib/notifications');
type Panes = typeof import('../src/lib/paneStore');
type Live = typeof import('../src/lib/liveStore');
let N: Notifications;
let P: Panes;
let L: Live;
let velk: FakeVelk;
let stop: () => void;

beforeEach(async () => {
  vi.resetModules();
  localStorage.clear();
  velk = installFakeVelk({ ShowNotification: () => true });
  N = await import('../src/lib/notifications');
  P = await import('../src/lib/paneStore');
  L = await import('../src/lib/liveStore');
  stop = N.installNotifications();
});
afterEach(() => {
  stop();
  velk.uninstall();
});

const env = (event_type: string, payload: object, extra: object = {}) => ({
  event_id: 'e1', event_type, conversation_id: 'c1', conversation_name: 'Refactor the relay', payload, ...extra,
});
const approval = env('attention.clarification', {
  clarification_id: 'q1',
  question: 'Run rm -rf /srv/secret-token-123?',
  pending_tool_calls: [{ name: 'bash', arguments: { command: 'rm -rf /srv/secret-token-123' } }, { name: 'bash' }, { name: 'edit' }],
});

const safeApproval = env('attention.clarification', {
  clarification_id: 'q5',
  question: 'Edit the config?',
  pending_tool_calls: [{ name: 'edit_file', arguments: { path: 'a.txt' } }, { name: 'read' }],
}, { event_id: 'e5' });

describe('what each event means', () => {
  test.each([
    ['a tool approval names the conversation and the tools', approval,
      { show: { key: 'clarification:c1:q1', conversationID: 'c1', title: 'Refactor the relay', body: 'Waiting for your approval to run bash, edit', clarificationID: 'q1', answerable: false } }],
    ['an approval without high-risk tools may be answered', safeApproval,
      { show: { key: 'clarification:c1:q5', conversationID: 'c1', title: 'Refactor the relay', body: 'Waiting for your approval to run edit_file, read', clarificationID: 'q5', answerable: true } }],
    ['a question', env('attention.clarification', { clarification_id: 'q2', question: 'Which branch?' }),
      { show: { key: 'clarification:c1:q2', conversationID: 'c1', title: 'Refactor the relay', body: 'Waiting for your answer to a question', clarificationID: 'q2', answerable: false } }],
    ['a failed turn', env('attention.error', { error: 'boom', turn_id: 't1' }),
      { show: { key: 'error:c1:t1', conversationID: 'c1', title: 'Refactor the relay', body: 'A turn failed' } }],
    ['resolved elsewhere', env('attention.clarification_resolved', { clarification_id: 'q1' }), { withdraw: 'clarification:c1:q1' }],
    ['answered on another screen', env('activity.clarification_answer_rejected', { clarification_id: 'q1', winning_ui: 'web' }),
      { withdraw: 'clarification:c1:q1' }],
    ['a finished turn', env('attention.done', { turn_id: 't1', answer: 'hi' }),
      { show: { key: 'done:c1:t1', conversationID: 'c1', title: 'Refactor the relay', body: 'A turn finished' } }],
    ['no conversation', { event_type: 'attention.error', payload: { turn_id: 't1' } }, null],
    ['a clarification without any id', env('attention.clarification', {}, { event_id: undefined }), null],
  ])('%s', (_name, envelope, want) => expect(N.notificationStep(envelope)).toEqual(want));

  test('a conversation without a name in the event takes it from the list', () => {
    L.setConversations([{ id: 'c1', name: 'From the list' }]);
    expect(N.notificationStep(env('attention.error', { turn_id: 't1' }, { conversation_name: '' }))).toMatchObject({
      show: { title: 'From the list' },
    });
  });
});

describe('the installed listeners', () => {
  test('ask the native side to show and withdraw, never with a call\'s arguments', () => {
    velk.emit('velk:attention', approval);
    velk.emit('velk:attention', env('attention.clarification_resolved', { clarification_id: 'q1' }));
    expect(velk.callsOf('ShowNotification')).toEqual([
      ['clarification:c1:q1', 'c1', 'Refactor the relay', 'Waiting for your approval to run bash, edit', ['open', 'Open']],
    ]);
    expect(velk.callsOf('WithdrawNotification')).toEqual([['clarification:c1:q1']]);
    expect(JSON.stringify(velk.calls)).not.toContain('secret-token');
  });

  test('turned off in local storage, nothing is shown but withdrawals still go out', () => {
    N.setNotificationsEnabled(false);
    velk.emit('velk:attention', approval);
    velk.emit('velk:attention', env('attention.clarification_resolved', { clarification_id: 'q1' }));
    expect(velk.callsOf('ShowNotification')).toEqual([]);
    expect(velk.callsOf('WithdrawNotification')).toHaveLength(1);
    N.setNotificationsEnabled(true);
    expect(N.notificationsEnabled()).toBe(true);
  });

  const ids = () => P.SLOTS.map((s) => get(P.panes)[s]?.id ?? null);
  test.each([
    ['focuses the pane that shows it', ['a', 'c1', null, null], 1, ['a', 'c1', null, null], 2],
    ['places it in the first free pane', ['a', null, 'b', null], 1, ['a', 'c1', 'b', null], 2],
    ['replaces the focused pane when all are taken', ['a', 'b', 'c', 'd'], 3, ['a', 'b', 'c1', 'd'], 3],
  ])('a click %s', (_name, before, focused, after, wantFocus) => {
    before.forEach((id, i) => id && P.assignConversation(id, i + 1));
    P.setFocusedSlot(focused);
    velk.emit('velk:attention', approval);
    velk.emit('velk:notification', { key: 'clarification:c1:q1' });
    expect(ids()).toEqual(after);
    expect(get(P.focusedSlot)).toBe(wantFocus);
  });

  test('a click on a key the page never asked for changes nothing', () => {
    P.assignConversation('a', 1);
    velk.emit('velk:notification', { key: 'clarification:zz:q9' });
    velk.emit('velk:notification', { nokey: true });
    expect(ids()).toEqual(['a', null, null, null]);
  });
});

describe('answering from a notification', () => {
  // The page's own reducer runs after the notifications' listener, as in the window.
  const deliver = (e: object) => {
    velk.emit('velk:attention', e);
    L.handleAttention(e);
  };
  const click = (action: string, key = 'clarification:c1:q5') => velk.emit('velk:notification', { key, action });
  const settled = () => new Promise((r) => setTimeout(r, 0));
  const status = () => L.entryOf('c1')?.status;

  test('offers the answers only for an approval without high-risk tools, and only while allowed', async () => {
    const S = await import('../src/lib/savedState');
    deliver(safeApproval);
    deliver(approval);
    S.setPreference('answerFromNotifications', false);
    deliver(env('attention.clarification', { clarification_id: 'q6', pending_tool_calls: [{ name: 'read' }] }));
    expect(velk.callsOf('ShowNotification').map((c) => c[4])).toEqual([N.ANSWER_ACTIONS, N.OPEN_ACTIONS, N.OPEN_ACTIONS]);
    expect(N.ANSWER_ACTIONS).not.toContain('Always');
  });

  test.each([['allow', 'yes'], ['deny', 'no']])('"%s" answers as the prompt does, once, and withdraws', async (action, answer) => {
    velk.answer({ SendClarificationAnswer: () => undefined });
    deliver(safeApproval);
    click(action);
    click(action);
    await settled();
    expect(velk.callsOf('SendClarificationAnswer')).toEqual([['c1', 'q5', answer]]);
    expect(L.entryOf('c1')?.clarification).toBeNull();
    expect(velk.callsOf('WithdrawNotification')).toEqual([['clarification:c1:q5']]);
    // Answered without the window: no pane was taken for it.
    expect(P.SLOTS.map((s) => get(P.panes)[s])).toEqual([null, null, null, null]);
  });

  test.each([
    ['answered elsewhere first', () => deliver(env('attention.clarification_resolved', { clarification_id: 'q5' })), 'q5', () => N.NOT_OPEN_ANYMORE],
    ['a high-risk prompt (a forged click)', () => deliver(env('attention.clarification', { clarification_id: 'q7', pending_tool_calls: [{ name: 'bash' }] })), 'q7', () => N.NOT_FOR_HIGH_RISK],
    ['turned off meanwhile', async () => (await import('../src/lib/savedState')).setPreference('answerFromNotifications', false), 'q5', () => N.NOT_FROM_NOTIFICATIONS],
    ['refused by the service', () => velk.answer({ SendClarificationAnswer: () => { throw new Error('clarification expired'); } }), 'q5', () => 'clarification expired'],
  ])('%s: only opens the conversation and says why', async (_name, meanwhile, clicked, reason) => {
    const why = reason();
    deliver(safeApproval);
    await meanwhile();
    click('allow', `clarification:c1:${clicked}`);
    await settled();
    expect(get(P.panes)[1]?.id).toBe('c1');
    expect(get(P.focusedSlot)).toBe(1);
    expect(status()).toBe(why);
    const sent = velk.callsOf('SendClarificationAnswer');
    expect(sent.length).toBe(why === 'clarification expired' ? 1 : 0);
  });

  test('a click for a conversation or prompt the page never notified, or one deleted since, changes nothing', async () => {
    deliver(safeApproval);
    L.setConversations([{ id: 'other', name: 'Other' }]); // c1 was deleted meanwhile
    click('allow');
    click('allow', 'clarification:zz:q9');
    click('allow', 'error:c1:t9');
    await settled();
    expect(velk.callsOf('SendClarificationAnswer')).toEqual([]);
    expect(get(P.panes)[1]).toBeNull();
  });
});
