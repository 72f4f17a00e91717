import { beforeAll, describe, expect, test } from 'vitest';
import fc from 'fast-check';
import { fold, unfoldSpans } from '../src/lib/find/fold';
import { FindIndex, findMatches } from '../src/lib/find/index';
import { textOf } from '../src/lib/find/search';
import { loadMarkdown } from '../src/lib/markdown';
import { answerText, renderAnswer } from '../src/lib/markdownRender';
import type { MessageRow } from '../src/lib/liveStore';

beforeAll(() => loadMarkdown());

/** What `query` finds in `text`, as the characters shown. */
function found(text: string, query: string): string[] {
  const spans = findMatches([{ turn_id: 't', question: text }], query).map((m) => [m.start, m.end] as const);
  return unfoldSpans(text, spans).map(([s, e]) => text.slice(s, e));
}

describe('matching rules', () => {
  test.each<[string, string, string, string[]]>([
    ['accents in the text', 'Le résumé du café', 'resume', ['résumé']],
    ['accents in the query', 'the resume', 'résumé', ['resume']],
    ['decomposed accents', 'cafe\u0301 noir', 'café', ['cafe\u0301']],
    ['case', 'Relay RELAY relay', 'rElAy', ['Relay', 'RELAY', 'relay']],
    ['dotted capital I', 'İstanbul', 'istanbul', ['İstanbul']],
    ['emoji', 'ship it 🚀 today 🚀', '🚀', ['🚀', '🚀']],
    ['emoji with a skin tone', 'thanks 👍🏽 all', '👍🏽', ['👍🏽']],
    ['a phrase across a line break', 'the durable\n   consumer name', 'durable consumer', ['durable\n   consumer']],
    ['right-to-left text', 'שלום עולם', 'עולם', ['עולם']],
    ['no overlap', 'aaaa', 'aa', ['aa', 'aa']],
    ['nothing', 'relay', 'bus', []],
  ])('%s', (_what, text, query, want) => {
    expect(found(text, query)).toEqual(want);
  });
});

test('folding touches only what changes and gives what folding the whole text at once gives', () => {
  const whole = (t: string) => t.toLowerCase().normalize('NFD').replace(/\p{M}/gu, '').replace(/\s+/gu, ' ');
  const pieces = fc.constantFrom('a', 'Z', ' ', '  ', '\t', '\n', '\u00a0', 'é', 'e\u0301\u0327', 'İ', 'ẞ', 'ﬁ', 'Ǆ', 'Ω\u0345', '가', 'ᾈ', '🚀', '\u0000');
  fc.assert(fc.property(fc.array(fc.oneof(pieces, fc.string({ unit: 'binary' })), { maxLength: 12 }), (parts) => {
    const text = parts.join('');
    expect(fold(text)).toBe(whole(text));
  }));
});

const rows = (n: number, at: (i: number) => Partial<MessageRow>): MessageRow[] =>
  Array.from({ length: n }, (_, i) => ({ turn_id: `t${i}`, question: `question ${i}`, answer: `answer ${i}`, ...at(i) }));

