// The conversation list the local memory kept: shown at start until the service's list
// arrives, and kept while the service cannot be reached, which is then asked again as
// soon as it answers.
import { get } from 'svelte/store';
import { app, isDevMode, onConnectionChange } from '../bridge';
import { distinctBy } from '../actions/conversations';
import { conversations, setConversations } from '../liveStore';
import { onUserChange } from '../session/user';
import type { Conversation } from '../types';

let fromService = false;
// Another user's list has yet to come from the service.
onUserChange(() => (fromService = false));

/** The service's list has arrived; the stored one is no longer shown in its place. */
export function listedByService(): void {
  fromService = true;
}

/** Shows the stored list unless a list came first (the service's, even an empty one). */
export async function showStoredList(): Promise<void> {
  if (isDevMode()) return;
  const before = get(conversations);
  let rows: Conversation[] = [];
  try {
    rows = distinctBy<Conversation>(await app.GetStoredConversations(), (c) => c.id);
  } catch {
    return; // no memory: the service's list alone
  }
  if (rows.length > 0 && get(conversations) === before) setConversations(rows);
}

/** Asks for the list again (`refresh`) when the brain service answers after the list
 *  could not be loaded from it. Returns the function that stops following. */
export function refreshWhenBack(refresh: () => Promise<void>): () => void {
  return onConnectionChange((c) => {
    if (!c.brain_down && !fromService) void refresh();
  });
}
