// The search view over the local memory: results grouped by conversation with their
// matched words marked as text, the keys that choose and open them, and the asking
// that keeps only the newest answer.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import SearchView from '../src/components/SearchView.svelte';
import { focusedSlot, panes, assignConversation, setFocusedSlot } from '../src/lib/paneStore';
import { findText } from '../src/lib/search/open';
import { groupHits, snippetParts, type SearchHit, type SearchResults } from '../src/lib/search/results';
import { createSearcher } from '../src/lib/search/runner';
import { installFakeVelk, type FakeVelk } from './support/fakeVelk';
import { resetStores } from './support/stores';

const hit = (conv: string, turn: string, snippet: string, marks: [number, number][], over: Partial<SearchHit> = {}): SearchHit =>
  ({ conversation_id: conv, name: `Name ${conv}`, turn_id: turn, kind: 'answer', at: '2026-12-01 10:00', snippet, marks, ...over });

let velk: FakeVelk | undefined;
beforeEach(resetStores);
afterEach(() => {
  cleanup();
  velk?.uninstall();
  velk = undefined;
});

describe('results', () => {
  test.each<[string, [number, number][], { text: string; mark: boolean }[]]>([
    ['the durable name', [[4, 11]], [{ text: 'the ', mark: false }, { text: 'durable', mark: true }, { text: ' name', mark: false }]],
    ['ab', [[0, 2]], [{ text: 'ab', mark: true }]],
    ['ab', [], [{ text: 'ab', mark: false }]],
    // Out of order, overlapping or past the end: clipped, never a lost letter.
    ['abcdef', [[3, 4], [0, 2], [1, 3], [5, 99]], [
      { text: 'ab', mark: true }, { text: 'c', mark: true }, { text: 'd', mark: true }, { text: 'e', mark: false }, { text: 'f', mark: true },
    ]],
    ['🚀 go', [[3, 5]], [{ text: '🚀 ', mark: false }, { text: 'go', mark: true }]],
  ])('%s with %j', (snippet, marks, want) => {
    expect(snippetParts(snippet, marks)).toEqual(want);
    expect(snippetParts(snippet, marks).map((p) => p.text).join('')).toBe(snippet);
  });

  test('consecutive hits of a conversation make one group, in the order given', () => {
    const groups = groupHits([hit('a', '1', 'x', []), hit('a', '2', 'x', []), hit('b', '3', 'x', [])]);
    expect(groups.map((g) => [g.conversationID, g.hits.map((h) => h.turn_id)])).toEqual([['a', ['1', '2']], ['b', ['3']]]);
  });

  test.each<[SearchHit, string]>([
    [hit('a', '1', 'the durable name', [[4, 11]]), 'durable'],
    [hit('a', '1', 'x', [], { kind: 'question' }), ''],
    [hit('a', '1', 'run_shell migrate', [[10, 17]], { kind: 'tool' }), ''],
    [hit('a', '', 'Relay work', [[0, 5]], { kind: 'name' }), ''],
  ])('the words a result finds in its pane: %j', (h, want) => expect(findText(h)).toBe(want));
});

