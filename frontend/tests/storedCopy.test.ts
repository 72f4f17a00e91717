// The local memory's copy of a conversation: its stored events folded by the live
// reducers into the steps seen live, shown at once when a pane opens, replaced by the
// service's history, and read as an offline copy while the service cannot be reached.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen, waitFor } from '@testing-library/svelte';
import ConversationView from '../src/components/ConversationView.svelte';
import { entryOf, foldStored, handleActivity, handleAttention, setConversations, setHistory, setStored, shownRows } from '../src/lib/liveStore';
import { loadMarkdown } from '../src/lib/markdown';
import { OFFLINE_COPY, STORED_COPY } from '../src/lib/memory/marks';
import type { StoredConversation } from '../src/lib/types';
import { installFakeVelk, type FakeVelk } from './support/fakeVelk';

beforeAll(() => loadMarkdown());

let velk: FakeVelk;
let n = 0;
let conv: string;
beforeEach(() => {
  n += 1;
  conv = `stored${n}`;
  velk = installFakeVelk();
  setConversations([{ id: conv, name: 'Kept', pinned: false, updated_at: '', turn_count: 2 }]);
});
afterEach(() => {
  cleanup();
  velk.uninstall();
});

const env = (type: string, payload: Record<string, unknown>, id = conv) => ({ event_id: 'e', event_type: type, conversation_id: id, payload });

/** A turn as it went by live: three tool steps, two model steps with tokens, and an
 *  answer with a Go code block. */
function liveTurn(id: string, turn: string) {
  const events = [env('attention.user_message', { turn_id: turn, question: 'Why?' }, id)];
  for (let i = 1; i <= 3; i++) {
    events.push(env('activity.tool_start', { turn_id: turn, step_number: i, tool_name: `tool${i}`, input_summary: `in ${i}` }, id));
    events.push(env('activity.tool_end', { turn_id: turn, step_number: i, tool_name: `tool${i}`, duration_ms: 5 }, id));
  }
  for (let i = 4; i <= 5; i++) {
    events.push(env('activity.llm_start', { turn_id: turn, step_number: i, model: 'm1' }, id));
    events.push(env('activity.llm_end', { turn_id: turn, step_number: i, model: 'm1', duration_ms: 9, tokens_in: 100 * i, tokens_out: 10 * i }, id));
  }
  const blocks = [{ type: 'code', language: 'go', lines: ['x', 'y'] }];
  events.push(env('attention.done', { turn_id: turn, answer: { blocks, source: 'agent' } }, id));
  return { events, blocks };
}

/** The steps of a turn without their page-unique keys. */
const steps = (id: string, turn: string) =>
  entryOf(id)?.turnActivity.get(turn)?.activity.map(({ key: _, ...s }) => s);

describe('folding stored events', () => {
  it('gives the steps and answer the live reducers gave', () => {
    const { events } = liveTurn(`live${n}`, 't1');
    for (const e of events) (e.event_type.startsWith('activity.') ? handleActivity : handleAttention)(e);
    setStored(conv, { conversation_id: conv, turns: [], events: liveTurn(conv, 't1').events });
    expect(steps(conv, 't1')).toEqual(steps(`live${n}`, 't1'));
    expect(steps(conv, 't1')!.filter((s) => s.kind === 'llm').map((s) => [s.tokensIn, s.tokensOut])).toEqual([[400, 40], [500, 50]]);
    expect(shownRows(entryOf(conv)!).map((r) => [r.turn_id, r.answer])).toEqual([['t1', '```go\nx\ny\n```']]);
  });

  it('leaves unknown, malformed and foreign-looking events out without throwing', () => {
    const e = foldStored([null, 'text', { event_type: 'attention.future' }, env('activity.tool_start', { turn_id: 't', step_number: 1 }), 42]);
    expect(e.activity.map((s) => s.match)).toEqual(['t:1:tool']);
    expect(e.messages).toEqual([]);
  });
});

const stored = (turns: Record<string, unknown>[], events: unknown[] = []): StoredConversation =>
  ({ conversation_id: conv, turns, events }) as unknown as StoredConversation;

