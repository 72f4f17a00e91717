import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import TalkToggle from '../src/components/TalkToggle.svelte';
import { createTalk, type TalkDeps } from '../src/lib/talk/controller';
import { parseTalkEvent } from '../src/lib/talk/events';
import {
  IDLE_LIMIT_MS, PHASE_ANNOUNCEMENT, TALK_OFF, TALK_TEXT, step, type TalkEvent, type TalkPhase, type TalkState,
} from '../src/lib/talk/machine';

const at = (phase: TalkPhase, lastActivity = 0): TalkState => ({ phase, conversationId: 'c1', level: 0, lastActivity });

describe('talk state machine', () => {
  // One row per move that matters: where it starts, what happens, where it goes, the
  // effects it asks for (announcements aside).
  const cases: [string, TalkState, TalkEvent, TalkPhase, string[]][] = [
    ['starts listening', TALK_OFF, { type: 'start', conversationId: 'c1', now: 0 }, 'listening', ['listen']],
    ['ignores the listener while off', TALK_OFF, { type: 'utterance' }, 'off', []],
    ['hears speech', at('listening'), { type: 'hearing', interrupted: false, now: 5 }, 'hearing', []],
    ['is interrupted while speaking', at('speaking'), { type: 'hearing', interrupted: true, now: 5 }, 'hearing', []],
    ['drops a blip', at('hearing'), { type: 'dropped' }, 'listening', []],
    ['transcribes an utterance', at('hearing'), { type: 'utterance' }, 'transcribing', ['transcribe']],
    ['ignores an utterance while transcribing', at('transcribing'), { type: 'utterance' }, 'transcribing', []],
    ['sends a transcript', at('transcribing'), { type: 'transcript', text: ' hello ', now: 9 }, 'waiting', ['send']],
    ['drops an empty transcript with a status', at('transcribing'), { type: 'transcript', text: '  ', now: 9 }, 'listening', ['status']],
    ['listens again when the turn ends', at('waiting'), { type: 'turn-ended', now: 9 }, 'listening', []],
    ['speaks the answer', at('waiting'), { type: 'speaking' }, 'speaking', []],
    ['speaks an answer that came after the turn ended', at('listening'), { type: 'speaking' }, 'speaking', []],
    ['listens once the answer is spoken', at('speaking'), { type: 'spoken', now: 9 }, 'listening', []],
    ['stops on the toggle, reading included', at('speaking'), { type: 'stop' }, 'off', ['unlisten', 'cancel-speech']],
    ['stops when the focus moves away', at('listening'), { type: 'focus', conversationId: 'c2' }, 'off', ['unlisten']],
    ['stays when the focus stays', at('listening'), { type: 'focus', conversationId: 'c1' }, 'listening', []],
    ['stops on an error and says it', at('transcribing'), { type: 'fail', message: 'no microphone' }, 'off', ['unlisten', 'status']],
    ['stops after two minutes without speech', at('listening', 0), { type: 'tick', now: IDLE_LIMIT_MS }, 'off', ['unlisten', 'status']],
    ['keeps going just under two minutes', at('listening', 0), { type: 'tick', now: IDLE_LIMIT_MS - 1 }, 'listening', []],
    ['does not time out while waiting', at('waiting', 0), { type: 'tick', now: IDLE_LIMIT_MS * 3 }, 'waiting', []],
  ];
  it.each(cases)('%s', (_name, from, event, phase, effects) => {
    const r = step(from, event);
    expect(r.state.phase).toBe(phase);
    expect(r.effects.filter((e) => e.type !== 'announce').map((e) => e.type)).toEqual(effects);
  });

  it('announces every change of state once, and nothing when the state stays', () => {
    const r = step(at('listening'), { type: 'hearing', interrupted: false, now: 1 });
    expect(r.effects).toContainEqual({ type: 'announce', text: PHASE_ANNOUNCEMENT.hearing });
    expect(step(r.state, { type: 'hearing', interrupted: false, now: 2 }).effects).toEqual([]);
  });

  it('says the reason once and forgets the conversation when it ends', () => {
    const r = step(at('listening'), { type: 'fail', message: 'the microphone stopped delivering sound' });
    expect(r.effects.filter((e) => e.type === 'status')).toEqual([
      { type: 'status', text: 'Talk mode ended: the microphone stopped delivering sound' },
    ]);
    expect(r.state.conversationId).toBeNull();
    expect(step(r.state, { type: 'fail', message: 'again' }).effects).toEqual([]);
  });

  it('moves the level meter only while listening', () => {
    expect(step(at('listening'), { type: 'level', level: 0.5 }).state.level).toBe(0.5);
    expect(step(at('waiting'), { type: 'level', level: 0.5 }).state.level).toBe(0);
  });
});

