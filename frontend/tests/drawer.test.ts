import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import { get } from 'svelte/store';
import ConversationDrawer from '../src/components/ConversationDrawer.svelte';
import { addOptimisticQuestion, convState, handleAttention, type ConversationRow } from '../src/lib/liveStore';
import { assignConversation, focusedSlot, panes, setFocusedSlot } from '../src/lib/paneStore';
import type { ACPBridge } from '../src/lib/types';
import { resetStores } from './support/stores';

const row = (id: string, more: Partial<ConversationRow> = {}): ConversationRow =>
  ({ id, name: id.toUpperCase(), pinned: false, updated_at: '', turn_count: 0, ...more });
const bridge = (id: string, cwd = ''): ACPBridge => ({ bridge_id: id, label: `Bridge ${id}`, live: true, default_cwd: cwd });
const signedIn = { signed_in: true, brain_url: 'http://brain.test' };

function renderDrawer(props: Record<string, unknown> = {}) {
  return render(ConversationDrawer, { open: true, session: signedIn, ...props });
}

const paneSelect = (name: string) => screen.getByRole('combobox', { name: `Show ${name} in pane` }) as HTMLSelectElement;
const shownSlots = () => Object.values(get(panes)).map((o) => o?.id ?? null);

beforeEach(resetStores);
afterEach(cleanup);

