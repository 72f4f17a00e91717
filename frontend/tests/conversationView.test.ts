import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { tick } from 'svelte';
import ConversationView from '../src/components/ConversationView.svelte';
import {
  addOptimisticQuestion, entryOf, handleAttention, setConversations, setHistory, setOriginID, unlockInput, upsertConversation,
} from '../src/lib/liveStore';
import { assignConversation, panes, setFocusedSlot } from '../src/lib/paneStore';
import { setTTS, VOICE_COMMAND_HELP, type TTS } from '../src/lib/speech';
import { noteSignedInAgain } from '../src/lib/session/session';
import { installFakeVelk, type FakeVelk } from './support/fakeVelk';

const ORIGIN = 'origin-here';
let velk: FakeVelk;
let tts: { speak: ReturnType<typeof vi.fn>; cancel: ReturnType<typeof vi.fn> };
let n = 0;
/** A fresh conversation id per test: the live store is page-wide. */
let conv: string;

beforeEach(() => {
  n += 1;
  conv = `c${n}`;
  velk = installFakeVelk({ OpenConversation: async (id) => ({ conversation_id: id, turns: [] }) });
  tts = { speak: vi.fn(async () => {}), cancel: vi.fn() };
  setTTS(tts as unknown as TTS);
  setOriginID(ORIGIN);
  setConversations([]);
});

afterEach(() => {
  cleanup();
  velk.uninstall();
});

type Props = { paneSlot: 1 | 2 | 3 | 4; convId: string | null; focused: boolean; ttsEnabled: boolean; onfocusslot?: (s: number) => void };
function show(over: Partial<Props> = {}) {
  const props: Props = { paneSlot: 1, convId: conv, focused: true, ttsEnabled: false, ...over };
  const r = render(ConversationView, props);
  return { ...r, view: r.component as unknown as { sendFromParent(m: unknown): void; detailsFromParent(): void; commandHelpFromParent(): void } };
}

/** Renders and waits until the view's history load has been filed. */
async function shown(over: Partial<Props> = {}) {
  const r = show(over);
  await waitFor(() => expect(entryOf(conv)?.loaded).toBe(true));
  await waitFor(() => expect(statusText()).toBe(''));
  return r;
}

/** A conversation whose history (also as OpenConversation answers it) holds `h`. */
function history(h: Record<string, unknown>) {
  setHistory(conv, h);
  velk.answer({ OpenConversation: async () => ({ conversation_id: conv, ...h }) as never });
}

const statusText = () => screen.queryByTestId('load-status')?.textContent ?? '';
const questions = () => screen.queryAllByTestId('question').map((q) => q.textContent);

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function done(turnID: string, answer: string | Record<string, unknown>, extra: Record<string, unknown> = {}) {
  handleAttention({ event_type: 'attention.done', conversation_id: conv, payload: { turn_id: turnID, answer, ...extra } });
}

