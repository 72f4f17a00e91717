import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import PaneStage from '../src/components/PaneStage.svelte';
import { assignConversation, setFocusedSlot, type Slot } from '../src/lib/paneStore';
import { resetStores } from './support/stores';
import { resetStubLog, stubLog } from './support/stubs';

vi.mock('../src/components/ConversationView.svelte', async () => ({
  default: (await import('./support/StubConversationView.svelte')).default,
}));

function place(entries: [string, Slot][]): void {
  for (const [id, slot] of entries) assignConversation(id, slot);
}

/** What the stage draws, per slot: the conversation of a view, or "rail". */
function drawn(container: HTMLElement): Record<string, string> {
  const out: Record<string, string> = {};
  container.querySelectorAll<HTMLElement>('.cell').forEach((cell) => {
    const view = cell.querySelector<HTMLElement>('[data-testid="view"]');
    out[cell.dataset.slot!] = view ? view.dataset.conv! : `rail ${cell.textContent?.trim()} ${cell.title}`;
  });
  return out;
}

beforeEach(() => {
  resetStores();
  resetStubLog();
});
afterEach(cleanup);

describe('drawing the stage', () => {
  test.each([
    { name: 'only slot 4: that one view, no rails', placed: [['a', 4]] as [string, Slot][], want: { 4: 'a' } },
    {
      name: 'slots 1 and 4: views on the diagonal, rails [2] and [3]',
      placed: [['a', 1], ['b', 4]] as [string, Slot][],
      want: { 1: 'a', 2: 'rail [2] Pane 2 empty — assign from the list', 3: 'rail [3] Pane 3 empty — assign from the list', 4: 'b' },
    },
    { name: 'slots 1 and 2: one row, no rails', placed: [['a', 1], ['b', 2]] as [string, Slot][], want: { 1: 'a', 2: 'b' } },
    {
      name: 'all four',
      placed: [['a', 1], ['b', 2], ['c', 3], ['d', 4]] as [string, Slot][],
      want: { 1: 'a', 2: 'b', 3: 'c', 4: 'd' },
    },
  ])('$name', async ({ placed, want }) => {
    place(placed);
    const { container } = render(PaneStage, { ttsEnabled: false });
    await tick();
    expect(drawn(container)).toEqual(Object.fromEntries(Object.entries(want).map(([k, v]) => [String(k), v])));
  });

  test('no occupied slot: the hint and no focused view', () => {
    const { component } = render(PaneStage, { ttsEnabled: false });
    expect(screen.getByText('Open the conversation list and assign a conversation to a pane (1–4).')).toBeTruthy();
    expect(component.getFocusedView()).toBeUndefined();
  });
});

describe('views', () => {
  test('another conversation in an occupied slot gets a new view; its neighbour keeps its own', async () => {
    place([['a', 1], ['b', 2]]);
    render(PaneStage, { ttsEnabled: true });
    await tick();
    assignConversation('c', 1);
    await tick();
    expect(stubLog.viewsMounted).toEqual(['1:a', '2:b', '1:c']);
    expect(screen.getAllByTestId('view').map((v) => [v.dataset.conv, v.dataset.tts])).toEqual([['c', 'true'], ['b', 'true']]);
  });

  test('the focused view is the one the shell reaches; a view asks for the focus of its slot', async () => {
    place([['a', 1], ['b', 3]]);
    const { component } = render(PaneStage, { ttsEnabled: false });
    await tick();
    component.getFocusedView()?.sendFromParent({ question: 'q', attachments: [], voice: false });
    screen.getByText('focus b').click();
    await tick();
    component.getFocusedView()?.detailsFromParent();
    expect(stubLog.viewCalls.map(([id, op]) => `${id} ${op}`)).toEqual(['a send', 'b details']);
    expect(screen.getAllByTestId('view').map((v) => v.dataset.focused)).toEqual(['false', 'true']);
    setFocusedSlot(null);
    expect(component.getFocusedView()).toBeUndefined();
  });
});
