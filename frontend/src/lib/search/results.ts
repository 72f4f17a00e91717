// What a search across the local memory answers, and its shapes for the view.

/** Where a match was kept. */
export type HitKind = 'question' | 'answer' | 'tool' | 'name';

/** One match: `snippet` is plain text; `marks` the matched words in it, [start, end). */
export interface SearchHit {
  conversation_id: string;
  name: string;
  turn_id: string;
  kind: HitKind;
  at: string;
  snippet: string;
  marks: [number, number][];
}

export interface SearchResults {
  hits: SearchHit[];
  /** The index was unreadable and is being made again from the stored turns. */
  rebuilding: boolean;
}

/** How much of the conversation list the search covers, and the next to fetch. */
export interface SearchCoverage {
  total: number;
  indexed: number;
  pending: string[];
}

/** The hits of one conversation, in the order the answer gave them. */
export interface HitGroup {
  conversationID: string;
  name: string;
  hits: SearchHit[];
}

/** Consecutive hits of one conversation make a group (the answer keeps them together). */
export function groupHits(hits: readonly SearchHit[]): HitGroup[] {
  const groups: HitGroup[] = [];
  for (const h of hits) {
    const last = groups[groups.length - 1];
    if (last && last.conversationID === h.conversation_id) last.hits.push(h);
    else groups.push({ conversationID: h.conversation_id, name: h.name, hits: [h] });
  }
  return groups;
}

/** A snippet cut at its marks: text parts, the marked ones flagged. Marks out of
 *  range or overlapping are clipped, so a bad answer never loses text. */
export function snippetParts(snippet: string, marks: readonly [number, number][]): { text: string; mark: boolean }[] {
  const parts: { text: string; mark: boolean }[] = [];
  let at = 0;
  for (const [s, e] of [...marks].sort((a, b) => a[0] - b[0])) {
    const start = Math.max(at, Math.min(s, snippet.length));
    const end = Math.max(start, Math.min(e, snippet.length));
    if (start > at) parts.push({ text: snippet.slice(at, start), mark: false });
    if (end > start) parts.push({ text: snippet.slice(start, end), mark: true });
    at = end;
  }
  if (at < snippet.length) parts.push({ text: snippet.slice(at), mark: false });
  return parts;
}