describe('loading', () => {
  it('shows "Loading…" until the first history arrives, then its rows', async () => {
    const open = deferred<unknown>();
    velk.answer({ OpenConversation: () => open.promise as never });
    show();
    expect(statusText()).toBe('Loading…');
    expect(screen.queryByText('Start the conversation — type below.')).toBeNull();
    open.resolve({ conversation_id: conv, turns: [{ turn_id: 't1', turn_number: 1, question: 'hi', answer: 'hello', created_at: '' }] });
    await waitFor(() => expect(questions()).toEqual(['hi']));
    await waitFor(() => expect(statusText()).toBe(''));
  });

  it('shows a conversation placed a second time at once, without "Loading…"', async () => {
    setHistory(conv, { turns: [{ turn_id: 't1', question: 'kept', answer: 'yes' }] });
    const open = deferred<unknown>();
    velk.answer({ OpenConversation: () => open.promise as never });
    show();
    expect(statusText()).toBe('');
    expect(questions()).toEqual(['kept']);
    open.resolve({ conversation_id: conv, turns: [] });
    await waitFor(() => expect(velk.callsOf('OpenConversation')).toEqual([[conv]]));
    // Rows on screen stay: the later history only reconciles the in-flight state.
    expect(questions()).toEqual(['kept']);
  });

  it('drops an OpenConversation answer that arrives after the view has gone', async () => {
    const open = deferred<unknown>();
    velk.answer({ OpenConversation: () => open.promise as never });
    const { unmount } = show();
    unmount();
    open.resolve({ conversation_id: conv, turns: [{ turn_id: 't', question: 'late' }] });
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(entryOf(conv)?.messages ?? []).toEqual([]);
  });

  it('shows a failed load in the header', async () => {
    velk.answer({ OpenConversation: () => { throw new Error('brain: 502'); } });
    show();
    await waitFor(() => expect(statusText()).toBe('brain: 502'));
  });

  it('reads its conversation again when an expired sign-in works again', async () => {
    const expired = 'acquire bearer token: session expired; re-authentication required';
    velk.answer({ OpenConversation: () => { throw new Error(expired); } });
    show();
    await waitFor(() => expect(statusText()).toBe(expired));
    history({ turns: [{ turn_id: 't1', question: 'back', answer: 'yes' }] });
    noteSignedInAgain();
    await waitFor(() => expect(statusText()).toBe(''));
    expect(questions()).toEqual(['back']);
    expect(velk.callsOf('OpenConversation')).toEqual([[conv], [conv]]);
  });
});

