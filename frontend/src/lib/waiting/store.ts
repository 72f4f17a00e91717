// The waiting list as a store, and what follows from it outside the page: the window's
// title and urgency hint, and Ctrl+J's jump.
import { derived, get, type Readable } from 'svelte/store';
import { app } from '../bridge';
import { convState, conversations } from '../liveStore';
import { focusedConversationId } from '../paneStore';
import { showConversation } from '../place';
import { WINDOW_TITLE, newWaitArrived, nextWaiting, waitingConversations, windowTitle } from './waiting';

const same = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((id, i) => id === b[i]);

/** The conversations waiting on the user, in the drawer's order. Changes only when the
 *  list does, not on every event of a busy conversation. */
export const waiting: Readable<string[]> = (() => {
  let last: string[] = [];
  return derived([convState, conversations], ([s, rows], set) => {
    const now = waitingConversations(s, rows);
    if (!same(now, last)) set((last = now));
  }, last);
})();

/** Shows the next waiting conversation (after the focused one) where the palette would. */
export function jumpToNextWaiting(): void {
  const id = nextWaiting(get(waiting), get(focusedConversationId));
  if (id) showConversation(id);
}

/** Keeps the window's title on the count, and flags the window when a new wait arrives
 *  (the native side flags it only while the user looks elsewhere). Returns the stop. */
export function installWaitingTitle(): () => void {
  let before: string[] = [];
  let title = WINDOW_TITLE; // what the window starts with
  return waiting.subscribe((now) => {
    const urgent = newWaitArrived(before, now);
    const next = windowTitle(now.length);
    before = now;
    if (next === title && !urgent) return;
    title = next;
    app.SetWindowAttention(next, urgent).catch((err) => console.warn('window attention:', err));
  });
}
