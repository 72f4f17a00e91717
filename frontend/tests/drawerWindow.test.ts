// The drawer's list drawn for its view only, at sizes a heavy user reaches.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { get } from 'svelte/store';
import ConversationDrawer from '../src/components/ConversationDrawer.svelte';
import { conversations, handleAttention, addOptimisticQuestion, setConversations, upsertConversation, type ConversationRow } from '../src/lib/liveStore';
import { panes } from '../src/lib/paneStore';
import { viewTakesRemoteKey } from '../src/lib/keymap';
import { DrawerFilter } from '../src/lib/drawer/filter';
import { drawerRows, LABEL_LENGTH } from '../src/lib/drawer/rows';
import { visibleSpan, MARGIN } from '../src/lib/drawer/viewport';
import { resetStores } from './support/stores';

const VIEW = 520; // ten rows of the height assumed before layout (52 px)
const ROW = 52;

const row = (i: number, more: Partial<ConversationRow> = {}): ConversationRow =>
  ({ id: `c${i}`, name: `Conversation ${i}`, mode: i % 2 ? 'code' : 'book', pinned: false, updated_at: '', turn_count: 0, ...more });
const many = (n: number) => Array.from({ length: n }, (_, i) => row(i));

let list: HTMLElement;

function renderDrawer(convs: ConversationRow[], props: Record<string, unknown> = {}) {
  setConversations(convs);
  const r = render(ConversationDrawer, { open: true, session: { signed_in: true }, conversations: get(conversations), ...props });
  list = document.querySelector('.list') as HTMLElement;
  // jsdom does not scroll: the list keeps the position it is given.
  Object.defineProperty(list, 'scrollTop', { value: 0, writable: true });
  return r;
}

async function scrollTo(top: number): Promise<void> {
  list.scrollTop = top;
  await fireEvent.scroll(list);
}

const drawnIndices = () => [...list.querySelectorAll<HTMLElement>('li.row')].map((li) => Number(li.dataset.index));
const span = (a: number, b: number) => Array.from({ length: b - a }, (_, i) => a + i);
const filterField = () => screen.getByRole('searchbox', { name: 'Filter conversations' }) as HTMLInputElement;
const active = () => document.activeElement as HTMLElement;

