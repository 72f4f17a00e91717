import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import fc from 'fast-check';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { get } from 'svelte/store';
import CommandPalette from '../src/components/CommandPalette.svelte';
import { setConversations, conversations, removeConversationRow, type ConversationRow } from '../src/lib/liveStore';
import { assignConversation, focusedSlot, panes } from '../src/lib/paneStore';
import { availableCommands, type ShellCommands } from '../src/lib/palette/commands';
import { createMatcher } from '../src/lib/palette/match';
import { resetStores } from './support/stores';

const row = (id: string, name: string, updated_at = '2026-12-01 10:00'): ConversationRow =>
  ({ id, name, pinned: false, updated_at, turn_count: 1 });

beforeEach(resetStores);
afterEach(cleanup);

describe('fuzzy matching', () => {
  const names = ['Refactor the relay', 'Reading notes', 'Welcome to velk', 'Résumé draft', 'relay', 'שיחה על ממסר'];
  const match = createMatcher(names, (n) => n);
  const hits = (q: string) => match(q, 10).map((r) => r.item);
  const marked = (q: string) => match(q, 1).map((r) => r.spans.map(([s, e]) => r.item.slice(s, e)).join('|'))[0];

  test.each<[string, string[]]>([
    ['relay', ['relay', 'Refactor the relay']],
    ['RELAY', ['relay', 'Refactor the relay']],
    ['resume', ['Résumé draft']],
    ['readng', ['Reading notes']],
    ['ממסר', ['שיחה על ממסר']],
    ['zzz', []],
    ['-relay', ['Reading notes', 'Welcome to velk', 'Résumé draft', 'שיחה על ממסר']],
    ['notes -x', ['Reading notes']],
  ])('%s', (q, want) => {
    expect(hits(q)).toEqual(want);
  });

  test('the matched letters are marked on the name as shown', () => {
    expect(marked('resume')).toBe('Résumé');
    expect(marked('readng')).toBe('Read|ng');
  });

  test('equal matches keep the given order (most recent first)', () => {
    const m = createMatcher(['notes b', 'notes a', 'notes c'], (n) => n);
    expect(m('notes', 10).map((r) => r.item)).toEqual(['notes b', 'notes a', 'notes c']);
  });

  test('typing on answers as the same query typed afresh does', () => {
    // The matcher narrows the previous query's matches when the query grows; any typing,
    // also backspaces, minus signs and quotation marks, must find what a fresh matcher finds.
    const words = ['relay', 'Résumé', 'reading', 'notes', 'café', 'ממסר', "don't", 'x-ray', 'r2d2', 'ReLay'];
    const pool = fc.array(fc.array(fc.constantFrom(...words), { minLength: 1, maxLength: 4 }).map((w) => w.join(' ')), { minLength: 1, maxLength: 40 });
    const typing = fc.array(fc.constantFrom('r', 'e', 'l', 'a', 'y', ' ', 'n', 'o', 'c', 'f', 'é', '-', '"', "'", '2', 'מ', '\b'), { maxLength: 12 });
    fc.assert(fc.property(pool, typing, (names, keys) => {
      const typed = createMatcher(names, (n) => n);
      let query = '';
      for (const key of keys) {
        query = key === '\b' ? query.slice(0, -1) : query + key;
        const fresh = createMatcher(names, (n) => n)(query, 50);
        expect(typed(query, 50)).toEqual(fresh);
      }
    }), { numRuns: 150 });
  }, 60_000);

  test('an empty list, and ten thousand long names, answer without failing', () => {
    expect(createMatcher([], (n: string) => n)('x', 10)).toEqual([]);
    const long = Array.from({ length: 10_000 }, (_, i) => `${'x'.repeat(10_000)} name ${i}`);
    expect(createMatcher(long, (n) => n)('xxx', 5)).toHaveLength(5);
    const named = long.map((n, i) => `name ${i} ${n}`);
    expect(createMatcher(named, (n) => n)('name 9999', 5).map((r) => r.item.slice(0, 9))).toContain('name 9999');
  }, 60_000);
});

type Mock = ReturnType<typeof vi.fn>;
type Spied = ShellCommands & {
  [K in 'focusPane' | 'setReadAloud' | 'setTalk' | 'closeConversation' | 'exportConversation' | 'newConversation' | 'openSettings' | 'stopTurn' | 'nextWaiting' | 'searchAll']:
    ShellCommands[K] & Mock;
};

function shell(over: Partial<ShellCommands> = {}): Spied {
  return {
    signedIn: true, occupied: [1, 2], focusedConversation: 'a', readAloud: false, canStop: true, talking: false,
    newConversation: vi.fn(), openSettings: vi.fn(), focusPane: vi.fn(), setReadAloud: vi.fn(), setTalk: vi.fn(), stopTurn: vi.fn(), closeConversation: vi.fn(),
    exportConversation: vi.fn(), waiting: 0, nextWaiting: vi.fn(), searchAll: vi.fn(),
    ...over,
  } as never;
}

