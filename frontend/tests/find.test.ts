import { beforeAll, describe, expect, test } from 'vitest';
import { fold, occurrences, unfoldSpans } from '../src/lib/find/fold';
import { findMatches, textOf } from '../src/lib/find/search';
import { loadMarkdown } from '../src/lib/markdown';
import type { MessageRow } from '../src/lib/liveStore';

beforeAll(() => loadMarkdown());

/** What `query` finds in `text`, as the characters shown. */
function found(text: string, query: string): string[] {
  const spans = occurrences(fold(text), fold(query));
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
