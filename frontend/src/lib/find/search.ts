// Find in a conversation: the questions and the answers as the user reads them (the text
// of the rendered answer, not its Markdown), every row the conversation holds, also those
// the list keeps behind "Show earlier messages".
import type { MessageRow } from '../liveStore';
import { renderMarkdown } from '../markdown';
import { fold, occurrences } from './fold';

export type Part = 'question' | 'answer';

/** One match: the row's index in the conversation, the part, and where it lies in that
 *  part's text (`textOf`), in UTF-16 offsets of the folded form. */
export interface FindMatch {
  row: number;
  part: Part;
  /** Which occurrence in this part, counted from 0. */
  nth: number;
  start: number;
  end: number;
}

/** Answers' texts kept; enough for four panes of long histories. */
const MEMO_LIMIT = 8000;
const memo = new Map<string, { text: string; folded: string }>();

function remember(key: string, text: string): { text: string; folded: string } {
  let hit = memo.get(key);
  if (hit) return hit;
  hit = { text, folded: fold(text) };
  memo.set(key, hit);
  if (memo.size > MEMO_LIMIT) memo.delete(memo.keys().next().value as string);
  return hit;
}

/** The text nodes of a rendered answer in document order, without the Copy buttons the
 *  page adds to code blocks. Range building walks the same nodes. */
export function textNodes(root: Node): Text[] {
  const out: Text[] = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode: (n) => (n.parentElement?.closest('button') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n as Text);
  return out;
}

let scratch: HTMLTemplateElement | null = null;

/** The text an answer shows: its rendered HTML's text once the renderer is in, its plain
 *  text before. The HTML is the sanitised answer, parsed into an inert template: nothing
 *  in it loads or runs, and it reaches the page only as text. */
function answerText(markdown: string): { text: string; folded: string } {
  const html = renderMarkdown(markdown);
  if (html === null) return remember(`plain:${markdown}`, markdown);
  return remember(`html:${markdown}`, (() => {
    scratch ??= document.createElement('template');
    scratch.innerHTML = html;
    const text = textNodes(scratch.content).map((t) => t.data).join('');
    scratch.innerHTML = '';
    return text;
  })());
}

function questionText(question: string): { text: string; folded: string } {
  return remember(`q:${question}`, question);
}

/** The text of one part of a row, as find reads it. */
export function textOf(m: MessageRow, part: Part): { text: string; folded: string } | null {
  if (part === 'question') return m.question ? questionText(m.question) : null;
  return m.answer ? answerText(m.answer) : null;
}

/** The query as find compares it; empty when it has nothing but blanks. */
export function foldQuery(query: string): string {
  const q = fold(query);
  return q.trim() === '' ? '' : q;
}

const PARTS: readonly Part[] = ['question', 'answer'];

/** Every match of `query` in the rows, in reading order. */
export function findMatches(rows: readonly MessageRow[], query: string): FindMatch[] {
  const needle = foldQuery(query);
  const out: FindMatch[] = [];
  if (!needle) return out;
  rows.forEach((m, row) => {
    for (const part of PARTS) {
      const t = textOf(m, part);
      if (!t) continue;
      occurrences(t.folded, needle).forEach(([start, end], nth) => out.push({ row, part, nth, start, end }));
    }
  });
  return out;
}

/** Where `match` stands in `next`: the same occurrence in the same part of the same row,
 *  found by the row's key, or -1. Rows keep their keys as answers arrive. */
export function carryOver(match: FindMatch, before: readonly MessageRow[], after: readonly MessageRow[], next: readonly FindMatch[]): number {
  const key = rowKey(before[match.row]);
  if (!key) return -1;
  const row = after.findIndex((m) => rowKey(m) === key);
  return next.findIndex((n) => n.row === row && n.part === match.part && n.nth === match.nth);
}

function rowKey(m: MessageRow | undefined): string {
  return m?.turn_id || m?.id || '';
}