describe('commands', () => {
  test('only what can be done now is offered', () => {
    const labels = (s: ShellCommands) => availableCommands(s).map((c) => c.label);
    expect(labels(shell())).toEqual([
      'New conversation', 'Open settings', 'Focus pane 1', 'Focus pane 2', 'Read answers aloud', 'Start talk mode (hands-free)',
      'Stop the focused turn',
      "Close the focused pane's conversation", 'Export conversation…', 'Search all conversations…',
    ]);
    expect(labels(shell({ signedIn: false, occupied: [], focusedConversation: null, readAloud: true, canStop: false })))
      .toEqual(['Stop reading answers aloud']);
    // Talk mode can always be stopped, with or without a focused conversation.
    expect(labels(shell({ signedIn: false, occupied: [], focusedConversation: null, canStop: false, talking: true })))
      .toEqual(['Read answers aloud', 'Stop talk mode']);
  });

  test('each runs its shell operation', () => {
    const s = shell();
    for (const c of availableCommands(s)) c.run();
    expect(s.focusPane.mock.calls).toEqual([[1], [2]]);
    expect(s.setReadAloud).toHaveBeenCalledWith(true);
    expect(s.setTalk).toHaveBeenCalledWith(true);
    expect(s.closeConversation).toHaveBeenCalledWith('a');
    expect(s.exportConversation).toHaveBeenCalledWith('a');
    for (const op of ['newConversation', 'openSettings', 'stopTurn', 'searchAll'] as const) expect(s[op]).toHaveBeenCalledTimes(1);
  });

  test('"Next waiting conversation" is offered while a conversation waits', () => {
    const s = shell({ waiting: 2 });
    const next = availableCommands(s).find((c) => c.label === 'Next waiting conversation');
    next!.run();
    expect(s.nextWaiting).toHaveBeenCalledTimes(1);
    expect(availableCommands(shell()).map((c) => c.id)).not.toContain('next-waiting');
  });
});

describe('the palette', () => {
  const field = () => screen.getByRole('combobox', { name: 'Conversation or command' }) as HTMLInputElement;
  const options = () => screen.queryAllByRole('option').map((o) => o.textContent!.replace(/\s+/g, ' ').trim());
  const activeOption = () => screen.getAllByRole('option').find((o) => o.getAttribute('aria-selected') === 'true')!;

  function open(rows: ConversationRow[], commands = availableCommands(shell())) {
    setConversations(rows);
    const onclose = vi.fn();
    render(CommandPalette, { conversations: get(conversations), commands, onclose });
    return onclose;
  }

  test('opens with the cursor in the field, the most recently active first, and which pane shows what', async () => {
    assignConversation('b', 3);
    open([row('a', 'Older', '2026-11-01 09:00'), row('b', 'Newer', '2026-12-02 09:00'), row('n', '', '')], []);
    expect(document.activeElement).toBe(field());
    expect(options()).toEqual(['New conversation', 'Newer [3]', 'Older']);
    expect(field().getAttribute('aria-activedescendant')).toBe(activeOption().id);
  });

  test('typing narrows with the matched letters in bold; Enter puts it in the focused pane', async () => {
    assignConversation('x', 2);
    const onclose = open([row('a', 'Refactor the relay'), row('b', 'Reading notes')]);
    await fireEvent.input(field(), { target: { value: 'readn' } });
    expect(options()[0]).toBe('Reading notes');
    expect([...activeOption().querySelectorAll('b')].map((b) => b.textContent)).toEqual(['Read', 'n']);
    await fireEvent.keyDown(field(), { key: 'Enter' });
    expect(get(panes)[2]?.id).toBe('b');
    expect(onclose).toHaveBeenCalled();
  });

  test.each<[string, Partial<KeyboardEventInit>, number]>([
    ['Alt+3', { key: '3', code: 'Digit3', altKey: true }, 3],
    ['Alt+1 on a layout where Alt changes the character', { key: '¡', code: 'Digit1', altKey: true }, 1],
  ])('%s sends the highlighted conversation to that pane, displacing its occupant', async (_what, key, slot) => {
    assignConversation('other', slot);
    open([row('a', 'Alpha'), row('b', 'Beta')]);
    await fireEvent.keyDown(field(), { key: 'ArrowDown' });
    await fireEvent.keyDown(field(), key);
    expect(get(panes)[slot as 1]?.id).toBe('b');
    expect(get(focusedSlot)).not.toBeNull();
  });

  test('Up and Down move and wrap; a command runs on Enter; Escape closes', async () => {
    const s = shell();
    const onclose = open([row('a', 'Alpha')], availableCommands(s));
    await fireEvent.keyDown(field(), { key: 'ArrowUp' });
    expect(activeOption().textContent).toContain('Search all conversations…');
    await fireEvent.keyDown(field(), { key: 'ArrowDown' });
    expect(activeOption().textContent).toContain('Alpha');
    await fireEvent.input(field(), { target: { value: 'settings' } });
    await fireEvent.keyDown(field(), { key: 'Enter' });
    expect(s.openSettings).toHaveBeenCalled();
    await fireEvent.keyDown(field(), { key: 'Escape' });
    expect(onclose).toHaveBeenCalledTimes(2);
  });

  test('bad names show as text and the palette stays usable; a conversation closed meanwhile leaves the list', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
    const rtl = 'مرحبا بالعالم';
    const long = 'l'.repeat(10_000);
    setConversations([row('h', hostile), row('r', rtl), row('l', long)]);
    const { rerender } = render(CommandPalette, { conversations: get(conversations), commands: [] });
    expect(options()).toEqual([hostile, rtl, long]);
    expect(document.querySelector('[role=listbox] img')).toBeNull();
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
    removeConversationRow('r');
    await rerender({ conversations: get(conversations), commands: [] });
    expect(options()).toEqual([hostile, long]);
    await fireEvent.input(field(), { target: { value: 'lll' } });
    await fireEvent.keyDown(field(), { key: 'Enter' });
    await waitFor(() => expect(Object.values(get(panes)).some((p) => p?.id === 'l')).toBe(true));
  });

  test('with nothing to list it says so', async () => {
    open([], []);
    expect(within(document.body).getByText('Nothing matches.')).toBeTruthy();
    await fireEvent.keyDown(field(), { key: 'Enter' });
    expect(Object.values(get(panes)).every((p) => p === null)).toBe(true);
  });
});
