// Puts the page's module-wide stores back to empty between tests.
import { get } from 'svelte/store';
import { convState, removeConversation, setConversations, setOriginID } from '../../src/lib/liveStore';
import { SLOTS, clearConversationFromPanes, panes } from '../../src/lib/paneStore';
import { resetSavedState } from '../../src/lib/savedState';

export function resetStores(): void {
  const p = get(panes);
  for (const s of SLOTS) if (p[s]) clearConversationFromPanes(p[s]!.id);
  for (const id of [...get(convState).keys()]) removeConversation(id);
  setConversations([]);
  setOriginID('');
  resetSavedState();
}
