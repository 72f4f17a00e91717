// Where files dropped on the window go: the pane under the pointer. While a drag the
// window accepts is over the page, that pane (or the whole page, outside the panes)
// shows it takes the drop.
import { onDragOver } from './bridge';
import { isSlot, setFocusedSlot, type Slot } from './paneStore';

const MARK = 'data-drop-target';

/** The pane slot at a point of the page (CSS pixels), or null outside the panes. */
export function paneSlotAt(x: number, y: number): Slot | null {
  const el = document.elementFromPoint?.(x, y)?.closest('[data-slot]');
  const slot = Number(el?.getAttribute('data-slot'));
  return isSlot(slot) ? slot : null;
}

/** Focuses the pane at a point and names it; outside the panes the focus stays where it
 *  is and the answer is null. */
export function focusPaneAt(x: number, y: number): Slot | null {
  const slot = paneSlotAt(x, y);
  if (slot !== null) setFocusedSlot(slot);
  return slot;
}

function mark(at: { x: number; y: number } | null): void {
  for (const el of document.querySelectorAll(`[${MARK}]`)) el.removeAttribute(MARK);
  if (!at) return;
  const pane = document.elementFromPoint?.(at.x, at.y)?.closest('[data-slot]');
  (pane ?? document.body).setAttribute(MARK, '');
}

/** Follows drags over the window for as long as the page lives. */
export function installDropTarget(): () => void {
  return onDragOver(mark);
}
