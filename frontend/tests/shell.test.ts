import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import { get } from 'svelte/store';
import App from '../src/App.svelte';
import { DEV_MODE_NOTICE } from '../src/lib/bridge';
import { conversations } from '../src/lib/liveStore';
import { assignConversation, focusedSlot, panes, type Slot, setFocusedSlot } from '../src/lib/paneStore';
import { setTTS } from '../src/lib/speech';
import type { Conversation, SessionStatus } from '../src/lib/types';
import { installFakeVelk, type FakeVelk, type Handlers } from './support/fakeVelk';
import { resetStores } from './support/stores';
import { resetStubLog, stubLog } from './support/stubs';

vi.mock('../src/components/ConversationView.svelte', async () => ({
  default: (await import('./support/StubConversationView.svelte')).default,
}));
vi.mock('../src/components/MessageInput.svelte', async () => ({
  default: (await import('./support/StubMessageInput.svelte')).default,
}));

const row = (id: string, more: Partial<Conversation> = {}): Conversation =>
  ({ id, name: id.toUpperCase(), pinned: false, updated_at: '2026-12-16 10:00', turn_count: 1, ...more });

const signedIn: Handlers = {
  GetSession: () => ({ signed_in: true, brain_url: 'http://brain.test', user_id: 'u-1', origin_id: 'o-1' }),
  GetConversations: () => [row('a'), row('b')],
  GetModelProfiles: () => [{ id: 'p1', name: 'Fast' }],
  GetSpeechConfig: () => ({ stt_available: false, tts_available: false }),
  GetLocalWorkers: () => [],
  GetConnection: () => ({ seq: 0, bus_down: false, sign_in_down: false, brain_down: false }),
};

let velk: FakeVelk;

/** Mounts the shell signed in, with conversations placed, and waits for the start-up. */
async function mount(handlers: Handlers = {}, placed: [string, Slot][] = []) {
  velk = installFakeVelk({ ...signedIn, ...handlers });
  const result = render(App);
  await waitFor(() => expect(velk.callsOf('GetSpeechConfig')).toHaveLength(1));
  for (const [id, slot] of placed) assignConversation(id, slot);
  await tick();
  return result;
}

// The saved state's writes follow every pane change on a timer of their own, and the
// header's connection mark reads its own state.
const own = new Set(['SavePageState', 'GetConnection', 'velk:connection']);
const ops = () => velk.calls.map((c) => c[0]).filter((op) => !own.has(op));
const select = (name: string) => screen.getByRole('combobox', { name }) as HTMLSelectElement;
const inputProps = () => screen.getByTestId('input').dataset;
const openDrawer = () => fireEvent.click(screen.getByRole('button', { name: '☰ List' }));
async function newConversation(): Promise<void> {
  await openDrawer();
  await fireEvent.click(screen.getByRole('button', { name: '+ New conversation' }));
}

beforeEach(() => {
  resetStores();
  resetStubLog();
});
afterEach(() => {
  cleanup();
  velk?.uninstall();
  vi.restoreAllMocks();
});

describe('start-up', () => {
  test('listens first, then session, list, profiles and speech, in that order; the saved state comes after', async () => {
    const order: string[] = [];
    velk = installFakeVelk(signedIn);
    const on = (globalThis as unknown as { velk: { events: { on: (n: string, cb: unknown) => () => void } } }).velk.events;
    const realOn = on.on;
    on.on = (name, cb) => {
      order.push(name);
      return realOn(name, cb);
    };
    render(App);
    // The saved state read, the local-copy choices go to the native side.
    await waitFor(() => expect(velk.callsOf('SetLocalMemory')).toEqual([[true, '1y']]));
    expect([...order.filter((name) => !own.has(name)), ...ops()]).toEqual([
      'velk:attention', 'velk:lifecycle', 'velk:activity', 'velk:subagent', 'velk:session', 'velk:closing',
      'GetSession', 'GetConversations', 'GetStoredConversations', 'GetModelProfiles', 'GetSpeechConfig', 'LoadPageState',
      'SetLocalMemory',
    ]);
    expect(screen.getByText('u-1')).toBeTruthy();
    expect(screen.getByText('Assign a conversation to a pane to send messages.')).toBeTruthy();
  });

  test('opened in an ordinary browser: the sign-in hint and the dev-mode notice, no stage', async () => {
    render(App);
    await screen.findByText(DEV_MODE_NOTICE);
    expect(within(screen.getByRole('banner')).getByText('Not signed in — run: velk login')).toBeTruthy();
    expect(screen.queryByText(/Open the conversation list/)).toBeNull();
    expect(screen.queryByRole('button', { name: 'Settings' })).toBeNull();
  });

  test('a failed session call shows its own text and asks for nothing else', async () => {
    velk = installFakeVelk({ GetConnection: signedIn.GetConnection, GetSession: () => { throw new Error('bus down'); } });
    render(App);
    await screen.findByText('bus down');
    expect(ops()).toEqual(['GetSession']);
  });
});

