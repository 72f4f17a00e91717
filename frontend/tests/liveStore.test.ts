import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

type Store = typeof import('../src/lib/liveStore');
let S: Store;
const T0 = 1_700_000_000_000;

beforeEach(async () => {
  vi.resetModules();
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(T0);
  S = await import('../src/lib/liveStore');
});

const ev = (event_type: string, payload?: unknown, extra: Record<string, unknown> = {}) => ({
  event_id: 'e', event_type, conversation_id: 'c1', payload, ...extra,
});
const entry = (id = 'c1') => get(S.convState).get(id);
const rows = () => get(S.conversations);
const later = (ms = 1000) => vi.setSystemTime(Date.now() + ms);

describe('attention', () => {
  it('binds the optimistic question of this instance to its turn; another origin appends', () => {
    S.setOriginID('me');
    const row = S.addOptimisticQuestion('c1', 'hi', []);
    expect(row).toMatchObject({ id: `pending-${T0}`, question: 'hi', answer: '', originID: 'me' });
    expect(row).not.toHaveProperty('attachments');
    // The other client's turn arrives while this page's row is still unbound.
    S.handleAttention(ev('attention.user_message', { turn_id: 't2', question: 'hi', origin_id: 'other' }));
    S.handleAttention(ev('attention.user_message', { turn_id: 't1', question: 'hi', origin_id: 'me', source: 'zuzo' }));
    expect(entry()!.messages).toEqual([
      { ...row, turn_id: 't1', source: 'zuzo' },
      { turn_id: 't2', question: 'hi', source: '', role: '' },
    ]);
  });

  it('ignores a user message whose turn is already shown', () => {
    S.handleAttention(ev('attention.user_message', { turn_id: 't1', question: 'q' }));
    const before = entry();
    S.handleAttention(ev('attention.user_message', { turn_id: 't1', question: 'q' }));
    expect(entry()).toBe(before);
  });

  it.each([
    ['a user turn empties the running steps', '', 0],
    ['an unsolicited turn keeps them', 'dev-worker', 1],
  ])('%s', (_name, role, steps) => {
    S.handleActivity(ev('activity.tool_start', { turn_id: 't0', step_number: 1, tool_name: 'ls' }));
    S.handleAttention(ev('attention.user_message', { turn_id: 't1', question: 'q', role }));
    expect(entry()!.activity).toHaveLength(steps);
  });

  it('merges an answer into its turn, archives the steps and counts the turn once', () => {
    S.setConversations([{ id: 'c1', name: 'old', pinned: false, updated_at: '', turn_count: 2 }]);
    S.addOptimisticQuestion('c1', 'q');
    S.handleAttention(ev('attention.user_message', { turn_id: 't1', question: 'q' }));
    S.handleActivity(ev('activity.tool_start', { turn_id: 't1', step_number: 1 }));
    const answer = { blocks: [{ type: 'paragraph', content: 'Hello' }], short_summary: 'Hi', source: 'x' };
    const done = ev('attention.done', { turn_id: 't1', answer, voice: true, origin_id: 'o' }, { conversation_name: 'new' });
    S.handleAttention(done);
    const e = entry()!;
    expect(e.pendingAnswer).toBe(false);
    expect(e.messages).toHaveLength(1);
    expect(e.messages[0]).toMatchObject({
      turn_id: 't1', question: 'q', answer: 'Hello', short_summary: 'Hi', blocks: answer.blocks, voice: true, origin_id: 'o',
    });
    expect(e.activity).toEqual([]);
    expect(e.turnActivity.get('t1')!.activity).toHaveLength(1);
    expect(rows()[0]).toMatchObject({ turn_count: 3, name: 'new' });

    // A replayed answer changes nothing at all.
    S.handleAttention(done);
    expect(entry()).toBe(e);
    expect(rows()[0].turn_count).toBe(3);
  });

  it('appends an answer without turn id as a row of its own', () => {
    S.handleAttention(ev('attention.done', { answer: 'plain' }));
    expect(entry()!.messages).toEqual([
      { id: expect.stringMatching(/^answer#\d+$/), answer: 'plain', short_summary: '', voice: false, origin_id: '' },
    ]);
  });

  it('leaves a running user turn alone when an unsolicited answer arrives', () => {
    S.addOptimisticQuestion('c1', 'q');
    S.handleActivity(ev('activity.tool_start', { turn_id: 't1', step_number: 1 }));
    S.handleAttention(ev('attention.done', { turn_id: 'w1', role: 'dev-worker', answer: 'ok' }));
    const e = entry()!;
    expect(e.messages[1]).toMatchObject({ turn_id: 'w1', role: 'dev-worker', answer: 'ok' });
    expect(e.pendingAnswer).toBe(true);
    expect(e.activity).toHaveLength(1);
  });

  it('unlocks and archives on an unsolicited answer when no user turn is in flight', () => {
    S.handleAttention(ev('attention.user_message', { turn_id: 'w1', question: 'task', role: 'task-worker' }));
    S.handleSubagent(ev('subagent.note', { text: 'n' }));
    S.handleLifecycle(ev('lifecycle.task_started'));
    S.handleAttention(ev('attention.done', { turn_id: 'w1', role: 'task-worker', answer: 'ok' }));
    const e = entry()!;
    expect(e.messages).toHaveLength(1);
    expect(e.pendingAnswer).toBe(false);
    expect(e.turnActivity.get('w1')!.subagents).toHaveLength(1);
  });

  it.each<[string, { error?: string; turn_id?: string }, string]>([
    ['an error text', { error: 'boom', turn_id: 't' }, 'boom'],
    ['an empty error', {}, 'turn errored'],
  ])('an error with %s sets the status, unlocks and files the steps', (_n, payload, status) => {
    S.addOptimisticQuestion('c1', 'q');
    S.handleActivity(ev('activity.tool_start', { turn_id: 't', step_number: 1 }));
    later();
    S.handleAttention(ev('attention.error', payload));
    expect(entry()).toMatchObject({ status, pendingAnswer: false, lastEventAt: Date.now(), activity: [] });
    expect(entry()!.turnActivity.get('t')?.activity ?? []).toHaveLength(payload.turn_id ? 1 : 0);
  });

  it('does nothing on an error for a conversation without entry', () => {
    S.handleAttention(ev('attention.error', { error: 'x' }));
    expect(entry()).toBeUndefined();
  });

  it('opens and resolves clarifications by id', () => {
    S.handleAttention(ev('attention.clarification', { clarification_id: 'k1', question: 'go?', allow_convo: true }));
    expect(entry()).toMatchObject({
      pendingAnswer: true,
      lastEventAt: T0,
      clarification: { clarification_id: 'k1', question: 'go?', allow_always: false, allow_convo: true, pending_tool_calls: [] },
    });
    S.unlockInput('c1');
    S.handleAttention(ev('attention.clarification_resolved', { clarification_id: 'other' }));
    expect(entry()).toMatchObject({ pendingAnswer: true, clarification: { clarification_id: 'k1' } });
    S.handleAttention(ev('attention.clarification_resolved', { clarification_id: 'k1' }));
    expect(entry()!.clarification).toBeNull();
  });
});

describe('activity', () => {
  it.each<[{ denied?: boolean; error?: string }, string]>([
    [{ denied: true, error: 'x' }, 'denied'],
    [{ error: 'x' }, 'error'],
    [{}, 'done'],
  ])('ends a tool step as its status says (%o)', (extra, status) => {
    S.handleActivity(ev('activity.tool_start', { turn_id: 't', step_number: 2, tool_name: 'ls', input_summary: '.' }));
    S.handleActivity(ev('activity.tool_end', { turn_id: 't', step_number: 2, tool_name: 'ls', duration_ms: 5, ...extra }));
    expect(entry()!.activity).toEqual([{
      key: expect.stringMatching(/^t:2:tool#\d+$/), match: 't:2:tool', kind: 'tool', status, toolName: 'ls', inputSummary: '.',
      durationMs: 5, error: extra.error ?? '', denied: extra.denied === true,
    }]);
  });

  it('closes the first of two running steps with the same match', () => {
    for (let i = 0; i < 2; i++) S.handleActivity(ev('activity.tool_start', { turn_id: 't', step_number: 1 }));
    S.handleActivity(ev('activity.tool_end', { turn_id: 't', step_number: 1 }));
    expect(entry()!.activity.map((s) => s.status)).toEqual(['done', 'running']);
  });

  it('files a step that arrives after its turn is done under that turn, not as a running one', () => {
    S.handleActivity(ev('activity.llm_start', { turn_id: 't1', step_number: 1, model: 'm' }));
    S.handleSubagent(ev('subagent.tool_start', { turn_id: 't1', step_number: 2, subagent_run_id: 'r', tool_name: 'grep' }));
    S.handleAttention(ev('attention.done', { turn_id: 't1', answer: 'a' }));
    // The ends were published before the done but travel on subjects the relay does not order.
    S.handleActivity(ev('activity.llm_end', { turn_id: 't1', step_number: 1, tokens_in: 3, tokens_out: 4 }));
    S.handleSubagent(ev('subagent.tool_end', { turn_id: 't1', step_number: 2, subagent_run_id: 'r' }));
    S.handleActivity(ev('activity.tool_start', { turn_id: 't2', step_number: 1, tool_name: 'ls' }));
    const e = entry()!;
    expect(e.activity.map((s) => s.match)).toEqual(['t2:1:tool']);
    expect(e.subagents).toEqual([]);
    const archived = e.turnActivity.get('t1')!;
    expect(archived.activity).toMatchObject([{ match: 't1:1:llm', status: 'done', tokensIn: 3, tokensOut: 4 }]);
    expect(archived.subagents[0].steps).toMatchObject([{ toolName: 'grep', status: 'done' }]);
  });

  it('appends a finished step when the end comes without a start', () => {
    S.handleActivity(ev('activity.tool_end', { step_number: 3, tool_name: 'cat' }));
    S.handleActivity(ev('activity.llm_end', { turn_id: 't', tokens_in: 7, tokens_out: 9, model: 'm', duration_ms: 4 }));
    expect(entry()!.activity).toMatchObject([
      { match: ':3:tool', kind: 'tool', status: 'done', toolName: 'cat' },
      { match: 't:0:llm', kind: 'llm', status: 'done', tokensIn: 7, tokensOut: 9, model: 'm', durationMs: 4 },
    ]);
    expect(entry()!.activity[0]).not.toHaveProperty('inputSummary');
  });

  it.each([
    ['activity.heartbeat', () => S.handleActivity],
    ['subagent.progress', () => S.handleSubagent],
  ])('a type it does not list (%s) still counts as a sign of life', (type, handler) => {
    handler()(ev(type, {}));
    expect(entry()).toBeUndefined();
    S.addOptimisticQuestion('c1', 'q');
    later(S.STALL_MS);
    handler()(ev(type, {}));
    expect(entry()!.lastEventAt).toBe(Date.now());
    expect(S.isStalled(entry(), Date.now() + 1)).toBe(false);
  });

  it('stamps the last event only on an entry that already existed', () => {
    S.handleActivity(ev('activity.llm_start', { turn_id: 't', step_number: 1, model: 'm' }));
    expect(entry()!.lastEventAt).toBe(0);
    later();
    S.handleActivity(ev('activity.llm_end', { turn_id: 't', step_number: 1 }));
    expect(entry()!.lastEventAt).toBe(Date.now());
  });

  it.each([
    ['activity.auth_rejected', { reason: 'expired' }, 'auth rejected: expired'],
    ['activity.auth_rejected', {}, 'auth rejected'],
    ['activity.clarification_answer_rejected', { winning_answer: 'yes', winning_ui: 'phone' }, 'answered "yes" on phone'],
    ['activity.clarification_answer_rejected', { clarification_id: 'k' }, 'already answered'],
  ])('%s %o sets the status of an existing entry only', (type, payload, status) => {
    S.handleActivity(ev(type, payload));
    expect(entry()).toBeUndefined();
    S.handleAttention(ev('attention.clarification', { clarification_id: 'k' }));
    S.handleActivity(ev(type, payload));
    expect(entry()!.status).toBe(status);
  });

  it('clears the clarification that another client answered', () => {
    S.handleAttention(ev('attention.clarification', { clarification_id: 'k' }));
    S.handleActivity(ev('activity.clarification_answer_rejected', { clarification_id: 'other' }));
    expect(entry()!.clarification).not.toBeNull();
    S.handleActivity(ev('activity.clarification_answer_rejected', { clarification_id: 'k' }));
    expect(entry()!.clarification).toBeNull();
  });
});

describe('sub-agents', () => {
  it('groups steps by run id, matches ends and keeps notes', () => {
    S.handleSubagent(ev('subagent.tool_start', { turn_id: 't', step_number: 1, tool_name: 'grep', subagent_run_id: 'r1', subagent_role: 'search' }));
    S.handleSubagent(ev('subagent.note', { text: 'thinking', subagent_run_id: 'r2' }));
    S.handleSubagent(ev('subagent.tool_end', { turn_id: 't', step_number: 1, subagent_run_id: 'r1', error: 'bad', duration_ms: 3 }));
    S.handleSubagent(ev('subagent.tool_end', { turn_id: 't', step_number: 9, subagent_run_id: 'r3', denied: true }));
    S.handleSubagent(ev('subagent.note', { text: 'later', subagent_run_id: 'r2', subagent_role: 'critic' }));
    S.handleSubagent(ev('subagent.tool_start', { turn_id: 't', step_number: 2, tool_name: 'cat', subagent_run_id: 'r1' }));
    expect(entry()!.subagents).toMatchObject([
      { runId: 'r1', role: 'search', steps: [
        { match: 't:1', status: 'error', toolName: 'grep', durationMs: 3, error: 'bad' },
        { match: 't:2', status: 'running', toolName: 'cat' },
      ] },
      { runId: 'r2', role: 'critic', steps: [{ match: '', status: 'note', toolName: 'thinking' }, { toolName: 'later' }] },
      { runId: 'r3', role: '', steps: [{ match: 't:9', status: 'denied', denied: true }] },
    ]);
  });
});

describe('lifecycle', () => {
  beforeEach(() => S.setConversations([{ id: 'c1', name: 'a', pinned: false, updated_at: 'u', turn_count: 4 }]));

  it.each<[string, Record<string, unknown>, Record<string, unknown>, Record<string, unknown>?]>([
    ['lifecycle.conversation_pinned', {}, { pinned: true }],
    ['lifecycle.conversation_unpinned', {}, { pinned: false }, { pinned: true }],
    ['lifecycle.conversation_mode_changed', { new_mode: 'code' }, { mode: 'code' }],
    ['lifecycle.conversation_repo_bound', { binding: 'b', repo: 'r' }, { repo_binding: 'b', repo: 'r' }],
    ['lifecycle.conversation_renamed', { new_name: 'z' }, { name: 'z', turn_count: 4 }],
    ['lifecycle.conversation_created', { name: 'n', mode: 'm' }, { name: 'n', mode: 'm', type: '', pinned: false, turn_count: 0, updated_at: '' }],
  ])('%s updates the row', (type, payload, expected, start = {}) => {
    S.upsertConversation({ id: 'c1', ...start });
    S.handleLifecycle(ev(type, payload));
    expect(rows()).toEqual([{ id: 'c1', name: 'a', pinned: false, updated_at: 'u', turn_count: 4, ...expected }]);
  });

  it('puts unknown conversations first and deletes rows but not entries', () => {
    S.handleLifecycle(ev('lifecycle.conversation_renamed', { new_name: 'x' }, { conversation_id: 'c2' }));
    expect(rows().map((r) => r.id)).toEqual(['c2', 'c1']);
    expect(rows()[0]).toEqual({ id: 'c2', name: 'x' });
    S.handleLifecycle(ev('lifecycle.conversation_pinned', {}, { conversation_id: 'c9' }));
    expect(rows()).toHaveLength(2);
    S.ensureState('c1');
    S.handleLifecycle(ev('lifecycle.conversation_deleted'));
    expect(rows().map((r) => r.id)).toEqual(['c2']);
    expect(entry()).toBeDefined();
  });

  it('locks on task start and unlocks on each task end, for existing entries only', () => {
    S.handleLifecycle(ev('lifecycle.task_started'));
    expect(entry()).toBeUndefined();
    S.ensureState('c1');
    for (const end of ['finished', 'finished_degraded', 'cancelled', 'errored']) {
      S.handleLifecycle(ev('lifecycle.task_started'));
      expect(entry()!.pendingAnswer).toBe(true);
      S.handleLifecycle(ev(`lifecycle.task_${end}`));
      expect(entry()!.pendingAnswer).toBe(false);
    }
  });
});

describe('history', () => {
  const turn = (turn_id: string, extra = {}) => ({ turn_id, turn_number: 1, question: 'q', created_at: 'c', ...extra });

  it('drops repeated turn ids, keys turns without one, and takes clarification and name', () => {
    S.setHistory('c1', {
      conversation_id: 'c1', name: 'Named',
      turns: [turn('a'), turn('a', { question: 'dup' }), turn('', { answer: 'x' }), turn('', { id: 'keep', answer: 'y' }), 'junk'],
      pending_clarification: { clarification_id: 'k', question: 'ok?' },
    });
    const e = entry()!;
    expect(e.messages.map((r) => r.turn_id || r.id)).toEqual(['a', expect.stringMatching(/^turn#\d+$/), 'keep']);
    expect(e.messages[0].question).toBe('q');
    expect(e).toMatchObject({ loaded: true, pendingAnswer: false, clarification: { clarification_id: 'k' } });
    expect(rows()).toEqual([{ id: 'c1', name: 'Named' }]);
  });

  it('keeps a question sent while the first history was loading, and turns newer than it', () => {
    S.setOriginID('me');
    S.handleAttention(ev('attention.user_message', { turn_id: 'a', question: 'q', origin_id: 'other' }));
    S.handleAttention(ev('attention.user_message', { turn_id: 'new', question: 'later', origin_id: 'other' }));
    S.addOptimisticQuestion('c1', 'sent while loading');
    S.setHistory('c1', { conversation_id: 'c1', turns: [turn('a')] });
    expect(entry()!.messages.map((r) => r.turn_id || r.question)).toEqual(['a', 'new', 'sent while loading']);
    expect(entry()!.pendingAnswer).toBe(true);
    // A loaded entry takes a later history as it stands.
    S.setHistory('c1', { conversation_id: 'c1', turns: [turn('a')] });
    expect(entry()!.messages.map((r) => r.turn_id)).toEqual(['a']);
  });

  it.each([
    ['an active task', { active_task: { task_id: 'x' } }, false, true],
    ['running steps', {}, true, true],
    ['nothing running', {}, false, false],
  ])('locks the input for %s', (_n, extra, steps, pending) => {
    if (steps) S.handleActivity(ev('activity.tool_start', {}));
    S.setHistory('c1', { conversation_id: 'c1', turns: [turn('a')], ...extra });
    expect(entry()!.pendingAnswer).toBe(pending);
  });

  it('reconciles in-flight state without touching rows', () => {
    S.setHistory('c1', { turns: [turn('a')], pending_clarification: { clarification_id: 'k', question: '' } });
    const messages = entry()!.messages;
    S.addOptimisticQuestion('c1', 'new');
    S.reconcileInFlight('c1', { turns: [] });
    expect(entry()).toMatchObject({ pendingAnswer: true, clarification: { clarification_id: 'k' } });
    expect(entry()!.messages).toHaveLength(messages.length + 1);
    S.reconcileInFlight('c2', { active_task: {} });
    expect(entry('c2')).toBeUndefined();
  });
});

describe('replays after a history load', () => {
  // The relay replays a conversation's recent attention events when it is first opened
  // in a run, often after its history is already installed: what history reflects must
  // change nothing.
  const answered = (turn_id: string, extra = {}) => ({ turn_id, question: 'q', answer: 'a', ...extra });
  const running = { active_task: { task_id: 'x' } };
  const view = () => {
    const e = entry()!;
    return {
      messages: e.messages, pendingAnswer: e.pendingAnswer, clarification: e.clarification, status: e.status,
      activity: e.activity, archived: [...e.turnActivity.keys()], turnCount: rows()[0].turn_count,
    };
  };
  const replay = (...events: [string, Record<string, unknown>][]) => events.forEach(([t, p]) => S.handleAttention(ev(t, p)));

  it.each<[string, Record<string, unknown>, boolean, [string, Record<string, unknown>][]]>([
    ['a finished turn with a resolved clarification', { turns: [answered('t1')] }, false, [
      ['attention.user_message', { turn_id: 't1', question: 'q' }],
      ['attention.clarification', { clarification_id: 'k1', question: 'go?' }],
      ['attention.clarification_resolved', { clarification_id: 'k1' }],
      ['attention.done', { turn_id: 't1', answer: 'a' }],
    ]],
    ['an old error during an active task', { turns: [answered('t1'), { turn_id: 't2', question: 'now' }], ...running }, true, [
      ['attention.error', { turn_id: 't1', error: 'old failure' }],
    ]],
    ['a summary-only answer during an active task', {
      turns: [answered('t1', { answer: '', short_summary: 'brief' }), { turn_id: 't2', question: 'now' }], ...running,
    }, true, [
      ['attention.done', { turn_id: 't1', answer: { blocks: [], short_summary: 'brief' } }],
    ]],
  ])('%s changes nothing', (_n, history, stepRunning, events) => {
    S.setConversations([{ id: 'c1', name: 'n', pinned: false, updated_at: '', turn_count: 2 }]);
    S.setHistory('c1', { conversation_id: 'c1', ...history });
    if (stepRunning) S.handleActivity(ev('activity.tool_start', { turn_id: 't2', step_number: 1 }));
    const before = view();
    replay(...events);
    expect(view()).toEqual(before);
  });

  it('takes a summary-only answer from history as answered, so a worker answer still unlocks', () => {
    S.setHistory('c1', { turns: [answered('t1', { answer: '', short_summary: 'brief' })] });
    S.handleLifecycle(ev('lifecycle.task_started'));
    S.handleAttention(ev('attention.done', { turn_id: 'w1', role: 'dev-worker', answer: 'ok' }));
    expect(entry()!.pendingAnswer).toBe(false);
  });

  it('ignores a repeated error for a turn whose steps are already archived', () => {
    S.handleAttention(ev('attention.user_message', { turn_id: 't1', question: 'q' }));
    S.handleActivity(ev('activity.tool_start', { turn_id: 't1', step_number: 1 }));
    S.handleAttention(ev('attention.error', { turn_id: 't1', error: 'boom' }));
    S.addOptimisticQuestion('c1', 'again');
    S.handleActivity(ev('activity.tool_start', { turn_id: 't2', step_number: 1 }));
    const before = entry();
    S.handleAttention(ev('attention.error', { turn_id: 't1', error: 'boom' }));
    expect(entry()).toBe(before);
  });

  it('does not reinstate a clarification this page already answered, yet still locks on its resolution', () => {
    S.handleAttention(ev('attention.clarification', { clarification_id: 'k1', question: 'go?' }));
    S.clearClarification('c1', 'k1');
    S.unlockInput('c1');
    S.handleAttention(ev('attention.clarification', { clarification_id: 'k1', question: 'go?' }));
    expect(entry()).toMatchObject({ clarification: null, pendingAnswer: false });
    S.handleAttention(ev('attention.clarification_resolved', { clarification_id: 'k1' }));
    expect(entry()).toMatchObject({ clarification: null, pendingAnswer: true });
  });

  it.each([
    ['a new turn from another client', () => S.handleAttention(ev('attention.user_message', { turn_id: 't2', question: 'next' }))],
    ['a send from this page', () => S.addOptimisticQuestion('c1', 'next')],
  ])('a clarification after the replayed turn is live again once %s starts', (_n, start) => {
    S.setHistory('c1', { turns: [answered('t1')] });
    S.handleAttention(ev('attention.user_message', { turn_id: 't1', question: 'q' }));
    start();
    S.handleAttention(ev('attention.clarification', { clarification_id: 'k2', question: 'ok?' }));
    expect(entry()).toMatchObject({ clarification: { clarification_id: 'k2' }, pendingAnswer: true });
  });
});

describe('store operations', () => {
  it('is stalled only after more than three minutes of silence while an answer is pending', () => {
    const e = { ...S.newEntry(), pendingAnswer: true };
    expect(S.isStalled(e, T0 + 10 ** 9)).toBe(false);
    e.lastEventAt = T0;
    expect(S.isStalled(e, T0 + 180000)).toBe(false);
    expect(S.isStalled(e, T0 + 180001)).toBe(true);
    expect(S.isStalled({ ...e, pendingAnswer: false }, T0 + 180001)).toBe(false);
  });

  it('a list naming a conversation twice keeps one row, where it first stood, with the last copy', () => {
    const r = (id: unknown, name: string) => ({ id, name, pinned: false, updated_at: '', turn_count: 0 });
    S.setConversations([r('a', 'first a'), r('b', 'b'), 'junk', r('a', 'last a'), r('', 'no id'), r(7, 'bad id'), r('', 'no id 2')]);
    expect(rows().map((c) => [c.id, c.name])).toEqual([['a', 'last a'], ['b', 'b'], ['', 'no id'], [7, 'bad id'], ['', 'no id 2']]);
    S.upsertConversation({ id: 'a', name: 'renamed' });
    expect(rows().map((c) => c.name)).toEqual(['renamed', 'b', 'no id', 'bad id', 'no id 2']);
  });

  it('copies only the touched entry and the lists an event changes', () => {
    S.ensureState('c2');
    S.addOptimisticQuestion('c1', 'q', [{ id: 'a', mime_type: 't', filename: 'f' }]);
    const [before, other] = [entry()!, entry('c2')];
    S.handleActivity(ev('activity.tool_start', {}));
    expect(entry()).not.toBe(before);
    expect(entry()!.messages).toBe(before.messages);
    expect(entry('c2')).toBe(other);
  });

  it('finds rows by turn id across appends, bindings, removals and history loads', () => {
    S.setOriginID('me');
    S.setHistory('c1', { turns: [{ turn_id: 'h1', question: 'old', answer: 'a' }] });
    const dropped = S.addOptimisticQuestion('c1', 'x');
    S.addOptimisticQuestion('c1', 'y');
    S.removeOptimisticQuestion('c1', dropped);
    S.handleAttention(ev('attention.user_message', { turn_id: 't2', question: 'y', origin_id: 'me' }));
    S.handleAttention(ev('attention.done', { turn_id: 't2', answer: 'for y' }));
    S.handleAttention(ev('attention.done', { turn_id: 'h1', answer: 'replayed' }));
    expect(entry()!.messages.map((r) => [r.turn_id, r.question, r.answer])).toEqual([['h1', 'old', 'a'], ['t2', 'y', 'for y']]);
  });

  it('keeps every archived turn in a map that is never changed in place', () => {
    const turns = Array.from({ length: 300 }, (_, i) => `turn-${i}`);
    const maps = [];
    for (const t of turns) {
      S.handleActivity(ev('activity.tool_start', { turn_id: t }));
      S.handleAttention(ev('attention.done', { turn_id: t, answer: 'a' }));
      maps.push(entry()!.turnActivity);
    }
    const last = maps[maps.length - 1];
    expect(last.size).toBe(300);
    expect(turns.every((t) => last.get(t)!.activity[0].match === `${t}:0:tool`)).toBe(true);
    expect([...last.keys()].sort()).toEqual([...turns].sort());
    expect([maps[0].size, maps[0].has('turn-1')]).toEqual([1, false]);
  });

  it('removes an optimistic row by identity and unlocks', () => {
    const row = S.addOptimisticQuestion('c1', 'q');
    S.addOptimisticQuestion('c1', 'q');
    S.removeOptimisticQuestion('c1', row);
    expect(entry()!.messages).toHaveLength(1);
    expect(entry()!.messages[0]).not.toBe(row);
    expect(entry()!.pendingAnswer).toBe(false);
  });

  it('ignores empty ids, bad lists and rows without id', () => {
    S.ensureState('');
    S.touchLastEvent('nope');
    S.setConversations([{ id: 'c1', name: 'a', pinned: false, updated_at: '', turn_count: 0 }]);
    S.upsertConversation({ name: 'x' });
    expect(rows()).toHaveLength(1);
    S.setConversations('nope');
    expect(get(S.convState).size).toBe(0);
    expect(rows()).toEqual([]);
    S.ensureState('c1');
    S.removeConversation('c1');
    expect(entry()).toBeUndefined();
  });

  const garbage: unknown[] = [
    null, undefined, 'x', 42, {}, { conversation_id: 7, event_type: 'attention.done' },
    ev('attention.bogus', {}), ev('lifecycle.conversation_created', 'payload'),
    ev('attention.done', { turn_id: 5, answer: 42, voice: 'yes', role: ['x'] }),
    ev('attention.done', { answer: { blocks: 'nope' } }),
    ev('attention.done', { answer: { blocks: [null, 3, { type: 'table', headers: 'h', rows: [5] }, { type: 'list', items: [null] }] } }),
    ev('attention.clarification', { pending_tool_calls: 'x', allow_always: 'true' }),
    ev('activity.tool_end', { step_number: 'one', duration_ms: 'slow', denied: 1 }),
    ev('subagent.tool_end', { subagent_run_id: {}, error: 4 }),
  ];
  it('absorbs malformed envelopes and payloads without throwing', () => {
    for (const g of garbage) {
      for (const h of [S.handleAttention, S.handleLifecycle, S.handleActivity, S.handleSubagent]) expect(() => h(g)).not.toThrow();
    }
    expect(() => S.setHistory('c1', { turns: 'x', pending_clarification: 3 })).not.toThrow();
    expect(() => S.setHistory('c1', null)).not.toThrow();
    expect(entry()!.messages.every((r) => typeof r.answer !== 'number')).toBe(true);
  });
});

describe('answer text', () => {
  it.each([
    [undefined, ''],
    ['as is ', 'as is '],
    [{ short_summary: 's' }, ''],
    [{ blocks: [{ type: 'code', language: 'sql', lines: ['a', 'b'] }] }, '```sql\na\nb\n```'],
    [{ blocks: [{ type: 'code', lines: [] }] }, '```\n\n```'],
    [{ blocks: [{ type: 'list', ordered: true, items: [[{ type: 'p', content: 'a' }, { content: 'b' }], [{ content: 'c' }]] }] }, '- a b\n- c'],
    [{ blocks: [{ type: 'table', headers: ['a', 'b'] }] }, '| a | b |\n| --- | --- |'],
    [{ blocks: [{ type: 'table', headers: ['a'], rows: [['1'], ['2']] }] }, '| a |\n| --- |\n| 1 |\n| 2 |'],
    [{ blocks: [{ type: 'heading', content: ' H ' }, null, { type: 'quote', content: 'Q' }] }, 'H \n\n\n\nQ'],
  ])('%o gives %j', (answer, text) => {
    expect(S.answerText(answer)).toBe(text);
  });
});

describe('settling on the service state, whatever the order', () => {
  // History and the relay's replay race when a conversation is opened: the history may
  // land anywhere among the replayed events, the replay may begin anywhere in a turn, and
  // a history may be older than events already shown.
  type Step = ['event', string, Record<string, unknown>] | ['history', Record<string, unknown>];
  const um: Step = ['event', 'attention.user_message', { turn_id: 't1', question: 'first question' }];
  const clar: Step = ['event', 'attention.clarification', { clarification_id: 'k1', question: 'run ls?', pending_tool_calls: [{ name: 'ls' }] }];
  const resolved: Step = ['event', 'attention.clarification_resolved', { clarification_id: 'k1' }];
  const done: Step = ['event', 'attention.done', { turn_id: 't1', answer: 'first answer' }];
  const answered: Step = ['history', { turns: [{ turn_id: 't1', question: 'first question', answer: 'first answer' }] }];
  const running: Step = ['history', { turns: [{ turn_id: 't1', question: 'first question' }], active_task: { task_id: 'x' } }];
  const apply = (steps: Step[]) => {
    for (const s of steps) {
      if (s[0] === 'history') S.setHistory('c1', { conversation_id: 'c1', ...s[1] });
      else if (s[1].startsWith('attention.')) S.handleAttention(ev(s[1], s[2]));
      else if (s[1].startsWith('activity.')) S.handleActivity(ev(s[1], s[2]));
      else S.handleSubagent(ev(s[1], s[2]));
    }
  };
  const idle = () => {
    const e = entry()!;
    return {
      pendingAnswer: e.pendingAnswer, clarification: e.clarification, activity: e.activity, subagents: e.subagents,
      rows: e.messages.map((r) => [r.turn_id, r.answer]),
    };
  };

  it.each<[string, Step[]]>([
    ['history lands after the replayed user message, before the clarification', [um, answered, clar, resolved, done]],
    ['the replay begins after the user message, history first', [answered, clar, resolved, done]],
    ['the replay begins after the user message, history last', [clar, resolved, done, answered]],
    ['the replay begins after the user message, history in the middle', [clar, answered, resolved, done]],
    ['a history older than the done it follows', [um, clar, resolved, done, running]],
    ['a history older than the events, landing between them', [um, clar, running, resolved, done]],
    ['a step that comes after its turn is done', [
      answered, ['event', 'activity.tool_start', { turn_id: 't1', step_number: 1, tool_name: 'ls' }],
    ]],
  ])('a finished turn ends idle: %s', (_n, steps) => {
    apply(steps);
    expect(idle()).toEqual({ pendingAnswer: false, clarification: null, activity: [], subagents: [], rows: [['t1', 'first answer']] });
  });

  it.each<[string, Step[], string | null]>([
    ['an old error replayed while a later turn runs', [
      ['history', { turns: [{ turn_id: 't1', question: 'q' }, { turn_id: 't2', question: 'now' }], active_task: { task_id: 'x' } }],
      ['event', 'attention.error', { turn_id: 't1', error: 'old failure' }],
      ['event', 'attention.user_message', { turn_id: 't2', question: 'now' }],
    ], null],
    ['a clarification of the running turn that history has not seen yet', [
      ['event', 'attention.user_message', { turn_id: 't2', question: 'now' }],
      ['event', 'attention.clarification', { clarification_id: 'k2', question: 'ok?' }],
      ['history', { turns: [{ turn_id: 't2', question: 'now' }], active_task: { task_id: 'x' } }],
    ], 'k2'],
    ['a turn that started after the history was taken', [
      ['event', 'attention.user_message', { turn_id: 't2', question: 'now' }],
      answered,
    ], null],
  ])('a running turn stays running: %s', (_n, steps, clarificationID) => {
    apply(steps);
    expect(entry()!.pendingAnswer).toBe(true);
    expect(entry()!.clarification?.clarification_id ?? null).toBe(clarificationID);
  });
});
