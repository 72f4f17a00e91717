// Marks for find matches, drawn with the CSS Custom Highlight API: ranges over the text the
// rows already show, so an answer's markup (a code block included) is never touched and
// nothing is ever inserted into it. Each pane's find bar owns its ranges; the document's two
// highlights ("find-match" and "find-current", styled in app.css) show their union.
import { unfoldSpans } from './fold';
import { textNodes, type FindMatch } from './search';

interface Owned {
  all: Range[];
  current: Range | null;
}

const owners = new Map<object, Owned>();

type HighlightRegistry = { set(name: string, h: unknown): void; delete(name: string): void };
type HighlightCtor = new (...ranges: Range[]) => unknown;

function registry(): { highlights: HighlightRegistry; Highlight: HighlightCtor } | null {
  const css = (globalThis as { CSS?: { highlights?: HighlightRegistry } }).CSS;
  const Highlight = (globalThis as { Highlight?: HighlightCtor }).Highlight;
  return css?.highlights && Highlight ? { highlights: css.highlights, Highlight } : null;
}

function publish(): void {
  const r = registry();
  if (!r) return;
  const all: Range[] = [];
  const current: Range[] = [];
  for (const o of owners.values()) {
    all.push(...o.all);
    if (o.current) current.push(o.current);
  }
  if (all.length) r.highlights.set('find-match', new r.Highlight(...all));
  else r.highlights.delete('find-match');
  if (current.length) r.highlights.set('find-current', new r.Highlight(...current));
  else r.highlights.delete('find-current');
}

/** Shows `owner`'s marks (replacing its previous ones); `current` is one of `all`. */
export function showMarks(owner: object, all: Range[], current: Range | null): void {
  owners.set(owner, { all, current });
  publish();
}

/** Clears `owner`'s marks. */
export function clearMarks(owner: object): void {
  if (owners.delete(owner)) publish();
}

/** The ranges of `matches` (all in one part of one row, in order) over the text nodes of
 *  `element`, which shows that part. Offsets are in the part's folded text, mapped back
 *  to the characters shown. */
export function rangesIn(element: Element, text: string, matches: readonly FindMatch[]): Range[] {
  const spans = unfoldSpans(text, matches.map((m) => [m.start, m.end] as const));
  const nodes = textNodes(element);
  const out: Range[] = [];
  let node = 0;
  let base = 0; // offset of nodes[node] in the part's text
  const locate = (offset: number, end: boolean): [Text, number] | null => {
    // An end offset belongs to the node it closes; a start offset to the node it opens.
    while (node < nodes.length && (end ? base + nodes[node].data.length < offset : base + nodes[node].data.length <= offset)) {
      base += nodes[node].data.length;
      node += 1;
    }
    return node < nodes.length ? [nodes[node], offset - base] : null;
  };
  for (const [s, e] of spans) {
    const from = locate(s, false);
    const to = locate(e, true);
    if (!from || !to) break;
    const range = document.createRange();
    range.setStart(from[0], from[1]);
    range.setEnd(to[0], to[1]);
    out.push(range);
  }
  return out;
}
