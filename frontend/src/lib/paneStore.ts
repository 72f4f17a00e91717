// Which conversation sits in which of the four slots, and which slot has the focus.
// Slots 1 and 2 form the top row, 3 and 4 the bottom; odd slots the left column.
// Invariants: an id occupies at most one slot; after any operation the focused slot is
// null or occupied.
import { derived, writable, type Readable } from 'svelte/store';

export type Slot = 1 | 2 | 3 | 4;
export const SLOTS: readonly Slot[] = [1, 2, 3, 4];

export interface Occupant {
  kind: 'conversation';
  id: string;
}

export type Panes = Readonly<Record<Slot, Occupant | null>>;
export type Cell = 'content' | 'rail' | 'hidden';

export interface Layout {
  occupied: Slot[];
  solo: boolean;
  showRow1: boolean;
  showRow2: boolean;
  showCol1: boolean;
  showCol2: boolean;
  cell: Record<Slot, Cell>;
}

const panesStore = writable<Panes>({ 1: null, 2: null, 3: null, 4: null });
const focusStore = writable<Slot | null>(null);
let current: Panes = { 1: null, 2: null, 3: null, 4: null };
let focus: Slot | null = null;
panesStore.subscribe((p) => (current = p));
focusStore.subscribe((f) => (focus = f));

export const panes: Readable<Panes> = { subscribe: panesStore.subscribe };
export const focusedSlot: Readable<Slot | null> = { subscribe: focusStore.subscribe };

export function isSlot(v: unknown): v is Slot {
  return v === 1 || v === 2 || v === 3 || v === 4;
}

function occupiedSlots(p: Panes): Slot[] {
  return SLOTS.filter((s) => p[s] !== null);
}

function setFocus(slot: Slot | null): void {
  if (slot !== focus) focusStore.set(slot);
}

/** Keeps an occupied focus; else focuses the lowest occupied slot, or nothing. */
function reconcileFocus(): void {
  if (focus !== null && current[focus] !== null) return;
  setFocus(occupiedSlots(current)[0] ?? null);
}

function without(p: Panes, id: string): Record<Slot, Occupant | null> {
  const next = { ...p };
  for (const s of SLOTS) if (next[s]?.id === id) next[s] = null;
  return next;
}

/** Places a conversation in a slot (displacing its occupant), or removes it from every slot. */
export function assignConversation(conversationID: unknown, slot?: unknown): void {
  const id = conversationID == null ? '' : String(conversationID);
  if (!id) return;
  const target = typeof slot === 'string' && slot !== '' ? Number(slot) : slot;
  if (!isSlot(target)) {
    if (SLOTS.some((s) => current[s]?.id === id)) panesStore.set(without(current, id));
    reconcileFocus();
    return;
  }
  const before = focus;
  const next = without(current, id);
  next[target] = { kind: 'conversation', id };
  panesStore.set(next);
  if (before === null || next[before] === null) setFocus(target);
}

export function clearConversationFromPanes(conversationID: unknown): void {
  assignConversation(conversationID);
}

/** Focuses an occupied slot; null clears; an empty or unknown slot is ignored. */
export function setFocusedSlot(slot: Slot | null | number): void {
  if (slot === null) {
    setFocus(null);
    return;
  }
  if (isSlot(slot) && current[slot] !== null) setFocus(slot);
}

/** Moves the focus to the previous (negative) or next (positive) occupied slot, wrapping. */
export function cycleFocus(direction: number): void {
  if (!(direction < 0 || direction > 0)) return;
  const step = direction < 0 ? -1 : 1;
  const occupied = occupiedSlots(current);
  if (occupied.length === 0) return;
  if (occupied.length === 1) {
    setFocus(occupied[0]);
    return;
  }
  const at = focus === null ? -1 : occupied.indexOf(focus);
  if (at < 0) {
    setFocus(step < 0 ? occupied[occupied.length - 1] : occupied[0]);
    return;
  }
  setFocus(occupied[(at + step + occupied.length) % occupied.length]);
}

const rowOf = (s: Slot) => (s <= 2 ? 1 : 2);
const colOf = (s: Slot) => (s % 2 === 1 ? 1 : 2);

export function computeLayout(p: Panes): Layout {
  const occupied = occupiedSlots(p);
  const rowShown = (r: number) => occupied.some((s) => rowOf(s) === r);
  const colShown = (c: number) => occupied.some((s) => colOf(s) === c);
  const cell = {} as Record<Slot, Cell>;
  for (const s of SLOTS) {
    if (occupied.length === 1) cell[s] = p[s] !== null ? 'content' : 'hidden';
    else if (rowShown(rowOf(s)) && colShown(colOf(s))) cell[s] = p[s] !== null ? 'content' : 'rail';
    else cell[s] = 'hidden';
  }
  return {
    occupied,
    solo: occupied.length === 1,
    showRow1: rowShown(1),
    showRow2: rowShown(2),
    showCol1: colShown(1),
    showCol2: colShown(2),
    cell,
  };
}

export const layout: Readable<Layout> = derived(panesStore, computeLayout);

export const focusedConversationId: Readable<string | null> = derived(
  [panesStore, focusStore],
  ([p, f]) => (f === null ? null : (p[f]?.id ?? null)),
);
