// Loading a conversation's history into the live store when a view shows it.
import { app, errorText, isDevMode, DEV_MODE_SHORT } from '../bridge';
import { ensureState, entryOf, reconcileInFlight, setHistory } from '../liveStore';

/** True when the conversation's rows are already in the store, so no "Loading…" is due. */
export function isLoaded(convId: string): boolean {
  return entryOf(convId)?.loaded === true;
}

/**
 * Opens `convId` (which also starts its live events) and files the history. `current`
 * says whether the caller still wants this answer; a late one is dropped (null).
 * Resolves with "" on success or with the failure text.
 */
export async function openConversation(convId: string, current: () => boolean): Promise<string | null> {
  // The entry exists before the call: the events it starts may come before its answer,
  // and an error or a resolution applies only to a conversation the page holds.
  ensureState(convId);
  try {
    const history = await app.OpenConversation(convId);
    if (!current()) return null;
    const entry = entryOf(convId);
    // Rows already on screen stay; a later history only corrects what is in flight.
    if (!entry?.loaded || entry.messages.length === 0) setHistory(convId, history);
    else reconcileInFlight(convId, history);
    return '';
  } catch (err) {
    if (!current()) return null;
    return isDevMode() ? DEV_MODE_SHORT : errorText(err);
  }
}
