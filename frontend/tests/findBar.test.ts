import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import ConversationView from '../src/components/ConversationView.svelte';
import { addOptimisticQuestion, setConversations, setHistory, setOriginID } from '../src/lib/liveStore';
import { loadMarkdown } from '../src/lib/markdown';
import { installFakeVelk, type FakeVelk } from './support/fakeVelk';

// The web view's highlight registry, as far as the marks use it.
class FakeHighlight {
  ranges: Range[];
  constructor(...ranges: Range[]) {
    this.ranges = ranges;
  }
}
const highlights = new Map<string, FakeHighlight>();
const marked = (name: string) => highlights.get(name)?.ranges.map((r) => r.toString()) ?? [];

let velk: FakeVelk;
let n = 0;
let conv: string;

beforeAll(async () => {
  Object.assign(globalThis, { Highlight: FakeHighlight, CSS: { highlights } });
  await loadMarkdown();
});
beforeEach(() => {
  n += 1;
  conv = `find${n}`;
  highlights.clear();
  setOriginID('here');
  setConversations([]);
});
afterEach(() => {
  cleanup();
  velk?.uninstall();
});

type Turn = { question?: string; answer?: string };

/** A conversation of `turns` in a pane, loaded; resolves with the view's operations. */
async function showConversation(turns: Turn[]) {
  const h = { conversation_id: conv, turns: turns.map((t, i) => ({ turn_id: `${conv}-${i}`, turn_number: i + 1, ...t })) };
  setHistory(conv, h);
  velk = installFakeVelk({ OpenConversation: async () => h as never });
  const r = render(ConversationView, { paneSlot: 1, convId: conv, focused: true, ttsEnabled: false });
  await waitFor(() => expect(screen.queryByText('Loading…')).toBeNull());
  return r.component as unknown as {
    openFind(): Promise<void>;
    findStep(by: 1 | -1): void;
    openFindAt(text: string, turnID: string): Promise<void>;
  };
}

const field = () => screen.getByRole('textbox', { name: 'Find in this conversation' }) as HTMLInputElement;
const count = () => screen.getByTestId('find-count').textContent;

async function search(view: { openFind(): Promise<void> }, query: string): Promise<void> {
  await view.openFind();
  await fireEvent.input(field(), { target: { value: query } });
}

/** Plain filler turns, numbered, around the turns given by index. */
function history(length: number, special: Record<number, Turn>): Turn[] {
  return Array.from({ length }, (_, i) => special[i] ?? { question: `q ${i}`, answer: `a ${i}` });
}

describe('the find bar', () => {
  test('finds a word in an earlier row behind "Show earlier messages", renders it and marks it', async () => {
    const view = await showConversation(history(75, { 2: { question: 'where is the zebra?', answer: 'The **Zébra** is here.' } }));
    expect(document.querySelector('[data-row="2"]')).toBeNull();
    await search(view, 'zebra');
    await waitFor(() => expect(count()).toBe('1 of 2'));
    await waitFor(() => expect(document.querySelector('[data-row="2"][data-part="answer"]')).not.toBeNull());
    await waitFor(() => expect(marked('find-match')).toEqual(['zebra', 'Zébra']));
    expect(marked('find-current')).toEqual(['zebra']);
    // The answer's markup is what the renderer made of it, untouched.
    expect(document.querySelector('[data-row="2"][data-part="answer"] strong')?.outerHTML).toBe('<strong>Zébra</strong>');
  }, 60_000);

  test.each<[string, Turn, string, string[]]>([
    ['a match inside a code block', { answer: 'Run:\n\n```sh\nmake durable-check\n```' }, 'durable', ['durable']],
    ['a phrase across a line break', { question: 'first line\nsecond line' }, 'line second', ['line\nsecond']],
    ['an emoji', { question: 'ship it 🚀' }, '🚀', ['🚀']],
    ['accents and case', { answer: 'Un CAFÉ noir' }, 'cafe', ['CAFÉ']],
  ])('marks %s over the text as shown', async (_what, turn, query, want) => {
    const view = await showConversation([turn]);
    await search(view, query);
    await waitFor(() => expect(marked('find-match')).toEqual(want));
    const code = document.querySelector('pre code');
    if (code) expect(code.querySelectorAll('mark, span.find').length).toBe(0);
  });

  test('Enter, Shift+Enter, F3 and Shift+F3 step through the matches, wrapping', async () => {
    const view = await showConversation(history(4, { 0: { question: 'one relay' }, 1: { answer: 'two relay' }, 3: { question: 'three relay' } }));
    await search(view, 'relay');
    await waitFor(() => expect(count()).toBe('1 of 3'));
    const steps: [Partial<KeyboardEventInit>, string][] = [
      [{ key: 'Enter' }, '2 of 3'],
      [{ key: 'F3' }, '3 of 3'],
      [{ key: 'Enter' }, '1 of 3'],
      [{ key: 'Enter', shiftKey: true }, '3 of 3'],
      [{ key: 'F3', shiftKey: true }, '2 of 3'],
    ];
    for (const [key, want] of steps) {
      await fireEvent.keyDown(field(), key);
      await waitFor(() => expect(count()).toBe(want));
    }
    expect(marked('find-current')).toEqual(['relay']);
    view.findStep(1);
    await waitFor(() => expect(count()).toBe('3 of 3'));
  });

  test('a search result opens find on its words, landing on its turn rather than where the reader is', async () => {
    const view = await showConversation(history(6, { 0: { answer: 'relay one' }, 2: { answer: 'relay two' }, 4: { question: 'relay three' } }));
    await view.openFindAt('relay', `${conv}-2`);
    await waitFor(() => expect(count()).toBe('2 of 3'));
    expect(field().value).toBe('relay');
    // Asked again for the same words, it lands again.
    await view.openFindAt('relay', `${conv}-4`);
    await waitFor(() => expect(count()).toBe('3 of 3'));
  });

  test('"No matches", and a blank query counts nothing', async () => {
    const view = await showConversation(history(3, {}));
    await search(view, 'absent');
    await waitFor(() => expect(count()).toBe('No matches'));
    await fireEvent.input(field(), { target: { value: '   ' } });
    await waitFor(() => expect(count()).toBe(''));
    expect(highlights.size).toBe(0);
  });

  test('Escape closes the bar, clears the marks and gives the focus back', async () => {
    const view = await showConversation(history(3, { 1: { question: 'the relay' } }));
    const list = screen.getByTestId('message-list');
    list.focus();
    await search(view, 'relay');
    await waitFor(() => expect(marked('find-match')).toEqual(['relay']));
    await fireEvent.keyDown(field(), { key: 'Escape' });
    await waitFor(() => expect(screen.queryByTestId('find-bar')).toBeNull());
    expect(highlights.size).toBe(0);
    expect(document.activeElement).toBe(list);
  });

  test('a new row updates the count and keeps the current match and the scroll position', async () => {
    const view = await showConversation(history(5, { 1: { question: 'relay one' }, 3: { question: 'relay two' } }));
    await search(view, 'relay');
    await waitFor(() => expect(count()).toBe('1 of 2'));
    await fireEvent.keyDown(field(), { key: 'Enter' });
    await waitFor(() => expect(count()).toBe('2 of 2'));
    const list = screen.getByTestId('message-list');
    list.scrollTop = 40;
    addOptimisticQuestion(conv, 'relay three');
    await waitFor(() => expect(count()).toBe('2 of 3'));
    expect(marked('find-current')).toEqual(['relay']);
    expect(list.scrollTop).toBe(40);
  });
});