describe('sending', () => {
  it('sends the text as the answer to a free-text question and adds no bubble', async () => {
    history({ turns: [], pending_clarification: { clarification_id: 'q1', question: 'Which branch?' } });
    const { view } = await shown();
    expect(entryOf(conv)!.clarification).not.toBeNull();
    view.sendFromParent({ question: 'main', attachments: [], voice: false });
    await waitFor(() => expect(entryOf(conv)!.clarification).toBeNull());
    expect(velk.callsOf('SendClarificationAnswer')).toEqual([[conv, 'q1', 'main']]);
    expect(velk.callsOf('SendTurn')).toEqual([]);
    expect(questions()).toEqual([]);
  });

  it('keeps the question and shows the failure when the answer is refused', async () => {
    history({ turns: [], pending_clarification: { clarification_id: 'q1', question: 'Which branch?' } });
    velk.answer({ SendClarificationAnswer: () => { throw new Error('bus down'); } });
    const { view } = await shown();
    view.sendFromParent('main');
    await waitFor(() => expect(statusText()).toBe('bus down'));
    expect(entryOf(conv)!.clarification?.clarification_id).toBe('q1');
  });

  it('shows the question at once, sends it, and cancels speech afterwards', async () => {
    const sent = deferred<void>();
    velk.answer({ SendTurn: () => sent.promise });
    const { view } = await shown({ ttsEnabled: true });
    view.sendFromParent('What changed?');
    await waitFor(() => expect(questions()).toEqual(['What changed?']));
    expect(screen.getByTestId('thinking')).toBeTruthy();
    expect(velk.callsOf('SendTurn')).toEqual([[conv, 'What changed?', true]]);
    expect(tts.cancel).not.toHaveBeenCalled();
    sent.resolve();
    await waitFor(() => expect(tts.cancel).toHaveBeenCalled());
  });

  it('sends attachments with the turn and the event\'s voice flag over the switch', async () => {
    const { view } = show({ ttsEnabled: true });
    const refs = [{ id: 'a1', mime_type: 'image/png', filename: 'x.png' }];
    view.sendFromParent({ question: 'look', attachments: refs, voice: false });
    await waitFor(() => expect(velk.callsOf('SendTurnWithAttachments')).toEqual([[conv, 'look', refs, false]]));
  });

  it('queues a message sent while a turn runs, behind anything queued before it', async () => {
    const { queueOf } = await import('../src/lib/queue/store');
    const { view } = await shown();
    view.sendFromParent('first');
    view.sendFromParent({ question: 'second', attachments: [], voice: true });
    expect(velk.callsOf('SendTurn')).toEqual([[conv, 'first', false]]);
    expect(queueOf(conv).items.map((m) => [m.question, m.voice])).toEqual([['second', true]]);
    await waitFor(() => expect(questions()).toEqual(['first']));
  });

  it('takes a failed turn out of the list again and shows the failure', async () => {
    velk.answer({ SendTurn: () => { throw new Error('not signed in — run: velk login'); } });
    const { view } = show();
    view.sendFromParent('hello');
    await waitFor(() => expect(statusText()).toBe('not signed in — run: velk login'));
    expect(questions()).toEqual([]);
    expect(entryOf(conv)!.pendingAnswer).toBe(false);
    expect(tts.cancel).toHaveBeenCalled();
  });

  it('keeps a turn whose outcome is unknown, marked, and sends that same input again', async () => {
    const unknown = 'publish input: not confirmed: publish jetstream "velk.conv.u.c.input": context deadline exceeded';
    velk.answer({ SendTurn: () => { throw Object.assign(new Error(unknown), { detail: { input_id: '01JINPUT' } }); } });
    const again = deferred<void>();
    velk.answer({ SendInputAgain: () => again.promise });
    const { view } = show();
    view.sendFromParent('hello');
    await waitFor(() => expect(statusText()).toBe(unknown));
    expect(questions()).toEqual(['hello']);
    expect(screen.getByTestId('unconfirmed').textContent).toContain('not confirmed');
    expect(entryOf(conv)!.pendingAnswer).toBe(false);

    await fireEvent.click(screen.getByTestId('send-again'));
    expect(velk.callsOf('SendInputAgain')).toEqual([['01JINPUT']]);
    expect((screen.getByTestId('send-again') as HTMLButtonElement).disabled).toBe(true);
    again.resolve();
    await waitFor(() => expect(screen.queryByTestId('unconfirmed')).toBeNull());
    expect(statusText()).toBe('');
    expect(questions()).toEqual(['hello']);
    expect(entryOf(conv)!.pendingAnswer).toBe(true);
  });

  it('keeps the mark when sending again fails, and drops it when the agent echoes the turn', async () => {
    velk.answer({
      SendTurn: () => { throw Object.assign(new Error('publish input: not confirmed: timeout'), { detail: { input_id: '01JX' } }); },
      SendInputAgain: () => { throw new Error('publish input: not confirmed: timeout'); },
    });
    const { view } = show();
    view.sendFromParent('again?');
    await waitFor(() => expect(screen.queryByTestId('unconfirmed')).not.toBeNull());
    await fireEvent.click(screen.getByTestId('send-again'));
    await waitFor(() => expect((screen.getByTestId('send-again') as HTMLButtonElement).disabled).toBe(false));
    expect(screen.queryByTestId('unconfirmed')).not.toBeNull();
    // The stream held the first copy after all: the agent's echo binds the row.
    handleAttention({ event_type: 'attention.user_message', conversation_id: conv,
      payload: { turn_id: 't1', question: 'again?', origin_id: ORIGIN } });
    await waitFor(() => expect(screen.queryByTestId('unconfirmed')).toBeNull());
    expect(questions()).toEqual(['again?']);
  });

  it.each([
    ['an answer is pending', () => addOptimisticQuestion(conv, 'first')],
    ['a tool approval is pending', () => setHistory(conv, { turns: [], pending_clarification: { clarification_id: 'a', question: 'ok?', pending_tool_calls: [{ name: 'bash' }] } })],
  ])('drops a turn silently while %s', async (_n, arrange) => {
    arrange();
    const { view } = show();
    view.sendFromParent('second');
    await Promise.resolve();
    expect(velk.callsOf('SendTurn')).toEqual([]);
    expect(velk.callsOf('SendClarificationAnswer')).toEqual([]);
    expect(questions()).not.toContain('second');
  });

  it('ignores a send without a conversation', () => {
    const { view } = show({ convId: null });
    view.sendFromParent('lost');
    expect(velk.calls.filter(([op]) => op.startsWith('Send'))).toEqual([]);
  });
});

