import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

type Store = typeof import('../src/lib/paneStore');
let P: Store;

beforeEach(async () => {
  vi.resetModules();
  P = await import('../src/lib/paneStore');
});

const ids = () => P.SLOTS.map((s) => get(P.panes)[s]?.id ?? null);
const focus = () => get(P.focusedSlot);
/** Occupies the given slots with conversations named after them, then sets the focus. */
function fill(slots: number[], focused: number | null = null) {
  for (const s of slots) P.assignConversation(`c${s}`, s);
  P.setFocusedSlot(focused);
  if (focused !== null) expect(focus()).toBe(focused);
}

describe('assigning', () => {
  it('focuses the first placed conversation and keeps an id in one slot', () => {
    P.assignConversation('a', 2);
    expect(ids()).toEqual([null, 'a', null, null]);
    expect(focus()).toBe(2);
    expect(get(P.focusedConversationId)).toBe('a');
    expect(get(P.panes)[2]).toEqual({ kind: 'conversation', id: 'a' });
  });

  it('moves the focus along with a conversation leaving the focused slot', () => {
    fill([1, 2], 1);
    P.assignConversation('c1', 3);
    expect(ids()).toEqual([null, 'c2', 'c1', null]);
    expect(focus()).toBe(3);
  });

  it('displaces the occupant of the focused slot and keeps the focus there', () => {
    fill([1, 2], 2);
    P.assignConversation('b', 2);
    expect(ids()).toEqual(['c1', 'b', null, null]);
    expect(focus()).toBe(2);
  });

  it('keeps the focus when a conversation goes to another slot', () => {
    fill([1], 1);
    P.assignConversation('x', 4);
    expect(focus()).toBe(1);
  });

  it.each([undefined, 0, '', 5, null, 'x', 2.5])('removes the conversation everywhere for slot %o', (slot) => {
    // Two slots stay occupied, so the focus has to pick the lowest, not just any.
    fill([2, 3, 4], 4);
    P.assignConversation('c4', slot);
    expect(ids()).toEqual([null, 'c2', 'c3', null]);
    expect(focus()).toBe(2);
    P.clearConversationFromPanes('c2');
    expect(focus()).toBe(3);
    P.clearConversationFromPanes('c3');
    expect(ids()).toEqual([null, null, null, null]);
    expect(focus()).toBeNull();
  });

  it('ignores an empty id', () => {
    P.assignConversation('', 1);
    expect(ids()).toEqual([null, null, null, null]);
  });
});

describe('focus', () => {
  it.each([3, 5, 0])('setFocusedSlot(%o) on an empty or unknown slot leaves the focus', (slot) => {
    fill([1, 2], 2);
    P.setFocusedSlot(slot);
    expect(focus()).toBe(2);
  });

  it.each([
    // occupied, focused, direction, expected
    [[1, 2, 3], 1, -1, 3],
    [[1, 2, 3], 3, 1, 1],
    [[2, 4], 2, -1, 4],
    [[2, 4], 4, 1, 2],
    [[1, 3, 4], 1, 1, 3],
    [[4], null, 1, 4],
    [[2, 3], null, -1, 3],
    [[2, 3], null, 1, 2],
    [[1, 2], 1, 0, 1],
    [[], null, 1, null],
  ])('cycling %o from %o by %i focuses %o', (occupied, focused, direction, expected) => {
    fill(occupied, focused);
    P.cycleFocus(direction);
    expect(focus()).toBe(expected);
  });
});

describe('layout', () => {
  const cells = (occupied: number[]) => {
    fill(occupied);
    const l = get(P.layout);
    return [P.SLOTS.map((s) => l.cell[s]), [l.showRow1, l.showRow2, l.showCol1, l.showCol2], l.solo, l.occupied];
  };
  it.each([
    [[], ['hidden', 'hidden', 'hidden', 'hidden'], [false, false, false, false], false],
    [[4], ['hidden', 'hidden', 'hidden', 'content'], [false, true, false, true], true],
    [[1, 2], ['content', 'content', 'hidden', 'hidden'], [true, false, true, true], false],
    [[1, 3], ['content', 'hidden', 'content', 'hidden'], [true, true, true, false], false],
    [[1, 4], ['content', 'rail', 'rail', 'content'], [true, true, true, true], false],
    [[1, 2, 3], ['content', 'content', 'content', 'rail'], [true, true, true, true], false],
    [[1, 2, 3, 4], ['content', 'content', 'content', 'content'], [true, true, true, true], false],
  ])('slots %o', (occupied, cell, shown, solo) => {
    expect(cells(occupied)).toEqual([cell, shown, solo, occupied]);
  });
});
