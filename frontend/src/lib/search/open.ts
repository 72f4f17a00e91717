// Opening a search result: the conversation goes where a quick pick goes (or to the pane
// named), and its pane's find bar takes the matched words, landing on the result's turn.
import { tick } from 'svelte';
import { get } from 'svelte/store';
import { panes, setFocusedSlot, type Slot } from '../paneStore';
import { placeConversation, showConversation, slotsByConversation } from '../place';
import type { SearchHit } from './results';

/** What a pane's view offers a search result. */
export interface FindTarget {
  openFindAt(text: string, turnID: string): Promise<void>;
}

/** The words of `hit` to find in its pane: its first marked words as the snippet shows
 *  them; none for a name or a tool step, which the pane's find does not search. */
export function findText(hit: SearchHit): string {
  if (hit.kind !== 'question' && hit.kind !== 'answer') return '';
  const first = [...(hit.marks ?? [])].sort((a, b) => a[0] - b[0])[0];
  return first ? hit.snippet.slice(first[0], first[1]).trim() : '';
}

/** Frames a new pane is given to show its view before the find is left out. */
const VIEW_WAIT_TICKS = 20;

export async function openHit(
  hit: SearchHit,
  slot: Slot | undefined,
  viewFor: (conversationID: string) => FindTarget | undefined,
): Promise<void> {
  const id = hit.conversation_id;
  if (!id) return;
  if (slot === undefined) {
    showConversation(id);
  } else {
    placeConversation(id, slot);
    setFocusedSlot(slot);
  }
  const text = findText(hit);
  if (!text) return;
  for (let i = 0; i < VIEW_WAIT_TICKS; i += 1) {
    await tick();
    const view = slotsByConversation(get(panes)).has(id) ? viewFor(id) : undefined;
    if (view) {
      await view.openFindAt(text, hit.turn_id);
      return;
    }
    await new Promise((r) => setTimeout(r, 16));
  }
}