describe('reading answers aloud', () => {
  const voiceAnswer = (origin: string) => ({ voice: true, origin_id: origin });

  it.each([
    ['this page\'s voice answer in the focused pane', ORIGIN, true, true, ['Short.']],
    ['an answer to a turn from another device', 'elsewhere', true, true, []],
    ['any answer in an unfocused pane', ORIGIN, false, true, []],
    ['with read-aloud off', ORIGIN, true, false, []],
  ])('%s', async (_n, origin, focused, ttsEnabled, spoken) => {
    await shown({ focused, ttsEnabled });
    handleAttention({ event_type: 'attention.user_message', conversation_id: conv, payload: { turn_id: 't1', question: 'q' } });
    done('t1', { blocks: [{ type: 'paragraph', content: 'The long answer.' }], short_summary: 'Short.' } as never, voiceAnswer(origin));
    await Promise.resolve();
    await waitFor(() => expect(screen.queryAllByTestId('answer')).toHaveLength(1));
    expect(tts.speak.mock.calls.map((c) => c[0])).toEqual(spoken);
  });

  it('reads each turn once, also when the list changes again', async () => {
    await shown({ ttsEnabled: true });
    done('t1', 'one', { voice: true, origin_id: ORIGIN });
    await waitFor(() => expect(tts.speak).toHaveBeenCalledTimes(1));
    handleAttention({ event_type: 'attention.user_message', conversation_id: conv, payload: { turn_id: 't2', question: 'more', source: 'web' } });
    await waitFor(() => expect(questions()).toContain('more'));
    expect(tts.speak).toHaveBeenCalledTimes(1);
  });
});

describe('details, help and speech failures', () => {
  it('says "No answer to expand." without a voice answer from this page', async () => {
    setHistory(conv, { turns: [{ turn_id: 't1', question: 'q', answer: 'typed answer' }] });
    const { view } = show({ ttsEnabled: true });
    view.detailsFromParent();
    await waitFor(() => expect(statusText()).toBe('No answer to expand.'));
    expect(tts.speak).not.toHaveBeenCalled();
  });

  it('replays the last voice answer in full', async () => {
    setHistory(conv, { turns: [] });
    const { view } = show({ focused: false });
    done('t1', { blocks: [{ type: 'paragraph', content: 'Every word of it.' }], short_summary: 'Gist.' } as never, { voice: true, origin_id: ORIGIN });
    view.detailsFromParent();
    expect(tts.speak.mock.calls.map((c) => c[0])).toEqual(['Every word of it.']);
  });

  it.each([
    [true, [VOICE_COMMAND_HELP]],
    [false, []],
  ])('shows the command help and speaks it when read-aloud is %s', async (ttsEnabled, spoken) => {
    const { view } = show({ ttsEnabled });
    view.commandHelpFromParent();
    await waitFor(() => expect(statusText()).toBe(VOICE_COMMAND_HELP));
    expect(tts.speak.mock.calls.map((c) => c[0])).toEqual(spoken);
  });

  it.each([
    ['its message', new Error('Speech stopped: quota'), 'Speech stopped: quota'],
    ['"Speech stopped." without one', undefined, 'Speech stopped.'],
  ])('shows a speaking failure as %s', async (_n, failure, text) => {
    tts.speak.mockImplementation(async () => { throw failure; });
    const { view } = show({ ttsEnabled: true });
    view.commandHelpFromParent();
    await waitFor(() => expect(statusText()).toBe(text));
  });
});

