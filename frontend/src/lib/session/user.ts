// Everything the page holds of the signed-in user, dropped in one place when another
// user signs in. A feature that keeps its own per-user state (a local copy, a cache)
// registers a hook here.
import { get } from 'svelte/store';
import { convState, conversations, removeConversation, setConversations } from '../liveStore';
import { SLOTS, assignConversation, panes } from '../paneStore';

const hooks = new Set<() => void>();

/** Runs `hook` whenever the previous user's state is dropped. Returns the function that
 *  removes it. */
export function onUserChange(hook: () => void): () => void {
  hooks.add(hook);
  return () => hooks.delete(hook);
}

/** Empties the panes, the live entries and the conversation list, then the hooks. */
export function dropUserState(): void {
  const ids = new Set([...get(conversations).map((c) => c.id), ...get(convState).keys()]);
  const held = get(panes);
  for (const slot of SLOTS) {
    const occupant = held[slot];
    if (occupant) ids.add(occupant.id);
  }
  for (const id of ids) {
    assignConversation(id);
    removeConversation(id);
  }
  setConversations([]);
  for (const hook of hooks) hook();
}
