// Find in a conversation: the questions and the answers as the user reads them (the text
// of the rendered answer, not its Markdown), every row the conversation holds, also those
// the list keeps behind "Show earlier messages".
import type { MessageRow } from '../liveStore';
import { renderMarkdown, renderedText, rendererLoaded } from '../markdown';
import { fold } from './fold';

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

export interface PartText {
  text: string;
  folded: string;
}

/** Texts kept per kind, by the row's own string; enough for four panes of long histories. */
const MEMO_LIMIT = 8000;
const questions = new Map<string, PartText>();
const plainAnswers = new Map<string, PartText>();
const renderedAnswers = new Map<string, PartText>();

function remember(memo: Map<string, PartText>, key: string, read: () => string): PartText {
  let hit = memo.get(key);
  if (hit) return hit;
  const text = read();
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

/** The text of an answer's sanitised HTML, parsed into an inert template: nothing in it
 *  loads or runs, and it reaches the page only as text. */
function parsedText(html: string): string {
  scratch ??= document.createElement('template');
  scratch.innerHTML = html;
  const text = textNodes(scratch.content).map((t) => t.data).join('');
  scratch.innerHTML = '';
  return text;
}

/** The text an answer shows: its rendered text once the renderer is in, its plain text
 *  before. */
function answerText(markdown: string): PartText {
  if (!rendererLoaded()) return remember(plainAnswers, markdown, () => markdown);
  return remember(renderedAnswers, markdown, () => renderedText(markdown) ?? parsedText(renderMarkdown(markdown) ?? ''));
}

/** The text of one part of a row, as find reads it. */
export function textOf(m: MessageRow, part: Part): PartText | null {
  if (part === 'question') return m.question ? remember(questions, m.question, () => m.question as string) : null;
  return m.answer ? answerText(m.answer) : null;
}

/** Whether reading `part` of `m` costs no more than a lookup. */
export function known(m: MessageRow, part: Part): boolean {
  if (part === 'question' || !m.answer) return true;
  return (!rendererLoaded() ? plainAnswers : renderedAnswers).has(m.answer);
}

/** The query as find compares it; empty when it has nothing but blanks. */
export function foldQuery(query: string): string {
  const q = fold(query);
  return q.trim() === '' ? '' : q;
}

export const PARTS: readonly Part[] = ['question', 'answer'];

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