describe('the stored copy in the live store', () => {
  it('stands beside the entry until the history, which wins; the steps stay', () => {
    const { events } = liveTurn(conv, 't2');
    setStored(conv, stored([{ turn_id: 't1', question: 'old', answer: 'old answer' }, { turn_id: 'gone', question: 'dropped' }], events));
    expect(shownRows(entryOf(conv)!).map((r) => r.turn_id)).toEqual(['t1', 'gone', 't2']);
    expect(entryOf(conv)!.messages).toEqual([]); // the reducers never see the copy
    setHistory(conv, { turns: [{ turn_id: 't1', question: 'old', answer: 'changed' }, { turn_id: 't2', question: 'Why?', answer: 'x\ny', blocks: liveTurn(conv, 't2').blocks }] });
    const rows = shownRows(entryOf(conv)!);
    expect(rows.map((r) => [r.turn_id, r.answer, !!r.stored])).toEqual([['t1', 'changed', false], ['t2', '```go\nx\ny\n```', false]]);
    expect(steps(conv, 't2')).toHaveLength(5);
  });

  it('arriving after the history adds only steps', () => {
    setHistory(conv, { turns: [{ turn_id: 't1', question: 'q', answer: 'a' }] });
    setStored(conv, stored([{ turn_id: 'x', question: 'stale' }], liveTurn(conv, 't1').events));
    expect(shownRows(entryOf(conv)!).map((r) => [r.turn_id, r.answer])).toEqual([['t1', 'a']]);
    expect(steps(conv, 't1')).toHaveLength(5);
  });
});

/** The model steps' token counts of the folded steps, opened. */
async function tokensShown(): Promise<string[]> {
  const fold = screen.getByTestId('activity') as HTMLDetailsElement;
  if (!fold.open) {
    fold.open = true;
    fold.dispatchEvent(new Event('toggle'));
  }
  await waitFor(() => expect(fold.querySelector('.tokens')).toBeTruthy());
  return [...fold.querySelectorAll('.tokens')].map((el) => el.textContent ?? '');
}

describe('a pane opening a stored conversation', () => {
  const paneProps = () => ({ paneSlot: 1 as const, convId: conv, focused: true, ttsEnabled: false });
  const status = () => screen.queryByTestId('load-status')?.textContent ?? '';

  it('shows the stored turns at once, marked, then the service\'s history', async () => {
    let answer!: (h: unknown) => void;
    const { events } = liveTurn(conv, 't1');
    velk.answer({
      OpenStoredConversation: () => stored([], events),
      OpenConversation: () => new Promise((r) => (answer = r)) as never,
    });
    render(ConversationView, paneProps());
    await waitFor(() => expect(status()).toBe(STORED_COPY));
    expect(screen.getByTestId('answer').querySelector('pre code')?.textContent).toBe('x\ny');
    expect(await tokensShown()).toEqual(['↑400 ↓40', '↑500 ↓50']);
    // The turn's totals on its row, the conversation's in the header's tooltip.
    expect(screen.getByTestId('activity').querySelector('summary')?.textContent).toContain('↑900 ↓90');
    expect(screen.getByText('Kept').getAttribute('title')).toBe('Tokens of the turns seen by this window: ↑900 in, ↓90 out');
    answer({ conversation_id: conv, turns: [{ turn_id: 't1', question: 'Why?', answer: 'x\ny', blocks: liveTurn(conv, 't1').blocks }] });
    await waitFor(() => expect(status()).toBe(''));
    expect(screen.getByTestId('answer').querySelector('pre code')?.textContent).toBe('x\ny');
    expect(await tokensShown()).toEqual(['↑400 ↓40', '↑500 ↓50']);
  });

  it('reads as an offline copy without the service, and refreshes by itself when it is back', async () => {
    velk.answer({
      OpenStoredConversation: () => stored([{ turn_id: 't1', question: 'kept question', answer: 'kept answer' }]),
      OpenConversation: () => { throw new Error('brain service unreachable'); },
    });
    render(ConversationView, paneProps());
    await waitFor(() => expect(status()).toBe(OFFLINE_COPY));
    expect(screen.getByText('kept question')).toBeTruthy();
    velk.answer({ OpenConversation: () => ({ conversation_id: conv, turns: [{ turn_id: 't1', question: 'kept question', answer: 'fresh answer' }] }) as never });
    velk.emit('velk:connection', { seq: 2, bus_down: false, sign_in_down: false, brain_down: false });
    await waitFor(() => expect(status()).toBe(''));
    await screen.findByText('fresh answer');
  });

  it('without a stored copy, a failure reads as before', async () => {
    velk.answer({ OpenConversation: () => { throw new Error('brain service unreachable'); } });
    render(ConversationView, paneProps());
    await waitFor(() => expect(status()).toBe('brain service unreachable'));
  });
});
