// The stage with real conversation views: a view lives as long as its conversation stays
// on the stage, whatever happens to the other panes and to the arrangement.
import { afterEach, beforeEach, expect, test } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import PaneStage from '../src/components/PaneStage.svelte';
import { assignConversation, clearConversationFromPanes, type Slot } from '../src/lib/paneStore';
import { installFakeVelk, type FakeVelk } from './support/fakeVelk';
import { resetStores } from './support/stores';

let velk: FakeVelk;

beforeEach(() => {
  resetStores();
  velk = installFakeVelk({ OpenConversation: async (id) => ({ conversation_id: id, turns: [] }) });
});
afterEach(() => {
  cleanup();
  velk.uninstall();
});

const settle = async () => {
  await tick();
  await new Promise((r) => setTimeout(r, 0));
};

test('placing, moving, displacing and closing opens only the conversations that arrive', async () => {
  render(PaneStage, { ttsEnabled: false });
  const steps: [string, () => void, string[]][] = [
    ['a alone', () => assignConversation('a', 1), ['a']],
    ['b beside it: one pane becomes two', () => assignConversation('b', 2), ['b']],
    ['a moves down', () => assignConversation('a', 3), []],
    ['c fills the last column', () => assignConversation('c', 4), ['c']],
    ['d displaces b', () => assignConversation('d', 2 as Slot), ['d']],
    ['c closes', () => clearConversationFromPanes('c'), []],
    ['d closes: two panes become one', () => clearConversationFromPanes('d'), []],
    ['b comes back in a fresh view', () => assignConversation('b', 1), ['b']],
  ];
  for (const [name, act, opened] of steps) {
    const before = velk.callsOf('OpenConversation').length;
    act();
    await settle();
    expect(velk.callsOf('OpenConversation').slice(before).map(([id]) => id), name).toEqual(opened);
  }
});

test('a view that stays keeps its element while the arrangement changes around it', async () => {
  const { container } = render(PaneStage, { ttsEnabled: false });
  assignConversation('a', 1);
  await settle();
  const shown = container.querySelector('[data-slot="1"] > *');
  for (const [id, slot] of [['b', 4], ['c', 3], ['a', 2]] as [string, Slot][]) {
    assignConversation(id, slot);
    await settle();
  }
  expect(container.querySelector('[data-slot="2"] > *')).toBe(shown);
  expect(container.querySelector<HTMLElement>('.rail[data-slot="1"]')?.title).toBe('Pane 1 empty — assign from the list');
});