describe('talk events from the native side', () => {
  it.each([
    [{ state: 'level', level: 0.4 }, { state: 'level', level: 0.4 }],
    [{ state: 'level', level: 7 }, { state: 'level', level: 1 }],
    [{ state: 'level', level: 'loud' }, null],
    [{ state: 'hearing', interrupted: true }, { state: 'hearing', interrupted: true }],
    [{ state: 'hearing' }, { state: 'hearing', interrupted: false }],
    [{ state: 'utterance' }, { state: 'utterance' }],
    [{ state: 'error' }, { state: 'error', message: 'listening failed' }],
    [{ state: 'whatever' }, null],
    [null, null],
  ])('%j', (payload, want) => expect(parseTalkEvent(payload)).toEqual(want));
});

describe('talk controller', () => {
  afterEach(() => vi.useRealTimers());

  function setup(over: Partial<TalkDeps> = {}) {
    let native: ((p: unknown) => void) | null = null;
    const ops = {
      StartTalk: vi.fn(async (_pause: number) => {}),
      StopTalk: vi.fn(async () => {}),
      TranscribeUtterance: vi.fn(async () => ({ text: 'what changed' })),
      CancelSpeech: vi.fn(async () => {}),
    };
    let busy = false;
    const sent: [string, string][] = [];
    const statuses: string[] = [];
    const deps: TalkDeps = {
      ops,
      onTalkEvent: (cb) => {
        native = cb;
        return () => (native = null);
      },
      pauseMs: () => 650,
      busy: () => busy,
      send: async (conv, text) => {
        sent.push([conv, text]);
        busy = true;
        return '';
      },
      status: (_conv, text) => statuses.push(text),
      ...over,
    };
    const talk = createTalk(deps);
    const emit = (p: unknown) => native?.(p);
    const phase = () => get(talk.state).phase;
    return { talk, ops, emit, phase, sent, statuses, setBusy: (b: boolean) => (busy = b), listening: () => native !== null };
  }

  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('goes round a whole exchange: utterance, transcript, voice turn, answer read, listening again', async () => {
    const t = setup();
    t.talk.start('c1');
    expect(t.ops.StartTalk).toHaveBeenCalledWith(650);
    t.emit({ state: 'hearing', interrupted: false });
    expect(t.phase()).toBe('hearing');
    t.emit({ state: 'utterance' });
    expect(t.phase()).toBe('transcribing');
    await settle();
    expect(t.sent).toEqual([['c1', 'what changed']]);
    expect(t.phase()).toBe('waiting');
    t.setBusy(false);
    t.talk.turnEnded('c1');
    let finish!: () => void;
    const tts = t.talk.wrapTTS({ speak: () => new Promise<void>((r) => (finish = r)), cancel: () => {} });
    const spoken = tts.speak('The relay changed.');
    expect(t.phase()).toBe('speaking');
    finish();
    await spoken;
    await settle();
    expect(t.phase()).toBe('listening');
  });

  it('sends an utterance made while the previous answer runs, and waits for that answer to end', async () => {
    const t = setup();
    t.talk.start('c1');
    t.setBusy(true);
    t.emit({ state: 'hearing' });
    t.emit({ state: 'utterance' });
    expect(t.phase()).toBe('transcribing');
    await settle();
    // The send path puts it behind the running answer; talk mode waits for that answer.
    expect(t.sent).toEqual([['c1', 'what changed']]);
    expect(t.statuses).toEqual([]);
    expect(t.phase()).toBe('waiting');
    t.setBusy(false);
    t.talk.turnEnded('c1');
    expect(t.phase()).toBe('listening');
  });

  it('ends once on a transcription failure and ignores what the ended session still reports', async () => {
    const t = setup();
    t.ops.TranscribeUtterance.mockRejectedValueOnce(new Error('transcribe: timed out'));
    t.talk.start('c1');
    t.emit({ state: 'utterance' });
    await settle();
    expect(t.phase()).toBe('off');
    expect(t.statuses).toEqual(['Talk mode ended: transcribe: timed out']);
    expect(t.ops.StopTalk).toHaveBeenCalledTimes(1);
    expect(t.listening()).toBe(false);
  });

  it('ends when the microphone cannot be opened', async () => {
    const t = setup();
    t.ops.StartTalk.mockRejectedValueOnce(new Error('init capture device: no such device'));
    t.talk.start('c1');
    await settle();
    expect(t.phase()).toBe('off');
    expect(t.statuses).toEqual(['Talk mode ended: init capture device: no such device']);
  });

  it('a voice command that starts no turn goes back to listening', async () => {
    const t = setup({ send: async () => '' });
    t.talk.start('c1');
    t.emit({ state: 'utterance' });
    await settle();
    await settle();
    expect(t.phase()).toBe('listening');
  });

  it('times out after two minutes of listening without speech', () => {
    vi.useFakeTimers();
    let clock = 0;
    const t = setup({ now: () => clock, tickMs: 1000 });
    t.talk.start('c1');
    clock = IDLE_LIMIT_MS - 1000;
    vi.advanceTimersByTime(1000);
    expect(t.phase()).toBe('listening');
    clock = IDLE_LIMIT_MS + 1;
    vi.advanceTimersByTime(1000);
    expect(t.phase()).toBe('off');
    expect(t.statuses).toEqual([TALK_TEXT.idle]);
  });
});