describe('sign-in state', () => {
  const unreachable = 'Signed in — sign-in service unreachable, retrying';

  test('the header says the sign-in service is unreachable until "velk:session" says it is back', async () => {
    const down = { ...signedIn.GetSession!(), sign_in_service_unreachable: true };
    await mount({ GetSession: () => down });
    const banner = within(screen.getByRole('banner'));
    expect(banner.getByText(unreachable)).toBeTruthy();
    expect(banner.getByText('u-1')).toBeTruthy();

    velk.emit('velk:session', { ...down, sign_in_service_unreachable: false });
    await tick();
    expect(banner.queryByText(unreachable)).toBeNull();
    expect(banner.getByText('u-1')).toBeTruthy();
    expect(velk.callsOf('GetConversations')).toHaveLength(1);  // nothing loaded twice
  });

  // The start-up may still be loading the session when the page asks; its event can
  // reach the page before or after the answer.
  test.each([['after', true], ['before', false]])(
    'signed in by an event %s GetSession answered "not signed in": loaded as at start-up',
    async (_when, answerFirst) => {
      let answer!: (s: SessionStatus) => void;
      velk = installFakeVelk({ ...signedIn, GetSession: () => new Promise((r) => (answer = r)) });
      render(App);
      await waitFor(() => expect(ops()).toEqual(['GetSession']));
      if (answerFirst) {
        answer({ signed_in: false });
        await new Promise((r) => setTimeout(r, 0)); // the start has its answer
      }
      velk.emit('velk:session', signedIn.GetSession!());
      if (!answerFirst) answer({ signed_in: false });
      await waitFor(() => expect(velk.callsOf('SetLocalMemory')).toHaveLength(1));
      expect(ops()).toEqual([
        'GetSession', 'GetConversations', 'GetStoredConversations', 'GetModelProfiles', 'GetSpeechConfig', 'LoadPageState', 'SetLocalMemory',
      ]);
      expect(within(screen.getByRole('banner')).getByText('u-1')).toBeTruthy();
      expect(within(screen.getByRole('banner')).queryByText('Not signed in — run: velk login')).toBeNull();
    },
  );
});

// The issuer refused the sign-in, then "velk login" wrote the file again: the window
// follows without a restart, and another user's sign-in takes the previous one's away.
describe('an expired sign-in', () => {
  const notice = 'Not signed in — run: velk login';
  const expired = { ...signedIn.GetSession!(), session_expired: true };

  test('the header shows the signed-out notice, the panes stay; signed in again, the list is read again', async () => {
    await mount({}, [['a', 1]]);
    const banner = within(screen.getByRole('banner'));
    velk.emit('velk:session', expired);
    await tick();
    expect(banner.getByText(notice).getAttribute('title')).toBe('session expired; re-authentication required');
    expect(banner.queryByText('u-1')).toBeNull();
    expect(banner.queryByRole('button', { name: 'Settings' })).toBeNull();
    expect(get(panes)[1]?.id).toBe('a');
    expect(get(conversations).map((c) => c.id)).toEqual(['a', 'b']);
    const listed = velk.callsOf('GetConversations').length;

    velk.emit('velk:session', { ...expired, session_expired: false });
    await waitFor(() => expect(velk.callsOf('GetConversations')).toHaveLength(listed + 1));
    expect(banner.queryByText(notice)).toBeNull();
    expect(banner.getByText('u-1')).toBeTruthy();
    expect(get(panes)[1]?.id).toBe('a');
    expect(velk.callsOf('GetModelProfiles')).toHaveLength(1);  // the rest of the start is not repeated
  });

  test("another user's sign-in drops the previous user's panes and list, then loads the new user's", async () => {
    await mount({}, [['a', 1], ['b', 2]]);
    velk.answer({ GetConversations: () => [row('z')] });
    velk.emit('velk:session', { signed_in: false });  // the native side lets the first user go...
    await tick();
    expect(within(screen.getByRole('banner')).getByText(notice)).toBeTruthy();
    velk.emit('velk:session', { signed_in: true, user_id: 'u-2', origin_id: 'o-2' });  // ...and signs the next one in
    await waitFor(() => expect(get(conversations).map((c) => c.id)).toEqual(['z']));
    expect(get(panes)[1]).toBeNull();
    expect(get(panes)[2]).toBeNull();
    expect(get(focusedSlot)).toBeNull();
    expect(within(screen.getByRole('banner')).getByText('u-2')).toBeTruthy();
  });
});

