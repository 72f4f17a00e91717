// Desktop notifications for a conversation that waits for the user: a tool approval or
// a question, or a turn that failed. The page says what waits; the native side shows it
// only while the window is not the active one, once per key, and withdraws it on
// request. A click brings the conversation into view.
import { get } from 'svelte/store';
import { app, onEvent, onNotificationClick } from './bridge';
import { conversations } from './liveStore';
import { SLOTS, assignConversation, focusedSlot, panes, setFocusedSlot, type Slot } from './paneStore';
import { preferences, setPreference } from './savedState';
import type { EventEnvelope } from './types';

/** The user's choice, the "Preferences" tab's switch (`savedState.ts`). */
export function notificationsEnabled(): boolean {
  return get(preferences).notifications;
}

export function setNotificationsEnabled(on: boolean): void {
  setPreference('notifications', on);
}

export type NotificationStep =
  | { show: { key: string; conversationID: string; title: string; body: string } }
  | { withdraw: string };

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const record = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const clarificationKey = (conv: string, id: string) => `clarification:${conv}:${id}`;

function conversationName(env: EventEnvelope, conv: string): string {
  const named = text(env.conversation_name) || text(get(conversations).find((c) => c.id === conv)?.name);
  return named || 'Conversation';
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
      return { show: { key: clarificationKey(conv, id), conversationID: conv, title: conversationName(env, conv), body } };
    }
    case 'attention.error': {
      const id = text(p.turn_id) || text(env.event_id);
      if (!id) return null;
      return { show: { key: `error:${conv}:${id}`, conversationID: conv, title: conversationName(env, conv), body: 'A turn failed' } };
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

/** Listens to the page events and to clicks; returns the function that stops. */
export function installNotifications(): () => void {
  const conversationOf = new Map<string, string>();
  const apply = (env: EventEnvelope) => {
    const step = notificationStep(env);
    if (!step) return;
    if ('withdraw' in step) {
      app.WithdrawNotification(step.withdraw).catch((err) => console.warn('withdraw notification:', err));
      return;
    }
    if (!notificationsEnabled()) return;
    const { key, conversationID, title, body } = step.show;
    conversationOf.set(key, conversationID);
    app.ShowNotification(key, title, body).catch((err) => console.warn('show notification:', err));
  };
  const stops = [
    onEvent('velk:attention', apply),
    onEvent('velk:activity', apply),
    onNotificationClick((key) => {
      const conv = conversationOf.get(key);
      if (conv) revealConversation(conv);
    }),
  ];
  return () => stops.forEach((stop) => stop());
}