describe('asking', () => {
  test('only the newest text\'s answer is kept, an empty text clears, and a rebuilding index is asked again', async () => {
    vi.useFakeTimers();
    try {
      const answers = new Map<string, (r: SearchResults) => void>();
      const ask = vi.fn((text: string) => new Promise<SearchResults>((resolve) => answers.set(text, resolve)));
      const s = createSearcher(ask, 100);
      s.search('dur');
      s.search('durable');
      await vi.advanceTimersByTimeAsync(100);
      expect(ask.mock.calls).toEqual([['durable']]);
      s.search('other');
      await vi.advanceTimersByTimeAsync(100);
      answers.get('other')!({ hits: [hit('b', '1', 'other', [])], rebuilding: false });
      answers.get('durable')!({ hits: [hit('a', '1', 'durable', [])], rebuilding: false });
      await vi.advanceTimersByTimeAsync(0);
      expect(get(s.state).query).toBe('other');
      expect(get(s.state).results?.hits.map((h) => h.conversation_id)).toEqual(['b']);
      s.search('  ');
      expect(get(s.state).results).toBeNull();
      s.search('again');
      await vi.advanceTimersByTimeAsync(100);
      answers.get('again')!({ hits: [], rebuilding: true });
      await vi.advanceTimersByTimeAsync(1000);
      expect(ask.mock.calls.filter((c) => c[0] === 'again')).toHaveLength(2);
      s.dispose();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the search view', () => {
  const RESULTS: SearchResults = {
    hits: [
      hit('new', 't2', 'the <b>durable</b> consumer', [[7, 14]], { name: 'Relay work' }),
      hit('new', 't1', 'durable_name in config', [[0, 12]], { kind: 'question', name: 'Relay work' }),
      hit('old', 't9', 'run_shell psql -f durable.sql', [[18, 25]], { kind: 'tool', name: 'Old one', at: '' }),
    ],
    rebuilding: false,
  };
  const field = () => screen.getByRole('combobox', { name: 'Search all conversations' }) as HTMLInputElement;
  const selected = () => screen.getAllByRole('option').find((o) => o.getAttribute('aria-selected') === 'true')!;

  async function open(results: SearchResults = RESULTS) {
    velk = installFakeVelk({ SearchConversations: async () => results });
    const before = document.createElement('button');
    document.body.append(before);
    before.focus();
    const onclose = vi.fn();
    const finds: [string, string, string][] = [];
    const viewFor = (id: string) => ({ openFindAt: async (text: string, turn: string) => void finds.push([id, text, turn]) });
    render(SearchView, { onclose, viewFor });
    await fireEvent.input(field(), { target: { value: 'durable' } });
    await waitFor(() => expect(screen.getAllByRole('option')).toHaveLength(results.hits.length));
    return { onclose, finds, before };
  }

  test('shows the results grouped by conversation, the matched words marked as text', async () => {
    await open();
    expect(document.activeElement).toBe(field());
    expect(velk!.callsOf('SearchConversations')).toEqual([['durable']]);
    const groups = screen.getAllByRole('group');
    expect(groups.map((g) => g.getAttribute('aria-label'))).toEqual(['Relay work', 'Old one']);
    expect([...document.querySelectorAll('mark')].map((m) => m.textContent)).toEqual(['durable', 'durable_name', 'durable']);
    // The answer's markup is the snippet's text, not the page's.
    expect(document.querySelector('.snippet b')).toBeNull();
    expect(screen.getAllByRole('option')[0].textContent).toContain('the <b>durable</b> consumer');
    expect(screen.getByTestId('search-note').textContent).toBe('3 matches in 2 conversations');
  });

  test('Up and Down choose; Enter opens in the focused pane and finds the words at the turn', async () => {
    assignConversation('other', 2);
    setFocusedSlot(2);
    const { onclose, finds } = await open();
    expect(selected().dataset.turn).toBe('t2');
    await fireEvent.keyDown(field(), { key: 'ArrowDown' });
    expect(selected().dataset.turn).toBe('t1');
    await fireEvent.keyDown(field(), { key: 'ArrowUp' });
    await fireEvent.keyDown(field(), { key: 'ArrowUp' });
    expect(selected().dataset.turn).toBe('t9');
    await fireEvent.keyDown(field(), { key: 'ArrowDown' });
    await fireEvent.keyDown(field(), { key: 'Enter' });
    expect(onclose).toHaveBeenCalledTimes(1);
    expect(get(panes)[2]?.id).toBe('new');
    expect(get(focusedSlot)).toBe(2);
    await waitFor(() => expect(finds).toEqual([['new', 'durable', 't2']]));
  });

  test('Alt+3 sends the result to pane 3; a tool step opens without a find', async () => {
    const { finds } = await open();
    await fireEvent.keyDown(field(), { key: 'ArrowUp' });
    await fireEvent.keyDown(field(), { key: '3', code: 'Digit3', altKey: true });
    expect(get(panes)[3]?.id).toBe('old');
    await new Promise((r) => setTimeout(r, 50));
    expect(finds).toEqual([]);
  });

  test('Escape goes back to where the user was; no key reaches the window behind', async () => {
    const { onclose, before } = await open();
    const behind = vi.fn();
    window.addEventListener('keydown', behind);
    await fireEvent.keyDown(field(), { key: 'f', code: 'KeyF', ctrlKey: true });
    await fireEvent.keyDown(field(), { key: 'Escape' });
    window.removeEventListener('keydown', behind);
    expect(behind).not.toHaveBeenCalled();
    expect(onclose).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(before);
    before.remove();
  });

  test('says when nothing is found, and when the index is being rebuilt', async () => {
    velk = installFakeVelk({ SearchConversations: async () => ({ hits: [], rebuilding: false }) });
    render(SearchView, {});
    await fireEvent.input(field(), { target: { value: '"unbalanced' } });
    await waitFor(() => expect(screen.getByTestId('search-note').textContent).toBe('Nothing found.'));
    velk.answer({ SearchConversations: async () => ({ hits: [], rebuilding: true }) });
    await fireEvent.input(field(), { target: { value: 'x' } });
    await waitFor(() => expect(screen.getByTestId('search-note').textContent).toContain('being rebuilt'));
  });
});

describe('the crawl', () => {
  const coverageOf = (total: number, indexed: number, pending: string[]) => ({ total, indexed, pending });

  test('fetches what the memory lacks one at a time, waiting while the user types or a turn runs', async () => {
    vi.useFakeTimers();
    const { crawlProgress, progressText, startCrawl } = await import('../src/lib/search/crawl');
    try {
      let running = true;
      let inFlight = 0;
      let most = 0;
      const fetched: string[] = [];
      const fetch = vi.fn(async (id: string) => {
        inFlight += 1;
        most = Math.max(most, inFlight);
        await new Promise((r) => setTimeout(r, 50));
        inFlight -= 1;
        fetched.push(id);
      });
      const stop = startCrawl({
        gapMs: 300, typingMs: 1000, idleMs: 10_000, startMs: 0, turnRunning: () => running, fetch,
        coverage: async () => coverageOf(1000, 998 + fetched.length, ['a', 'b'].slice(fetched.length)),
      });
      await vi.advanceTimersByTimeAsync(0);
      expect(progressText(get(crawlProgress))).toBe('Indexed 998 of 1,000 conversations');
      // A running turn, then a key press, hold the requests back.
      await vi.advanceTimersByTimeAsync(2000);
      expect(fetch).not.toHaveBeenCalled();
      running = false;
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'x' }));
      await vi.advanceTimersByTimeAsync(900);
      expect(fetch).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(300);
      expect(fetched).toEqual(['a']);
      // Never two at once, and a gap between them.
      await vi.advanceTimersByTimeAsync(1000);
      expect(fetched).toEqual(['a', 'b']);
      expect(most).toBe(1);
      expect(progressText(get(crawlProgress))).toBe('Indexed 1,000 of 1,000 conversations');
      stop();
    } finally {
      vi.useRealTimers();
    }
  });

  test('resumes where the memory is, and stops for the run after repeated failures', async () => {
    vi.useFakeTimers();
    const { crawlProgress, progressText, startCrawl } = await import('../src/lib/search/crawl');
    try {
      const fetch = vi.fn(async (_id: string) => {
        throw new Error('service unavailable');
      });
      const coverage = vi.fn(async () => coverageOf(10, 7, ['h', 'i', 'j']));
      const stop = startCrawl({ gapMs: 100, typingMs: 0, maxFailures: 5, idleMs: 1000, startMs: 0, turnRunning: () => false, fetch, coverage });
      await vi.advanceTimersByTimeAsync(5000);
      expect(fetch.mock.calls.map((c) => c[0])).toEqual(['h', 'i', 'j', 'h', 'i']);
      expect(get(crawlProgress).stopped).toBe(true);
      expect(progressText(get(crawlProgress))).toBe('Indexed 7 of 10 conversations (paused after repeated failures)');
      await vi.advanceTimersByTimeAsync(60_000);
      expect(fetch).toHaveBeenCalledTimes(5);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });
});