describe('searching a conversation', () => {
  test('answers are searched as rendered: no Markdown syntax, code blocks included', () => {
    const answer = 'Use **bold** and `code`:\n\n```ts\nconst durable = name;\n```\n\n| a | b |\n|---|---|\n| cell one | two |';
    const messages = rows(1, () => ({ answer }));
    expect(textOf(messages[0], 'answer')?.text).not.toContain('**');
    expect(findMatches(messages, 'bold and code').map((m) => m.part)).toEqual(['answer']);
    expect(findMatches(messages, 'const durable').map((m) => m.part)).toEqual(['answer']);
    expect(findMatches(messages, 'cell one')).toHaveLength(1);
    expect(findMatches(messages, '**bold**')).toHaveLength(0);
  });

  test('every row counts, the earliest of a long history too, in reading order', () => {
    const messages = rows(90, (i) => (i === 3 ? { answer: 'the word zebra, once' } : {}));
    const m = findMatches(messages, 'ZEBRA');
    expect(m).toEqual([{ row: 3, part: 'answer', nth: 0, start: 9, end: 14 }]);
    expect(findMatches(messages, 'question 8').map((x) => x.row)).toEqual([8, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89]);
  });

  test('an answer holding markup is read as its text; nothing of it runs', () => {
    const messages = rows(1, () => ({ answer: 'see <img src=x onerror="window.__pwned=1"> and <b>bold</b>' }));
    expect(findMatches(messages, 'bold')).toHaveLength(1);
    expect(findMatches(messages, 'onerror')).toHaveLength(0);
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  test.each(['', '   ', '\n'])('a blank query %j finds nothing', (q) => {
    expect(findMatches(rows(3, () => ({})), q)).toEqual([]);
  });
});

describe('the index of a pane', () => {
  const where = (index: FindIndex, q: string) => index.search(q).map((m) => `${m.row}:${m.part}`);

  test('reads the latest rows first, a slice at a time, until every row is read', () => {
    const index = new FindIndex();
    index.update(rows(5, (i) => ({ answer: `zebra **${i}**` })), true);
    expect(index.pending).toBe(true);
    index.fill(() => false);
    expect(where(index, 'zebra')).toEqual(['4:answer']);
    index.fill(() => true);
    expect(index.pending).toBe(false);
    expect(where(index, 'zebra')).toEqual(['0:answer', '1:answer', '2:answer', '3:answer', '4:answer']);
  });

  test('a match never spans two texts, and each text counts its own occurrences', () => {
    const messages = rows(2, () => ({ question: 'relay relay', answer: 'relay' }));
    expect(findMatches(messages, 'relay relay').map((m) => `${m.row}:${m.part}`)).toEqual(['0:question', '1:question']);
    expect(findMatches(messages, 'relay').map((m) => `${m.row}:${m.part}:${m.nth}:${m.start}`)).toEqual([
      '0:question:0:0', '0:question:1:6', '0:answer:0:0', '1:question:0:0', '1:question:1:6', '1:answer:0:0',
    ]);
  });

  test.each<[string, (r: MessageRow[]) => MessageRow[], string[]]>([
    ['an answer arrives in a row', (r) => r.map((m, i) => (i === 1 ? { ...m, answer: 'the *zebra*' } : m)), ['0:question', '1:answer']],
    ['a row is added', (r) => [...r, { turn_id: 'new', question: 'zebra again' }], ['0:question', '3:question']],
    ['a row is removed', (r) => r.slice(1), []],
    ['rows are replaced at the same places', (r) => r.map((m) => ({ ...m, question: 'other' })), []],
  ])('follows the rows when %s', (_what, change, want) => {
    const before = rows(3, (i) => (i === 0 ? { question: 'a zebra' } : {}));
    const index = new FindIndex();
    index.update(before, true);
    index.fill(() => true);
    index.update(change(before), true);
    index.fill(() => true);
    expect(where(index, 'zebra')).toEqual(want);
  });
});

/** The text of the answer's sanitised HTML as the browser's parser reads it. */
function parsed(markdown: string): string {
  const t = document.createElement('template');
  t.innerHTML = renderAnswer(markdown);
  return t.content.textContent ?? '';
}

describe('reading an answer without parsing its HTML', () => {
  test.each<[string, string]>([
    ['emphasis and code', 'Use **bold**, _it_, ~~gone~~ and `a < b && c > "d"`'],
    ['headings, rules and quotes', '# Title\n\nText\n\n---\n\n> quoted\n> **twice**\n\n## Sub'],
    ['lists, nested and tasks', '- one\n- two\n  1. inner\n  2. more\n\n- [x] done\n- [ ] open'],
    ['a table', '| a | b |\n|:--|--:|\n| cell one | `two` |\n| 3 & 4 | <5 |'],
    ['fenced and indented code', '```ts\nconst x = a < b ? "y" : \'z\';\n\tif (x) {}\n```\n\n    indented <code>\n'],
    ['code in an unknown language', '```nope\n<tag attr="v">&amp;</tag>\n```'],
    ['links, images and autolinks', '[the docs](https://ex.com/a?b=1&c="2" "a \'title\'") ![alt & "x"](i.png) https://ex.com/x>y <a@b.io>'],
    ['escapes and odd quotes', '\\*not em\\* \\<tag\\> 5 > 3 \' " &'],
    ['hard breaks and blank runs', 'line one  \nline two\\\nthree\n\n\n\nfour   spaced'],
    ['emoji, accents and right-to-left', 'Résumé 🚀 👍🏽 שלום\r\nnext'],
  ])('%s: the same text as the parsed HTML', (_what, markdown) => {
    const text = answerText(markdown);
    expect(text).not.toBeNull();
    expect(text).toBe(parsed(markdown));
  });

  test.each<[string, string]>([
    ['raw HTML, which the sanitiser changes', 'a <b>bold</b> <script>x()</script> <img src=x onerror="y()"> end'],
    ['a block of raw HTML', '<div>\n<style>p{}</style>\nkept\n</div>'],
    ['a named character reference', 'caf&eacute; &copy; &#8364; &#x41;'],
    ['a NUL', 'a\0b'],
  ])('%s is left to the parser', (_what, markdown) => {
    expect(answerText(markdown)).toBeNull();
    expect(textOf({ turn_id: 't', answer: markdown }, 'answer')?.text).toBe(parsed(markdown));
  });
});
