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

describe('what each event means', () => {
  test.each([
    ['a tool approval names the conversation and the tools', approval,
      { show: { key: 'clarification:c1:q1', conversationID: 'c1', title: 'Refactor the relay', body: 'Waiting for your approval to run bash, edit' } }],
    ['a question', env('attention.clarification', { clarification_id: 'q2', question: 'Which branch?' }),
      { show: { key: 'clarification:c1:q2', conversationID: 'c1', title: 'Refactor the relay', body: 'Waiting for your answer to a question' } }],
    ['a failed turn', env('attention.error', { error: 'boom', turn_id: 't1' }),
      { show: { key: 'error:c1:t1', conversationID: 'c1', title: 'Refactor the relay', body: 'A turn failed' } }],
    ['resolved elsewhere', env('attention.clarification_resolved', { clarification_id: 'q1' }), { withdraw: 'clarification:c1:q1' }],
    ['answered on another screen', env('activity.clarification_answer_rejected', { clarification_id: 'q1', winning_ui: 'web' }),
      { withdraw: 'clarification:c1:q1' }],
    ['an answer', env('attention.done', { turn_id: 't1', answer: 'hi' }), null],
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
    expect(velk.callsOf('ShowNotification')).toEqual([['clarification:c1:q1', 'Refactor the relay', 'Waiting for your approval to run bash, edit']]);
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