describe('the talk switch', () => {
  afterEach(() => cleanup());

  it('shows each state in words, the level while listening, and tells screen readers', async () => {
    let native: ((p: unknown) => void) | null = null;
    const talk = createTalk({
      ops: { StartTalk: async () => {}, StopTalk: async () => {}, TranscribeUtterance: async () => ({ text: '' }), CancelSpeech: async () => {} },
      onTalkEvent: (cb) => ((native = cb), () => (native = null)),
      pauseMs: () => 800, busy: () => false, send: async () => '', status: () => {},
    });
    render(TalkToggle, { talk, conversationId: 'c1' });
    const button = screen.getByRole('button', { name: /Talk mode: hands-free conversation/ });
    expect(button.getAttribute('aria-pressed')).toBe('false');
    await fireEvent.click(button);
    expect(screen.getByRole('button', { name: /Stop talk mode/ }).getAttribute('aria-pressed')).toBe('true');
    expect(document.querySelector('.phase')?.textContent).toBe('Listening');
    expect(screen.getByRole('status').textContent).toBe(PHASE_ANNOUNCEMENT.listening);
    native!({ state: 'level', level: 0.42 });
    await tick();
    expect((document.querySelector('.meter .fill') as HTMLElement).style.width).toBe('42%');
    native!({ state: 'hearing', interrupted: false });
    await tick();
    expect(document.querySelector('.phase')?.textContent).toBe('Hearing you');
    expect(screen.getByRole('status').textContent).toBe(PHASE_ANNOUNCEMENT.hearing);
    await fireEvent.click(screen.getByRole('button', { name: /Stop talk mode/ }));
    expect(document.querySelector('.meter')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe(PHASE_ANNOUNCEMENT.off);
  });
});
