// Desktop notifications for a conversation that waits for the user: a tool approval or
// a question, or a turn that finished or failed. The page says what waits; the native
// side shows it only while the window is not the active one, once per key, one per
// conversation (a newer one replaces it), and withdraws it on request. A click brings
// the conversation into view; an approval without high-risk tools can be answered from
// the notification with "Allow once" or "Deny", exactly as the prompt's Yes and No.
import { get } from 'svelte/store';
import { app, errorText, onEvent, onNotificationClick } from './bridge';
import { answerClarification } from './actions/answer';
import { clearClarification, convState, conversations, entryOf, type Clarification } from './liveStore';
import { change } from './live/state';
import { SLOTS, assignConversation, focusedSlot, panes, setFocusedSlot, type Slot } from './paneStore';
import { preferences, setPreference } from './savedState';
import { toolRisk } from './toolApproval';
import type { EventEnvelope } from './types';

/** The user's choice, the "Preferences" tab's switch (`savedState.ts`). */
export function notificationsEnabled(): boolean {
  return get(preferences).notifications;
}

export function setNotificationsEnabled(on: boolean): void {
  setPreference('notifications', on);
}

export interface NotificationShow {
  key: string;
  conversationID: string;
  title: string;
  body: string;
  /** The clarification it is about, when it is one. */
  clarificationID?: string;
  /** A tool approval that may be answered from the notification. */
  answerable?: boolean;
}

export type NotificationStep = { show: NotificationShow } | { withdraw: string };

/** The buttons: an id the click reports, then the label. Never "Always". */
export const ANSWER_ACTIONS = ['allow', 'Allow once', 'deny', 'Deny', 'open', 'Open'];
export const OPEN_ACTIONS = ['open', 'Open'];
const ANSWERS: Record<string, string> = { allow: 'yes', deny: 'no' };

/** Said in the conversation when a button could not answer. */
export const NOT_OPEN_ANYMORE = 'Not answered from the notification: that approval was answered elsewhere or is no longer open.';
export const NOT_FROM_NOTIFICATIONS = 'Not answered from the notification: answering approvals from notifications is turned off.';
export const NOT_FOR_HIGH_RISK = 'Not answered from the notification: a high-risk tool call is answered only in the window.';

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const record = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const clarificationKey = (conv: string, id: string) => `clarification:${conv}:${id}`;

function conversationName(env: EventEnvelope, conv: string): string {
  const named = text(env.conversation_name) || text(get(conversations).find((c) => c.id === conv)?.name);
  return named || 'Conversation';
}

/** An approval may be answered from outside the window only when none of its tools is of
 *  the high tier. */
export function answerableFromNotification(c: Pick<Clarification, 'pending_tool_calls'> | null | undefined): boolean {
  const calls = Array.isArray(c?.pending_tool_calls) ? c.pending_tool_calls : [];
  return calls.length > 0 && calls.every((call) => toolRisk(record(call).name) !== 'high');
}

/** Only the tool names: a call's arguments may hold anything and never leave the window. */
function approvalText(calls: unknown): string {
  const names = [...new Set((Array.isArray(calls) ? calls : []).map((c) => text(record(c).name)).filter(Boolean))];
  return names.length ? `Waiting for your approval to run ${names.join(', ')}` : 'Waiting for your approval of a tool call';
}

/** What one page event means for the notifications. Replays give the same key, which
 *  the native side shows only once. */
export function notificationStep(env: EventEnvelope | null | undefined): NotificationStep | null {
  const conv = text(env?.conversation_id);
  if (!env || !conv) return null;
  const p = record(env.payload);
  switch (env.event_type) {
    case 'attention.clarification': {
      const id = text(p.clarification_id) || text(env.event_id);
      if (!id) return null;
      const calls = p.pending_tool_calls;
      const body = Array.isArray(calls) && calls.length > 0 ? approvalText(calls) : 'Waiting for your answer to a question';
      return {
        show: {
          key: clarificationKey(conv, id), conversationID: conv, title: conversationName(env, conv), body,
          clarificationID: id, answerable: answerableFromNotification({ pending_tool_calls: Array.isArray(calls) ? calls : [] }),
        },
      };
    }
    case 'attention.done':
    case 'attention.error': {
      const id = text(p.turn_id) || text(env.event_id);
      if (!id) return null;
      const failed = env.event_type === 'attention.error';
      return {
        show: {
          key: `${failed ? 'error' : 'done'}:${conv}:${id}`, conversationID: conv, title: conversationName(env, conv),
          body: failed ? 'A turn failed' : 'A turn finished',
        },
      };
    }
    case 'attention.clarification_resolved':
    case 'activity.clarification_answer_rejected': {
      const id = text(p.clarification_id);
      return id ? { withdraw: clarificationKey(conv, id) } : null;
    }
  }
  return null;
}