beforeEach(() => {
  resetStores();
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('list') ? VIEW : 0;
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('the drawn window', () => {
  test('only the rows in view and a margin exist, in a list as tall as all of them, each with its place in the whole', async () => {
    renderDrawer(many(10_000));
    await tick();
    expect(drawnIndices()).toEqual(span(0, 11 + MARGIN));
    expect(list.querySelector('ul')!.style.height).toBe(`${10_000 * ROW}px`);
    await scrollTo(5000 * ROW + 20);
    expect(drawnIndices()).toEqual(span(5000 - MARGIN, 5011 + MARGIN));
    const li = list.querySelector<HTMLElement>('li.row[data-index="5000"]')!;
    expect(li.style.top).toBe(`${5000 * ROW}px`);
    expect([li.getAttribute('aria-setsize'), li.getAttribute('aria-posinset'), li.dataset.conv]).toEqual(['10000', '5001', 'c5000']);
    await scrollTo(10_000 * ROW);
    expect(drawnIndices().at(-1)).toBe(9999);
  });

  test('keys move past the drawn rows; the row with the keyboard stays drawn and focused', async () => {
    renderDrawer(many(10_000));
    await fireEvent.keyDown(filterField(), { key: 'ArrowDown' });
    await tick();
    expect(active().dataset.index).toBe('0');
    const press = async (key: string) => {
      await fireEvent.keyDown(active(), { key });
      await tick();
      return Number(active().dataset.index);
    };
    expect(await press('End')).toBe(9999);
    expect(list.scrollTop).toBe(10_000 * ROW - VIEW);
    expect(active().getAttribute('aria-posinset')).toBe('10000');
    expect(await press('PageUp')).toBe(9989);
    expect(await press('ArrowUp')).toBe(9988);
    expect(await press('Home')).toBe(0);
    expect(await press('PageDown')).toBe(10);
    expect(await press('PageDown')).toBe(20);
    expect(list.scrollTop).toBe(21 * ROW - VIEW);
    // Scrolled far away by the wheel, the row with the keyboard is still there.
    await scrollTo(7000 * ROW);
    expect(drawnIndices()).toContain(20);
    expect(active().dataset.index).toBe('20');
    // Enter places it; Escape and Up from the first row go back to the filter.
    await press('Enter');
    expect(get(panes)[1]?.id).toBe('c20');
  });

  test('Up from the first row and Escape go back to the filter; keys on a row\'s controls stay theirs', async () => {
    renderDrawer(many(50));
    await fireEvent.keyDown(filterField(), { key: 'ArrowDown' });
    await tick();
    await fireEvent.keyDown(active(), { key: 'ArrowUp' });
    expect(active()).toBe(filterField());
    await fireEvent.keyDown(filterField(), { key: 'ArrowDown' });
    await tick();
    await fireEvent.keyDown(active(), { key: 'Escape' });
    expect(active()).toBe(filterField());
    const select = list.querySelector<HTMLSelectElement>('li.row[data-index="3"] select.pane')!;
    select.focus();
    await fireEvent.keyDown(select, { key: 'ArrowDown' });
    expect(active()).toBe(select);
  });

  test('a live update of a row out of view touches no drawn row and shows once it is scrolled to', async () => {
    const { rerender } = renderDrawer(many(10_000));
    await tick();
    const before = [...list.querySelectorAll('li.row')];
    upsertConversation({ id: 'c7000', name: 'Renamed far down' });
    addOptimisticQuestion('c7001', 'q');
    await rerender({ conversations: get(conversations) });
    expect([...list.querySelectorAll('li.row')]).toEqual(before);
    expect(before.every((li, i) => li.isConnected && li.querySelector('.name')!.textContent === `Conversation ${i}`)).toBe(true);
    await scrollTo(6995 * ROW);
    const at = (i: number) => list.querySelector(`li.row[data-index="${i}"]`)!;
    expect(at(7000).querySelector('.name')!.textContent).toBe('Renamed far down');
    expect(at(7001).querySelector('.dot')?.getAttribute('title')).toBe('Working');
    // A question far down makes its conversation wait on the user: it moves to the top.
    handleAttention({ event_type: 'attention.clarification', conversation_id: 'c7002', payload: { clarification_id: 'x', question: '?' } });
    await scrollTo(0);
    expect(at(0).getAttribute('data-conv')).toBe('c7002');
    expect(at(0).querySelector('.group')!.textContent).toBe('Waiting on you');
    expect(at(0).querySelector('.dot')?.getAttribute('title')).toBe('Attention');
  });

  test('a filter shows its matches from the top, counts them, and scrolls through them', async () => {
    renderDrawer(many(10_000));
    await scrollTo(4000 * ROW);
    await fireEvent.input(filterField(), { target: { value: 'conversation 99' } });
    // 99, 990–999, 9900–9999
    expect(list.scrollTop).toBe(0);
    const names = () => [...list.querySelectorAll('li.row .name')].map((n) => n.textContent);
    expect(names().slice(0, 3)).toEqual(['Conversation 99', 'Conversation 990', 'Conversation 991']);
    expect(list.querySelector('li.row')!.getAttribute('aria-setsize')).toBe('111');
    await scrollTo(100 * ROW);
    expect(names().at(-1)).toBe('Conversation 9999');
    expect(drawnIndices().at(-1)).toBe(110);
  });
});

describe('bad lists', () => {
  test('a duplicated id shows once with its last copy; a nameless row reads "New conversation"; a huge name is cut', async () => {
    const huge = 'x'.repeat(100 * 1024);
    renderDrawer([row(1, { name: 'old' }), row(2, { name: '' }), row(1, { name: 'new' }), row(3, { name: huge })]);
    await tick();
    const names = [...list.querySelectorAll('li.row .name')].map((n) => n.textContent!);
    expect(names.slice(0, 2)).toEqual(['new', 'New conversation']);
    expect(names[2]).toHaveLength(LABEL_LENGTH + 1);
    expect(screen.getByRole('button', { name: `Close conversation ${names[2]}` })).toBeTruthy();
    // The filter still reads the whole name.
    await fireEvent.input(filterField(), { target: { value: 'x'.repeat(50_000) } });
    expect([...list.querySelectorAll('li.row')].map((li) => (li as HTMLElement).dataset.conv)).toEqual(['c3']);
  });

  test('100,000 rows draw a screenful', async () => {
    renderDrawer(many(100_000));
    await tick();
    expect(list.querySelectorAll('li.row')).toHaveLength(11 + MARGIN);
    expect(list.querySelectorAll('select')).toHaveLength(11 + MARGIN);
  });
});

describe('the filter', () => {
  const rowsOf = (convs: Partial<ConversationRow>[]) => drawerRows(convs.map((c, i) => ({ ...row(i), ...c })));
  const ids = (rows: readonly { id: string }[]) => rows.map((r) => r.id);

  test.each<[string, Partial<ConversationRow>, string, boolean]>([
    ['the name', { name: 'Résumé review' }, 'RESUME', true],
    ['a missing name as listed', { name: '' }, 'new conv', true],
    ['the mode', { mode: 'skill' }, 'skil', true],
    ['a bound repository', { repo_binding: 'bound', repo: 'git@forge:velk.git' }, 'forge:velk', true],
    ['"repo" for a bound row without one', { repo_binding: 'bound', repo: '' }, 'repo', true],
    ['an unbound repository', { repo_binding: 'none', repo: 'git@forge:velk.git' }, 'forge', false],
    ['not across two fields', { name: 'alpha', mode: 'code' }, 'alpha code', false],
    ['not across two rows', { name: 'alpha' }, 'alpha conversation', false],
    ['separators in a name', { name: 'a\u0000b\u0001c' }, 'a b c', true],
    ['blanks folded', { name: 'two   words' }, 'two words', true],
  ])('%s', (_what, conv, query, want) => {
    const rows = rowsOf([{ name: 'Conversation 0', mode: 'book' }, conv, { name: 'Conversation 2', mode: 'book' }]);
    expect(ids(new DrawerFilter().filter(rows, query)).includes('c1')).toBe(want);
  });

  test('matches keep the list order across runs of rows, and a live update is read again', () => {
    const f = new DrawerFilter();
    const convs = many(3000);
    let rows = drawerRows(convs);
    expect(ids(f.filter(rows, 'conversation 1'))).toEqual(ids(rows.filter((r) => r.name.startsWith('Conversation 1'))));
    expect(f.filter(rows, '  ')).toBe(rows);
    const next = convs.slice();
    next[2500] = { ...convs[2500], name: 'Moved on' };
    rows = drawerRows(next);
    expect(ids(f.filter(rows, 'moved'))).toEqual(['c2500']);
    expect(ids(f.filter(rows, 'conversation 2500'))).toEqual([]);
  });

  test('the rows are folded ahead while the drawer is open, so a keystroke folds nothing', async () => {
    vi.useFakeTimers();
    try {
      const f = new DrawerFilter();
      const rows = drawerRows(many(2000));
      f.readAhead(rows);
      await vi.runAllTimersAsync();
      const names = vi.spyOn(String.prototype, 'normalize');
      f.filter(rows, 'é');
      expect(names).toHaveBeenCalledTimes(1); // the query's own
    } finally {
      vi.useRealTimers();
    }
  });
});

test('the window math: a margin around the view, clamped to the list', () => {
  expect(visibleSpan(0, 520, 52, 0)).toEqual({ start: 0, end: 0 });
  expect(visibleSpan(0, 520, 52, 5)).toEqual({ start: 0, end: 5 });
  expect(visibleSpan(52 * 100 + 10, 520, 52, 1000, 2)).toEqual({ start: 98, end: 113 });
  expect(visibleSpan(52 * 5000, 520, 52, 1000, 2)).toEqual({ start: 998, end: 1000 });
});

test('the list takes the page keys while it has the focus; elsewhere they stay the remote\'s', () => {
  document.body.innerHTML = '<div data-key-scope="drawer-list"><li tabindex="0" id="r"></li></div><input id="f">';
  const at = (id: string, key: string) => viewTakesRemoteKey({ key, code: key, target: document.getElementById(id) });
  expect([at('r', 'PageDown'), at('r', 'PageUp'), at('r', 'F8'), at('f', 'PageDown')]).toEqual([true, true, false, false]);
  document.body.innerHTML = '';
});
