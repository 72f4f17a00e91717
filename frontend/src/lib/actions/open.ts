// Loading a conversation's history into the live store when a view shows it.
import { app, errorText, isDevMode, DEV_MODE_SHORT } from '../bridge';
import { ensureState, entryOf, reconcileInFlight, setHistory, setStored } from '../liveStore';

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
  // The local memory answers first: its copy shows until the service's history wins.
  const stored = showStored(convId, current);
  try {
    const history = await app.OpenConversation(convId);
    if (!current()) return null;
    const entry = entryOf(convId);
    // Rows already on screen stay; a later history only corrects what is in flight.
    if (!entry?.loaded || entry.messages.length === 0) setHistory(convId, history);
    else reconcileInFlight(convId, history);
    return '';
  } catch (err) {
    await stored;
    if (!current()) return null;
    return isDevMode() ? DEV_MODE_SHORT : errorText(err);
  }
}

/** Files what the local memory holds of `convId`; a memory that is off or fails holds nothing. */
async function showStored(convId: string, current: () => boolean): Promise<void> {
  if (isDevMode()) return;
  try {
    const stored = await app.OpenStoredConversation(convId);
    if (current()) setStored(convId, stored);
  } catch {
    // Nothing stored to show: the service's answer decides alone.
  }
}

/** The pane shows the local memory's copy without the service's history. */
export function showsStoredCopy(convId: string): boolean {
  const e = entryOf(convId);
  return !!e && !e.loaded && e.stored.length > 0;
}
