// File mentions in the message box: "@path" completes against the conversation's workspace
// listing, "@@" opens a browsing picker. Plain functions over the text and the listing, so
// the input component only keeps state and draws.

/** One entry of a workspace listing. */
export interface ListingRow {
  /** Relative to the conversation's file root; a directory's ends in "/". */
  path: string;
  /** The last component of the path, without the trailing "/". */
  name: string;
  /** As the listing gave it, possibly empty. */
  size: string;
  dir: boolean;
}

/** The mention under the caret: where it starts and how its text splits. */
export interface Mention {
  /** Index of the first "@". */
  anchor: number;
  /** Index just past the token (the next whitespace, or the end of the text). */
  end: number;
  /** Began with "@@": browse in the picker instead of completing. */
  doubled: boolean;
  /** Up to and including the last "/" after the "@"s; empty at the root. */
  dir: string;
  /** What follows the directory. */
  filter: string;
}

/** The completion list shows at most this many entries; the picker shows all. */
export const COMPLETION_LIMIT = 30;

const MENTION_CHAR = /[A-Za-z0-9_\-./@]/;

export function isMentionChar(c: string): boolean {
  return c.length === 1 && MENTION_CHAR.test(c);
}

/** The "@" that starts the mention ending at the caret, or -1. An "@" inside a word (an
 *  e-mail address) counts: only a character outside the mention set ends the search. */
export function findAnchor(text: string, caret: number): number {
  if (caret <= 0 || caret > text.length || !isMentionChar(text[caret - 1])) return -1;
  for (let i = caret - 1; i >= 0; i--) {
    const c = text[i];
    if (c === '@') return i > 0 && text[i - 1] === '@' ? i - 1 : i;
    if (!isMentionChar(c)) return -1;
  }
  return -1;
}

function tokenEnd(text: string, anchor: number): number {
  const rest = text.slice(anchor).search(/\s/);
  return rest < 0 ? text.length : anchor + rest;
}

/** The mention at the caret, or null when the caret is not in one. */
export function mentionAt(text: string, caret: number): Mention | null {
  const anchor = findAnchor(text, caret);
  if (anchor < 0) return null;
  const end = tokenEnd(text, anchor);
  const token = text.slice(anchor, end);
  const doubled = token.startsWith('@@');
  const body = token.slice(doubled ? 2 : 1);
  const cut = body.lastIndexOf('/') + 1;
  return { anchor, end, doubled, dir: body.slice(0, cut), filter: body.slice(cut) };
}

/** Reads `ListConversationFiles`' text: one "path<TAB>size" per line; blank lines are
 *  skipped, and a line without a tab is a path with no size. */
export function parseListing(listing: string): ListingRow[] {
  const rows: ListingRow[] = [];
  for (const line of listing.split('\n')) {
    if (!line.trim()) continue;
    const tab = line.indexOf('\t');
    const path = (tab < 0 ? line : line.slice(0, tab)).replace(/\r$/, '');
    const size = tab < 0 ? '' : line.slice(tab + 1).trim();
    const dir = path.endsWith('/');
    const bare = dir ? path.slice(0, -1) : path;
    rows.push({ path, name: bare.slice(bare.lastIndexOf('/') + 1), size, dir });
  }
  return rows;
}

function startingWith(rows: readonly ListingRow[], prefix: string, limit: number): ListingRow[] {
  const p = prefix.toLowerCase();
  const out: ListingRow[] = [];
  for (const row of rows) {
    if (out.length >= limit) break;
    if (row.path.toLowerCase().startsWith(p)) out.push(row);
  }
  return out;
}

/** The completion list's entries: paths beginning with directory + filter, any case. */
export function completionEntries(rows: readonly ListingRow[], dir: string, filter: string): ListingRow[] {
  return startingWith(rows, dir + filter, COMPLETION_LIMIT);
}

/** The picker's entries: every path in the directory, any case. */
export function pickerEntries(rows: readonly ListingRow[], dir: string): ListingRow[] {
  return startingWith(rows, dir, Infinity);
}

/** Replaces the mention's token by "@" and the entry's path; the caret goes after it. */
export function insertMention(text: string, mention: Pick<Mention, 'anchor'>, path: string): { text: string; caret: number } {
  const end = tokenEnd(text, mention.anchor);
  const inserted = `@${path}`;
  return { text: text.slice(0, mention.anchor) + inserted + text.slice(end), caret: mention.anchor + inserted.length };
}

/** Moves a highlight by `delta`, wrapping at both ends; with no entries it stays on the first. */
export function wrapIndex(index: number, delta: number, count: number): number {
  if (count <= 0) return 0;
  return (((index + delta) % count) + count) % count;
}