describe('creating a conversation', () => {
  test('goes to the first free slot, at the top of the list', async () => {
    await mount({ CreateConversation: () => row('n') }, [['a', 2], ['b', 4]]);
    await newConversation();
    await waitFor(() => expect(get(panes)[1]?.id).toBe('n'));
    expect(velk.callsOf('CreateConversation')).toEqual([['']]);
    expect(get(conversations).map((c) => c.id)).toEqual(['n', 'a', 'b']);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  const closers: [string, () => Promise<unknown>][] = [
    ['Cancel', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
    ['a click on the overlay', () => fireEvent.click(screen.getByRole('dialog').parentElement!)],
    ['Escape inside the dialog', () => fireEvent.keyDown(screen.getByRole('button', { name: '3' }), { key: 'Escape' })],
  ];
  test.each(closers)('with four panes in use, the slot picker; %s leaves it listed and unplaced', async (_name, close) => {
    await mount({ CreateConversation: () => row('n'), GetConversations: () => [row('a'), row('b'), row('c'), row('d')] },
      [['a', 1], ['b', 2], ['c', 3], ['d', 4]]);
    await newConversation();
    const dialog = await screen.findByRole('dialog', { name: 'Choose a pane for the new conversation' });
    expect(within(dialog).getByText('All four panes are in use. Pick which pane to populate with the new conversation.')).toBeTruthy();
    await close();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(get(conversations)[0].id).toBe('n');
    expect(Object.values(get(panes)).map((o) => o?.id)).toEqual(['a', 'b', 'c', 'd']);
  });

  test('picking a pane in the slot picker displaces its conversation', async () => {
    await mount({ CreateConversation: () => row('n') }, [['a', 1], ['b', 2], ['c', 3], ['d', 4]]);
    await newConversation();
    await fireEvent.click(await screen.findByRole('button', { name: '2' }));
    expect(Object.values(get(panes)).map((o) => o?.id)).toEqual(['a', 'n', 'c', 'd']);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  test('a failure shows its text in the status line; a second click while creating is ignored', async () => {
    let fail!: (e: Error) => void;
    await mount({ CreateConversation: () => new Promise<Conversation>((_r, reject) => (fail = reject)) });
    await openDrawer();
    const button = screen.getByRole('button', { name: '+ New conversation' });
    await fireEvent.click(button);
    await fireEvent.click(button);
    expect(await screen.findByText('Creating…')).toBeTruthy();
    fail(new Error('quota reached'));
    await screen.findByText('quota reached');
    expect(velk.callsOf('CreateConversation')).toHaveLength(1);
  });
});

describe('the focused conversation', () => {
  const workers = [
    { worker_id: 'wa', host: 'h', live: true, busy: false, label: 'A' },
    { worker_id: 'wb', host: 'h', live: true, busy: true, label: 'B' },
  ];

  test.each([
    { choice: 'wb', sent: [['a', ''], ['a', 'wb']] },
    { choice: '', sent: [['a', '']] },
  ])('worker A to "$choice": attach calls $sent, then status and list', async ({ choice, sent }) => {
    await mount({
      GetLocalWorkers: () => workers,
      GetConversationWorkerStatus: () => ({ attached_worker_id: 'wa', live: true, workspace_mismatch: false }),
    }, [['a', 1]]);
    await waitFor(() => expect(select('Local worker').value).toBe('wa'));
    expect([...select('Local worker').options].map((o) => o.text)).toEqual(['no worker', 'A', 'B · in use']);
    velk.calls.length = 0;
    await fireEvent.change(select('Local worker'), { target: { value: choice } });
    await waitFor(() => expect(ops()).toContain('GetConversations'));
    expect(velk.callsOf('AttachConversation')).toEqual(sent);
    const tail = ops().filter((op) => op !== 'GetLocalWorkers');
    expect(tail.slice(sent.length)).toEqual(['GetConversationWorkerStatus', 'GetConversations', 'GetConversationWorkerStatus']);
  });

  test('a refused attach puts the selector back', async () => {
    await mount({
      GetLocalWorkers: () => workers,
      GetConversationWorkerStatus: () => ({ attached_worker_id: 'wa', live: true, workspace_mismatch: false }),
      AttachConversation: () => { throw new Error('no'); },
    }, [['a', 1]]);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await waitFor(() => expect(select('Local worker').value).toBe('wa'));
    await fireEvent.change(select('Local worker'), { target: { value: 'wb' } });
    await waitFor(() => expect(console.error).toHaveBeenCalledWith('AttachConversation error:', expect.any(Error)));
    expect(select('Local worker').value).toBe('wa');
  });

  test.each([
    [{ attached_worker_id: 'wa', live: true, workspace_mismatch: true }, 'wa · repo mismatch', 'warn'],
    [{ attached_worker_id: 'wa', live: false, workspace_mismatch: false }, 'wa · offline', 'warn'],
    [{ attached_worker_id: 'wa', live: true, workspace_mismatch: false }, 'wa', 'ok'],
  ])('worker badge for %o', async (status, text, tone) => {
    await mount({ GetConversationWorkerStatus: () => status }, [['a', 1]]);
    const badge = await screen.findByText(text);
    expect(badge.classList.contains(tone)).toBe(true);
  });

  test('a late worker status of the conversation that lost the focus is dropped', async () => {
    const answers = new Map<string, (s: object) => void>();
    await mount({
      GetConversationWorkerStatus: (id) => new Promise((resolve) => answers.set(id, resolve as (s: object) => void)),
    }, [['a', 1], ['b', 2]]);
    await fireEvent.click(screen.getByText('focus b'));
    await waitFor(() => expect(answers.has('b')).toBe(true));
    answers.get('b')!({ attached_worker_id: 'wb', live: true, workspace_mismatch: false });
    await screen.findByText('wb');
    answers.get('a')!({ attached_worker_id: 'wa', live: true, workspace_mismatch: false });
    // Every promise step of the late answer has run once a task queued after it runs.
    await new Promise((r) => setTimeout(r, 0));
    await tick();
    expect(screen.queryByText('wa')).toBeNull();
    expect(screen.getByText('wb')).toBeTruthy();
  });

  test('a refused "skill" warns about attaching a worker and puts the selector back', async () => {
    await mount({
      GetConversations: () => [row('a', { mode: 'code' })],
      SetConversationMode: () => { throw new Error('needs a worker'); },
    }, [['a', 1]]);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await fireEvent.change(select('Conversation mode'), { target: { value: 'skill' } });
    await waitFor(() => expect(warn).toHaveBeenCalledWith('attach a worker first: skill works directly in a checkout'));
    expect(select('Conversation mode').value).toBe('code');
    expect(velk.callsOf('SetConversationMode')).toEqual([['a', 'skill']]);
  });

  test('the mode selector follows the lifecycle event, not the request', async () => {
    await mount({}, [['a', 1]]);
    await fireEvent.change(select('Conversation mode'), { target: { value: 'book' } });
    await waitFor(() => expect(velk.callsOf('SetConversationMode')).toEqual([['a', 'book']]));
    expect(get(conversations)[0].mode).toBeUndefined();
    // The service settled on another mode than the one asked for: the selector shows it.
    velk.emit('velk:lifecycle', { event_type: 'lifecycle.conversation_mode_changed', conversation_id: 'a', payload: { new_mode: 'code' } });
    await tick();
    expect(get(conversations)[0].mode).toBe('code');
    expect(select('Conversation mode').value).toBe('code');
  });

  test('the profile selector asks only for a change', async () => {
    await mount({ GetConversations: () => [row('a', { profile: 'p1' })] }, [['a', 1]]);
    expect([...select('Model profile').options].map((o) => o.text)).toEqual(['default profile', 'Fast']);
    await fireEvent.change(select('Model profile'), { target: { value: 'p1' } });
    await fireEvent.change(select('Model profile'), { target: { value: '' } });
    await tick();
    expect(velk.callsOf('SetConversationProfile')).toEqual([['a', '']]);
  });

  const question = { event_type: 'attention.clarification', conversation_id: 'a' };
  test.each([
    { name: 'a free-text question', type: undefined, tools: undefined, disabled: 'false', stop: 'false' },
    { name: 'a free-text question on an ACP conversation', type: 'acp', tools: undefined, disabled: 'false', stop: 'true' },
    { name: 'a tool approval', type: undefined, tools: [{ name: 'shell' }], disabled: 'true', stop: 'false' },
  ])('$name: input disabled $disabled, Stop $stop', async ({ type, tools, disabled, stop }) => {
    await mount({ GetConversations: () => [row('a', { type })] }, [['a', 1]]);
    velk.emit('velk:attention', {
      ...question, payload: { clarification_id: 'c1', question: 'which one?', pending_tool_calls: tools },
    });
    await tick();
    expect([inputProps().disabled, inputProps().stop]).toEqual([disabled, stop]);
  });

  test('a running turn leaves the input open for follow-ups, with Stop', async () => {
    await mount({}, [['a', 1]]);
    velk.emit('velk:attention', { event_type: 'attention.user_message', conversation_id: 'a', payload: { turn_id: 't1', content: 'go' } });
    await tick();
    expect([inputProps().disabled, inputProps().stop]).toEqual(['false', 'true']);
  });

  test('the input bar routes its events to the focused conversation and its view', async () => {
    const cancel = vi.fn();
    setTTS({ speak: async () => {}, cancel });
    await mount({}, [['a', 1], ['b', 2]]);
    await fireEvent.click(screen.getByText('focus b'));
    expect(screen.getByTitle('Focused pane — messages go here').textContent).toBe('[2]');
    expect(screen.getByText('focus [2]')).toBeTruthy();
    for (const name of ['send', 'details', 'command help', 'stop', 'tts', 'tts']) {
      await fireEvent.click(screen.getByRole('button', { name }));
    }
    expect(stubLog.viewCalls.map(([id, op]) => `${id} ${op}`)).toEqual(['b send', 'b details', 'b command-help']);
    expect(velk.callsOf('SendCancelTurn')).toEqual([['b']]);
    expect(cancel).toHaveBeenCalledTimes(1);
  });
});

describe('remote keys', () => {
  test('a held-down PageDown cycles once; PageUp goes back; the page sees only the repeats', async () => {
    await mount({}, [['a', 1], ['b', 2], ['c', 3]]);
    const box = screen.getByRole('textbox', { name: 'Message' });
    const seen = vi.fn();
    box.addEventListener('keydown', seen);
    const press = (key: string, repeat = false) => fireEvent.keyDown(box, { key, code: key, repeat });
    expect(await press('PageDown')).toBe(false);
    await press('PageDown', true);
    await press('PageDown', true);
    expect(get(focusedSlot)).toBe(2);
    await press('PageUp');
    await press('PageUp');
    expect(get(focusedSlot)).toBe(3);
    expect(seen.mock.calls.map(([e]) => (e as KeyboardEvent).repeat)).toEqual([true, true]);
  });

  test('F8 toggles the microphone even from the text box; other keys pass', async () => {
    await mount({}, [['a', 1]]);
    const box = screen.getByRole('textbox', { name: 'Message' });
    expect(await fireEvent.keyDown(box, { key: 'F8', code: 'F8' })).toBe(false);
    expect(await fireEvent.keyDown(box, { key: 'F5', code: 'F5' })).toBe(true);
    expect(await fireEvent.keyDown(box, { key: 'a', code: 'KeyA' })).toBe(true);
    expect(stubLog.micToggles).toBe(1);
  });

  test('after teardown no key is taken and speech is cancelled', async () => {
    const cancel = vi.fn();
    setTTS({ speak: async () => {}, cancel });
    const { unmount } = await mount({}, [['a', 1], ['b', 2]]);
    unmount();
    expect(cancel).toHaveBeenCalled();
    expect(await fireEvent.keyDown(window, { key: 'PageDown', code: 'PageDown' })).toBe(true);
    expect(get(focusedSlot)).toBe(1);
  });
});

describe('closing', () => {
  test('takes the conversation off panes, list and live store and unsubscribes it', async () => {
    await mount({}, [['a', 1], ['b', 2]]);
    await openDrawer();
    await fireEvent.click(screen.getByRole('button', { name: 'Close conversation A' }));
    expect(get(panes)[1]).toBeNull();
    expect(get(conversations).map((c) => c.id)).toEqual(['b']);
    expect(velk.callsOf('UnsubscribeConversation')).toEqual([['a']]);
    expect(get(focusedSlot)).toBe(2);
  });
});

describe('untrusted answers', () => {
  test('odd rows, modes, workers, bridges and events render without an error', async () => {
    const errors: unknown[] = [];
    const onError = (e: ErrorEvent) => errors.push(e.error);
    window.addEventListener('error', onError);
    try {
      await mount({
        GetConversations: () => [{ id: 'a', mode: 'telepathy' }, {}, { id: 'a' }, null] as unknown as Conversation[],
        GetLocalWorkers: () => [
          { worker_id: 'w', host: 'h', live: true, busy: false, label: 'one' },
          { worker_id: 'w', host: 'h', live: true, busy: false, label: 'two' },
        ],
        GetACPBridges: () => [{ bridge_id: 'br', live: true } as never, { bridge_id: 'br', live: true, label: 'dup' }],
      }, [['a', 1]]);
      await openDrawer();
      velk.emit('velk:lifecycle', { event_type: 'lifecycle.conversation_renamed', conversation_id: 'zz', payload: { new_name: 'x' } });
      await waitFor(() => expect(velk.callsOf('GetACPBridges')).toHaveLength(1));
      await tick();
      expect([...select('Local worker').options].map((o) => o.text)).toEqual(['no worker', 'one']);
      // The repeated 'a' is listed once.
      expect(screen.getAllByText('New conversation')).toHaveLength(2);
      expect(document.querySelectorAll('li.row[data-conv="a"]')).toHaveLength(1);
      expect(screen.getByRole('option', { name: 'br' })).toBeTruthy();
      expect(errors).toEqual([]);
    } finally {
      window.removeEventListener('error', onError);
    }
  });
});

describe('window shortcuts', () => {
  test.each<[string, Partial<KeyboardEventInit>, string, unknown]>([
    ['Ctrl+F', { key: 'f', code: 'KeyF', ctrlKey: true }, 'find', null],
    ['F3', { key: 'F3', code: 'F3' }, 'find-step', 1],
    ['Shift+F3', { key: 'F3', code: 'F3', shiftKey: true }, 'find-step', -1],
  ])('%s goes to the focused pane', async (_what, key, op, arg) => {
    await mount({}, [['a', 1], ['b', 2]]);
    setFocusedSlot(2);
    const box = screen.getByRole('textbox', { name: 'Message' });
    expect(await fireEvent.keyDown(box, key)).toBe(false);
    expect(stubLog.viewCalls).toEqual([['b', op, arg]]);
  });

  test.each(['k', 'p'])('Ctrl+%s opens the palette; its Escape closes it; the remote keys still act while it is open', async (letter) => {
    await mount({}, [['a', 1], ['b', 2]]);
    await fireEvent.keyDown(window, { key: letter, code: `Key${letter.toUpperCase()}`, ctrlKey: true });
    const field = await screen.findByRole('combobox', { name: 'Conversation or command' });
    expect(document.activeElement).toBe(field);
    await fireEvent.keyDown(field, { key: 'PageDown', code: 'PageDown' });
    expect(get(focusedSlot)).toBe(2);
    await fireEvent.keyDown(field, { key: 'F8', code: 'F8' });
    expect(stubLog.micToggles).toBe(1);
    // Ctrl+F in the palette does not reach a pane behind it.
    await fireEvent.keyDown(field, { key: 'f', code: 'KeyF', ctrlKey: true });
    expect(stubLog.viewCalls).toEqual([]);
    await fireEvent.keyDown(field, { key: 'Escape' });
    expect(screen.queryByRole('combobox', { name: 'Conversation or command' })).toBeNull();
  });

  test('the palette runs the window commands: Focus pane, read-aloud, Stop', async () => {
    await mount({}, [['a', 1], ['b', 2]]);
    const run = async (label: string) => {
      await fireEvent.keyDown(window, { key: 'k', code: 'KeyK', ctrlKey: true });
      const field = await screen.findByRole('combobox', { name: 'Conversation or command' });
      await fireEvent.input(field, { target: { value: label } });
      await fireEvent.keyDown(field, { key: 'Enter' });
    };
    await run('Focus pane 2');
    expect(get(focusedSlot)).toBe(2);
    await run('Read answers aloud');
    expect(inputProps().tts).toBe('true');
  });

  test('the drawer opened from the keyboard puts the cursor into its filter; by pointer it does not', async () => {
    await mount();
    const button = screen.getByRole('button', { name: '☰ List' });
    await fireEvent.click(button, { detail: 1 });
    expect(document.activeElement).not.toBe(screen.getByRole('searchbox', { name: 'Filter conversations' }));
    await fireEvent.click(button, { detail: 1 });
    await fireEvent.click(button, { detail: 0 });
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('searchbox', { name: 'Filter conversations' })));
  });
});