/** Brings a conversation into view: its pane gets the focus, or it takes the first free
 *  pane (the focused one when all four are taken). */
export function revealConversation(conversationID: string): void {
  const p = get(panes);
  const shown = SLOTS.find((s) => p[s]?.id === conversationID);
  if (shown !== undefined) {
    setFocusedSlot(shown);
    return;
  }
  const target: Slot = SLOTS.find((s) => p[s] === null) ?? get(focusedSlot) ?? 1;
  assignConversation(conversationID, target);
  setFocusedSlot(target);
}

/** Answers sent from a notification and not answered yet (conversation, NUL, prompt). */
const answering = new Set<string>();

function say(conversationID: string, why: string): void {
  change(conversationID, false, (e) => ({ ...e, status: why }));
}

/** A button that answers: sent as the prompt's Yes or No would be, when the prompt is
 *  still the one notified and may be answered from outside; otherwise, or when the
 *  answer fails, only the conversation comes into view and says why. */
export async function answerFromNotification(conversationID: string, clarificationID: string, action: string): Promise<void> {
  // The same button delivered again while its answer is on its way is that answer.
  const asked = `${conversationID}\u0000${clarificationID}`;
  if (answering.has(asked)) return;
  const c = entryOf(conversationID)?.clarification;
  const prefs = get(preferences);
  let why = '';
  if (!c || c.clarification_id !== clarificationID) why = NOT_OPEN_ANYMORE;
  else if (!answerableFromNotification(c)) why = NOT_FOR_HIGH_RISK;
  else if (!prefs.notifications || !prefs.answerFromNotifications) why = NOT_FROM_NOTIFICATIONS;
  if (!why) {
    answering.add(asked);
    try {
      await answerClarification(conversationID, clarificationID, ANSWERS[action]);
      clearClarification(conversationID, clarificationID);
      return;
    } catch (err) {
      why = errorText(err);
    } finally {
      answering.delete(asked);
    }
  }
  revealConversation(conversationID);
  say(conversationID, why);
}

/** Listens to the page events, to the live store and to clicks; returns the function
 *  that stops. */
export function installNotifications(): () => void {
  const shown = new Map<string, NotificationShow>(); // by key: the newest of each conversation
  const newest = new Map<string, string>(); // conversation -> the key of its notification
  // The clarification each conversation's notification is about: once the prompt is
  // gone (answered here or elsewhere, resolved, expired), the notification goes too.
  const asking = new Map<string, { key: string; clarificationID: string }>();
  const withdraw = (key: string) => {
    app.WithdrawNotification(key).catch((err) => console.warn('withdraw notification:', err));
  };
  const apply = (env: EventEnvelope) => {
    const step = notificationStep(env);
    if (!step) return;
    if ('withdraw' in step) {
      for (const [conv, a] of asking) if (a.key === step.withdraw) asking.delete(conv);
      withdraw(step.withdraw);
      return;
    }
    if (!notificationsEnabled()) return;
    const n = step.show;
    // The desktop shows one per conversation: the newer replaces the older.
    const older = newest.get(n.conversationID);
    if (older !== undefined && older !== n.key) shown.delete(older);
    newest.set(n.conversationID, n.key);
    shown.set(n.key, n);
    if (n.clarificationID) asking.set(n.conversationID, { key: n.key, clarificationID: n.clarificationID });
    else asking.delete(n.conversationID);
    const actions = n.answerable && get(preferences).answerFromNotifications ? ANSWER_ACTIONS : OPEN_ACTIONS;
    app.ShowNotification(n.key, n.conversationID, n.title, n.body, actions).catch((err) => console.warn('show notification:', err));
  };
  const stops = [
    onEvent('velk:attention', apply),
    onEvent('velk:activity', apply),
    convState.subscribe((state) => {
      for (const [conv, { key, clarificationID }] of asking) {
        if (state.get(conv)?.clarification?.clarification_id === clarificationID) continue;
        asking.delete(conv);
        withdraw(key);
      }
    }),
    onNotificationClick((key, action) => {
      const n = shown.get(key);
      // A conversation deleted since is not brought back as an empty pane.
      const rows = get(conversations);
      if (!n || (rows.length > 0 && !rows.some((r) => r.id === n.conversationID))) return;
      if (n.clarificationID && Object.hasOwn(ANSWERS, action)) void answerFromNotification(n.conversationID, n.clarificationID, action);
      else revealConversation(n.conversationID);
    }),
  ];
  return () => stops.forEach((stop) => stop());
}
