// A reopened answer looks as it did live: history turns carry their rich answer's blocks,
// and the page shows, finds, reads and exports them as it does a live answer.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import MessageList from '../src/components/MessageList.svelte';
import { conversationMarkdown } from '../src/lib/exportConversation';
import { entryOf, handleAttention, setHistory } from '../src/lib/liveStore';
import { loadMarkdown } from '../src/lib/markdown';
import type { Block } from '../src/lib/types';

beforeAll(() => loadMarkdown());
afterEach(() => cleanup());

let n = 0;

/** The answer's markup as the list shows it, with the page-unique code nonces evened out. */
function shownAnswer(conv: string): string {
  const { container, unmount } = render(MessageList, { messages: entryOf(conv)!.messages });
  const html = container.querySelector('[data-testid="answer"]')?.innerHTML ?? '';
  unmount();
  return html.replace(/code-[\w-]+/g, 'code-id');
}

const code: Block = { type: 'code', language: 'go', lines: ['x := 1', 'fmt.Println(x)'] };

// plain is what the service's history gives as `answer` (the blocks flattened).
const cases: [string, Block[], string, (el: HTMLElement) => void][] = [
  ['code with its language', [{ type: 'paragraph', content: 'Run:' }, code], 'Run:\nx := 1\nfmt.Println(x)', (el) => {
    expect(el.querySelector('pre code')?.textContent).toBe('x := 1\nfmt.Println(x)');
    expect(el.querySelector('pre code')?.className).toContain('go');
    expect(el.querySelector('button')?.textContent).toContain('Copy');
  }],
  ['a list whose item holds a nested list', [{ type: 'list', items: [[{ type: 'paragraph', content: 'a' }, { type: 'list', items: [[{ type: 'paragraph', content: 'b' }]] }], [{ type: 'paragraph', content: 'c' }]] }],
    '- a\n- c', (el) => expect([...el.querySelectorAll('li')].map((li) => li.textContent?.trim())).toEqual(['a', 'c'])],
  ['a table', [{ type: 'table', headers: ['k', 'v'], rows: [['1', '2']] }], 'k\tv\n1\t2', (el) => {
    expect([...el.querySelectorAll('th')].map((c) => c.textContent)).toEqual(['k', 'v']);
    expect([...el.querySelectorAll('td')].map((c) => c.textContent)).toEqual(['1', '2']);
  }],
  ['a heading and a note', [{ type: 'heading', level: 2, content: 'Plan' }, { type: 'note', note_kind: 'warning', content: 'Careful' }],
    'Plan\nCareful', (el) => expect(el.textContent).toContain('Careful')],
];

describe('a history answer from its blocks', () => {
  it.each(cases)('shows %s as the live answer shows it', (_name, blocks, plain, check) => {
    n += 1;
    const live = `live${n}`;
    const history = `history${n}`;
    handleAttention({ event_type: 'attention.done', conversation_id: live, payload: { turn_id: 't1', answer: { blocks, source: 'agent' } } });
    setHistory(history, { turns: [{ turn_id: 't1', turn_number: 1, question: '', answer: plain, blocks, created_at: '' }] });
    expect(entryOf(history)!.messages[0].answer).toBe(entryOf(live)!.messages[0].answer);
    const shown = shownAnswer(history);
    expect(shown).toBe(shownAnswer(live));
    const el = document.createElement('div');
    el.innerHTML = shown;
    check(el);
  });

  it('keeps the plain text of a turn whose blocks are empty or absent', () => {
    n += 1;
    const id = `history${n}`;
    setHistory(id, { turns: [
      { turn_id: 't1', question: 'a', short_summary: 'only a summary', blocks: [] },
      { turn_id: 't2', question: 'b', answer: 'plain text' },
      { turn_id: 't3', question: 'c', answer: 'blank blocks', blocks: [{ type: 'paragraph', content: '' }] },
    ] });
    expect(entryOf(id)!.messages.map((r) => r.answer)).toEqual([undefined, 'plain text', 'blank blocks']);
  });

  it('exports a history answer with its fence and language', () => {
    n += 1;
    const id = `history${n}`;
    setHistory(id, { turns: [{ turn_id: 't1', question: 'q', answer: 'x := 1\nfmt.Println(x)', blocks: [code] }] });
    expect(conversationMarkdown('T', entryOf(id)!)).toContain('```go\nx := 1\nfmt.Println(x)\n```');
  });
});
