// The drawer's rows: the conversations in the order the list shows them, as the flat list
// the drawer windows. A pure function of the store's list, so that grouping or ordering
// (a group at the top, say) is decided here and the windowed list only draws what it gets.
import type { ConversationRow } from '../liveStore';
import { waitingFirst } from '../waiting/waiting';

export interface DrawerRow {
  conv: ConversationRow;
  /** The conversation id, or empty for a row the service sent without one. */
  id: string;
  /** Unique in the list: the id, or the position of a row without one. */
  key: string;
  /** The name, or "New conversation" when it has none. */
  name: string;
  /** The name as drawn and spoken: at most LABEL_LENGTH characters of it, since a row
   *  shows far fewer and a name of any length must not cost its length in layout. */
  label: string;
  /** The heading drawn above this row: the first row of each group while any wait. */
  heading?: string;
}

export const LABEL_LENGTH = 300;

function cut(text: string): string {
  if (text.length <= LABEL_LENGTH) return text;
  let end = LABEL_LENGTH;
  // Never half a surrogate pair.
  if (/[\ud800-\udbff]/.test(text[end - 1])) end -= 1;
  return text.slice(0, end) + '…';
}

export function displayName(conv: ConversationRow): string {
  return (typeof conv.name === 'string' && conv.name) || 'New conversation';
}

/** The rows of `conversations` in display order. The store keeps one row per id; a row
 *  without an id is listed (it can be seen, not placed) under a key of its own. */
export function drawerRows(conversations: readonly ConversationRow[]): DrawerRow[] {
  return conversations.map((conv, i) => {
    const id = typeof conv?.id === 'string' ? conv.id : '';
    const name = displayName(conv);
    return { conv, id, key: id ? `c:${id}` : `#${i}`, name, label: cut(name) };
  });
}

/** `rows` with the conversations in `waiting` first, each group's first row carrying its
 *  heading; `rows` itself while nothing waits. */
export function groupedRows(rows: readonly DrawerRow[], waiting: readonly string[]): readonly DrawerRow[] {
  if (waiting.length === 0) return rows;
  return waitingFirst(rows, waiting).map(({ row, heading }) => (heading ? { ...row, heading } : row));
}
