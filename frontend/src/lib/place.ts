// Placing a conversation from a quick pick (the drawer's filter, the palette): into the
// pane named, else the focused pane, else the first free one. Whatever sat there leaves the
// stage, as when the drawer's pane selector is used.
import { get } from 'svelte/store';
import { ensureState } from './liveStore';
import { SLOTS, assignConversation, focusedSlot, panes, setFocusedSlot, type Slot } from './paneStore';

/** The pane a quick pick goes to when none is named. */
export function defaultSlot(): Slot {
  const p = get(panes);
  return get(focusedSlot) ?? SLOTS.find((s) => p[s] === null) ?? 1;
}

/** Shows conversation `id` in `slot`, or in the default pane. */
export function placeConversation(id: string, slot: Slot = defaultSlot()): void {
  if (!id) return;
  // The view finds its live entry from the start.
  ensureState(id);
  assignConversation(id, slot);
}

/** Brings conversation `id` into view, focused: the pane that shows it, else placed as
 *  a quick pick places it. */
export function showConversation(id: string): void {
  if (!id) return;
  const shown = slotsByConversation(get(panes)).get(id);
  const slot = shown ?? defaultSlot();
  if (shown === undefined) placeConversation(id, slot);
  setFocusedSlot(slot);
}

/** Which slot shows each conversation. */
export function slotsByConversation(p: Readonly<Record<Slot, { id: string } | null>>): Map<string, Slot> {
  const out = new Map<string, Slot>();
  for (const s of SLOTS) if (p[s]) out.set(p[s]!.id, s);
  return out;
}