describe('header', () => {
  it.each([
    ['idle', () => {}, 'Idle', '·'],
    ['working', () => addOptimisticQuestion(conv, 'q'), 'Working…', '●'],
    ['attention', () => setHistory(conv, { turns: [], pending_clarification: { clarification_id: 'x', question: '?' } }), 'Needs attention', '!'],
  ])('marks the %s state', async (state, arrange, tooltip, mark) => {
    arrange();
    const { container } = show();
    const el = container.querySelector(`[data-state="${state}"]`)!;
    expect(el.getAttribute('title')).toBe(tooltip);
    expect(el.textContent).toBe(mark);
  });

  it('shows the slot, the name and the repo chip, and focuses on a click', async () => {
    upsertConversation({ id: conv, name: 'Release notes', repo_binding: 'bound', repo: 'velk/zuzo' });
    const onfocusslot = vi.fn();
    show({ paneSlot: 3, onfocusslot });
    expect(screen.getByText('[3]')).toBeTruthy();
    expect(screen.getByText('Release notes')).toBeTruthy();
    expect(screen.getByText('velk/zuzo').getAttribute('title')).toBe('repo: velk/zuzo');
    await fireEvent.click(screen.getByTitle('Click to focus this pane'));
    expect(onfocusslot).toHaveBeenCalledWith(3);
  });

  it('names an unnamed conversation and a bound repo without a name', () => {
    upsertConversation({ id: conv, name: '', repo_binding: 'bound' });
    show();
    expect(screen.getByText('New conversation')).toBeTruthy();
    expect(screen.getByText('repo').getAttribute('title')).toBe('repo bound');
  });

  it('"✕" takes the conversation out of the panes without focusing it', async () => {
    assignConversation(conv, 2);
    setFocusedSlot(2);
    const onfocusslot = vi.fn();
    show({ paneSlot: 2, onfocusslot });
    await fireEvent.click(screen.getByLabelText('Remove from pane'));
    expect(Object.values(get(panes)).some((o) => o?.id === conv)).toBe(false);
    expect(onfocusslot).not.toHaveBeenCalled();
  });
});

describe('what a screen reader hears', () => {
  it('a failed turn is said in a live region outside the header button', async () => {
    setHistory(conv, { turns: [] });
    addOptimisticQuestion(conv, 'q');
    show();
    const region = screen.getByTestId('status-announce');
    expect(region.getAttribute('role')).toBe('status');
    expect(region.closest('button')).toBeNull();
    handleAttention({ event_type: 'attention.error', conversation_id: conv, payload: { turn_id: 't1', error: 'model overloaded' } });
    await tick();
    expect(region.textContent).toBe('model overloaded');
  });
});

describe('stall', () => {
  afterEach(() => vi.useRealTimers());

  it('warns after three minutes without events and "Unlock input" lets the user send again', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    setHistory(conv, { turns: [] });
    addOptimisticQuestion(conv, 'slow one');
    show();
    expect(screen.queryByRole('alert')).toBeNull();
    // The clock ticks every 15 s: the first tick past three minutes is at 195 s.
    vi.advanceTimersByTime(180_000);
    await tick();
    expect(screen.queryByRole("alert")).toBeNull();
    vi.advanceTimersByTime(15_000);
    await tick();
    expect(screen.getByRole('alert').textContent).toContain('⚠ No activity for a while — turn may have stalled');
    await fireEvent.click(screen.getByText('Unlock input'));
    expect(entryOf(conv)!.pendingAnswer).toBe(false);
    await tick();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('idle panes keep no timer; waiting panes share one, which stops when the last answer comes', async () => {
    const timers = vi.spyOn(globalThis, 'setInterval');
    const stops = vi.spyOn(globalThis, 'clearInterval');
    for (const [i, id] of ['idle-1', 'idle-2', 'wait-1', 'wait-2'].entries()) {
      setHistory(id, { turns: [] });
      show({ convId: id, paneSlot: (i + 1) as 1 | 2 | 3 | 4, focused: i === 0 });
    }
    await tick();
    expect(timers).not.toHaveBeenCalled();
    addOptimisticQuestion('wait-1', 'q');
    addOptimisticQuestion('wait-2', 'q');
    await tick();
    expect(timers).toHaveBeenCalledTimes(1);
    unlockInput('wait-1');
    await tick();
    expect(stops).not.toHaveBeenCalled();
    unlockInput('wait-2');
    await tick();
    expect(stops).toHaveBeenCalledTimes(1);
  });
});