describe('rows', () => {
  test('an empty name reads "New conversation"; pinned star, mode and repo chips', () => {
    renderDrawer({
      conversations: [
        row('a', { name: '' }),
        row('b', { pinned: true, mode: 'code', repo_binding: 'bound', repo: 'git@host:x.git' }),
        row('c', { repo_binding: 'bound' }),
      ],
    });
    const items = screen.getAllByRole('listitem');
    expect(within(items[0]).getByText('New conversation')).toBeTruthy();
    expect(within(items[1]).getByTitle('Pinned').textContent).toBe('★');
    expect(within(items[1]).getByText('code')).toBeTruthy();
    expect(within(items[1]).getByTitle('git@host:x.git').textContent).toBe('git@host:x.git');
    expect(within(items[2]).getByText('repo')).toBeTruthy();
  });

  test('live dots: amber for a pending question even while working, blue for work, none at rest', async () => {
    renderDrawer({ conversations: [row('ask'), row('work'), row('rest')] });
    addOptimisticQuestion('ask', 'q');
    handleAttention({ event_type: 'attention.clarification', conversation_id: 'ask', payload: { clarification_id: 'c', question: '?' } });
    addOptimisticQuestion('work', 'q');
    await tick();
    expect(get(convState).get('ask')?.pendingAnswer).toBe(true);
    const dots = screen.getAllByRole('listitem').map((li) => li.querySelector('.dot')?.getAttribute('title') ?? null);
    expect(dots).toEqual(['Attention', 'Working', null]);
  });

  test('conversations waiting on the user come first, under their own heading', async () => {
    renderDrawer({ conversations: [row('a'), row('b'), row('c')] });
    handleAttention({ event_type: 'attention.clarification', conversation_id: 'c', payload: { clarification_id: 'q', question: '?' } });
    await tick();
    const rows = screen.getAllByRole('listitem');
    expect(rows.map((li) => li.getAttribute('data-conv'))).toEqual(['c', 'a', 'b']);
    // Each group's first row carries its heading; the rows stay in their own order.
    expect(rows.map((li) => li.querySelector('.group')?.textContent ?? null)).toEqual([
      'Waiting on you', 'Other conversations', null,
    ]);
  });

  test('closing a row reports its id and nothing else', async () => {
    const onclose = vi.fn();
    const onclosedrawer = vi.fn();
    renderDrawer({ conversations: [row('a')], onclose, onclosedrawer });
    await fireEvent.click(screen.getByRole('button', { name: 'Close conversation A' }));
    expect(onclose).toHaveBeenCalledWith('a');
    expect(onclosedrawer).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('button', { name: 'Close conversation list' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onclosedrawer).toHaveBeenCalledTimes(2);
  });
});

describe('pane selectors', () => {
  test('"[2]" for the conversation in slot 4 moves it and leaves slot 2\'s old conversation unplaced', async () => {
    assignConversation('x', 2);
    assignConversation('y', 4);
    renderDrawer({ conversations: [row('x'), row('y')] });
    expect([paneSelect('X').value, paneSelect('Y').value]).toEqual(['2', '4']);
    await fireEvent.change(paneSelect('Y'), { target: { value: '2' } });
    await tick();
    expect(shownSlots()).toEqual([null, 'y', null, null]);
    expect([paneSelect('X').value, paneSelect('Y').value]).toEqual(['', '2']);
    expect(paneSelect('Y').classList.contains('assigned')).toBe(true);
    expect(paneSelect('X').classList.contains('assigned')).toBe(false);
  });

  test('"[ ]" takes the focused conversation off its pane; the focus goes to the lowest occupied slot', async () => {
    assignConversation('x', 2);
    assignConversation('y', 4);
    assignConversation('z', 3);
    setFocusedSlot(4);
    renderDrawer({ conversations: [row('x'), row('y'), row('z')] });
    await fireEvent.change(paneSelect('Y'), { target: { value: '' } });
    expect(shownSlots()).toEqual([null, 'x', 'z', null]);
    expect(get(focusedSlot)).toBe(2);
  });

  test('placing creates the live entry first; a row without id places nothing', async () => {
    renderDrawer({ conversations: [row('x'), row('', { name: 'nameless' })] });
    await fireEvent.change(paneSelect('X'), { target: { value: '3' } });
    await fireEvent.change(paneSelect('nameless'), { target: { value: '1' } });
    expect(get(convState).has('x')).toBe(true);
    expect(shownSlots()).toEqual([null, null, 'x', null]);
  });
});

describe('creating', () => {
  test('the bridge selection falls back to the first listed bridge when its own disappears', async () => {
    const onnewacp = vi.fn();
    const { rerender } = renderDrawer({ bridges: [bridge('b1'), bridge('b2', '/srv/repo')], onnewacp });
    const sel = screen.getByRole('combobox', { name: 'Agent bridge' }) as HTMLSelectElement;
    await fireEvent.change(sel, { target: { value: 'b2' } });
    expect(screen.getByText('/srv/repo', { selector: '.cwd' }).title).toBe('/srv/repo');
    await rerender({ bridges: [bridge('b2', '/srv/repo'), bridge('b3')] });
    expect(sel.value).toBe('b2');
    await rerender({ bridges: [bridge('b3'), bridge('b4')] });
    expect(sel.value).toBe('b3');
    await fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    expect(onnewacp).toHaveBeenCalledWith('b3');
  });

  test.each([
    { name: 'signed in, idle', props: {}, enabled: [true, true, true] },
    { name: 'creating', props: { busy: true }, enabled: [false, false, false] },
    { name: 'not signed in', props: { session: { signed_in: false } }, enabled: [false, true, false] },
    { name: 'bridges loading', props: { bridgesLoading: true }, enabled: [true, false, true] },
  ])('$name: new, bridge selector, Create enabled $enabled', ({ props, enabled }) => {
    renderDrawer({ bridges: [bridge('b1')], ...props });
    const controls = [
      screen.getByRole('button', { name: '+ New conversation' }),
      screen.getByRole('combobox', { name: 'Agent bridge' }),
      screen.getByRole('button', { name: 'Create' }),
    ] as (HTMLButtonElement | HTMLSelectElement)[];
    expect(controls.map((c) => !c.disabled)).toEqual(enabled);
  });

  test('no bridges: the hint instead of the selector; not signed in: the sign-in hint', () => {
    renderDrawer({ session: { signed_in: false } });
    expect(screen.getByText(/No bridges found\. Start one with/).textContent).toBe('No bridges found. Start one with velk-acp serve.');
    expect(screen.queryByRole('button', { name: 'Create' })).toBeNull();
    expect(screen.getByText('Not signed in — run: velk login')).toBeTruthy();
    expect(screen.getByText('No conversations yet.')).toBeTruthy();
  });
});

describe('the filter', () => {
  const filterField = () => screen.getByRole('searchbox', { name: 'Filter conversations' }) as HTMLInputElement;
  const names = () => screen.queryAllByRole('listitem').map((li) => li.querySelector('.name')?.textContent);
  const list = [
    row('p', { name: 'Pinned café', pinned: true }),
    row('r', { name: 'Refactor', mode: 'code', repo_binding: 'bound', repo: 'forge/relay.git' }),
    row('b', { name: 'Reading notes', mode: 'book' }),
    row('n', { name: '' }),
  ];

  test.each<[string, string[]]>([
    ['CAFE', ['Pinned café']],
    ['relay', ['Refactor']],
    ['book', ['Reading notes']],
    ['re', ['Refactor', 'Reading notes']],
    ['new conv', ['New conversation']],
    ['', ['Pinned café', 'Refactor', 'Reading notes', 'New conversation']],
  ])('%j keeps the list order and shows %j', async (query, want) => {
    renderDrawer({ conversations: list });
    await fireEvent.input(filterField(), { target: { value: query } });
    expect(names()).toEqual(want);
  });

  test('"No conversations match" when nothing does', async () => {
    renderDrawer({ conversations: list });
    await fireEvent.input(filterField(), { target: { value: 'zzz' } });
    expect(screen.getByText('No conversations match')).toBeTruthy();
  });

  test('Enter places the first match in the focused pane, or the first free one, and closes', async () => {
    const onclosedrawer = vi.fn();
    renderDrawer({ conversations: list, onclosedrawer });
    await fireEvent.input(filterField(), { target: { value: 're' } });
    await fireEvent.keyDown(filterField(), { key: 'Enter' });
    expect(shownSlots()).toEqual(['r', null, null, null]);
    expect(filterField().value).toBe('');
    assignConversation('x', 3);
    setFocusedSlot(3);
    await fireEvent.input(filterField(), { target: { value: 'book' } });
    await fireEvent.keyDown(filterField(), { key: 'Enter' });
    expect(shownSlots()).toEqual(['r', null, 'b', null]);
    expect(get(focusedSlot)).toBe(3);
    expect(onclosedrawer).toHaveBeenCalledTimes(2);
  });

  test('Escape clears the text first, then closes the drawer', async () => {
    const onclosedrawer = vi.fn();
    renderDrawer({ conversations: list, onclosedrawer });
    await fireEvent.input(filterField(), { target: { value: 'book' } });
    await fireEvent.keyDown(filterField(), { key: 'Escape' });
    expect(filterField().value).toBe('');
    expect(names()).toHaveLength(4);
    expect(onclosedrawer).not.toHaveBeenCalled();
    await fireEvent.keyDown(filterField(), { key: 'Escape' });
    expect(onclosedrawer).toHaveBeenCalledTimes(1);
  });
});
