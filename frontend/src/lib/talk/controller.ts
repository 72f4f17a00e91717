// Talk mode for one conversation at a time: runs the state machine over what the native
// listener reports ("velk:talk"), carries out its effects through the bound operations
// and the page's own send path, and follows the read-aloud through a wrapper around the
// page's speech facility.
import { get, writable, type Readable } from 'svelte/store';
import { errorText } from '../bridge';
import type { TTS } from '../speech/facility';
import { TALK_OFF, step, type TalkEffect, type TalkEvent, type TalkState } from './machine';
import { parseTalkEvent } from './events';

export interface TalkOps {
  StartTalk(pauseMs: number): Promise<void>;
  StopTalk(): Promise<void>;
  TranscribeUtterance(): Promise<{ text?: string } | null | undefined>;
  CancelSpeech(): Promise<void>;
}

export interface TalkDeps {
  ops: TalkOps;
  /** Subscribes to the listener's events; returns the function that stops listening. */
  onTalkEvent(callback: (payload: unknown) => void): () => void;
  pauseMs(): number;
  /** The conversation's previous answer still runs. */
  busy(conversationId: string): boolean;
  /** Sends the transcript as the message box would have (voice commands included) as a
   *  voice turn; resolves with "" or the failure text. */
  send(conversationId: string, text: string): Promise<string>;
  /** Says `text` in the conversation's pane status line. */
  status(conversationId: string, text: string): void;
  now?(): number;
  /** How often the idle limit is looked at. */
  tickMs?: number;
}

export interface Talk {
  readonly state: Readable<TalkState>;
  /** The last state change in words, for a live region. */
  readonly announcement: Readable<string>;
  start(conversationId: string): void;
  stop(): void;
  toggle(conversationId: string | null): void;
  /** The focused conversation changed. */
  focus(conversationId: string | null): void;
  /** A turn of `conversationId` ended. */
  turnEnded(conversationId: string): void;
  /** `inner` with talk mode told when a read-aloud starts and ends. */
  wrapTTS(inner: TTS): TTS;
  dispose(): void;
}

export function createTalk(deps: TalkDeps): Talk {
  const now = deps.now ?? Date.now;
  const state = writable<TalkState>(TALK_OFF);
  const announcement = writable('');
  let unlisten: (() => void) | null = null;
  let ticker: ReturnType<typeof setInterval> | null = null;
  // Every session of listening has its own number: a late answer of an ended session is dropped.
  let session = 0;

  function dispatch(event: TalkEvent): void {
    const before = get(state);
    const { state: next, effects } = step(before, event);
    if (next !== before) state.set(next);
    const conv = before.conversationId ?? next.conversationId;
    if (before.phase === 'off' && next.phase !== 'off') begin();
    for (const effect of effects) run(effect, conv);
    if (before.phase !== 'off' && next.phase === 'off') end();
  }

  function begin(): void {
    session += 1;
    unlisten = deps.onTalkEvent(onNative);
    ticker = setInterval(() => dispatch({ type: 'tick', now: now() }), deps.tickMs ?? 5000);
  }

  function end(): void {
    session += 1;
    unlisten?.();
    unlisten = null;
    if (ticker !== null) clearInterval(ticker);
    ticker = null;
  }

  function onNative(payload: unknown): void {
    const e = parseTalkEvent(payload);
    if (!e) return;
    switch (e.state) {
      case 'level': dispatch({ type: 'level', level: e.level }); break;
      case 'hearing': dispatch({ type: 'hearing', interrupted: e.interrupted, now: now() }); break;
      case 'dropped': dispatch({ type: 'dropped' }); break;
      case 'utterance': dispatch({ type: 'utterance' }); break;
      case 'error': dispatch({ type: 'fail', message: e.message }); break;
    }
  }

  function failed(mine: number) {
    return (err: unknown) => {
      if (mine === session) dispatch({ type: 'fail', message: errorText(err) });
    };
  }

  function run(effect: TalkEffect, conv: string | null): void {
    const mine = session;
    switch (effect.type) {
      case 'listen':
        deps.ops.StartTalk(deps.pauseMs()).catch(failed(mine));
        break;
      case 'unlisten':
        deps.ops.StopTalk().catch(() => {});
        break;
      case 'cancel-speech':
        deps.ops.CancelSpeech().catch(() => {});
        break;
      case 'transcribe':
        deps.ops.TranscribeUtterance().then(
          (r) => mine === session && dispatch({ type: 'transcript', text: typeof r?.text === 'string' ? r.text : '', now: now() }),
          failed(mine),
        );
        break;
      case 'send':
        deps.send(effect.conversationId, effect.text).then((failure) => {
          if (mine !== session) return;
          if (failure) dispatch({ type: 'fail', message: failure });
          // A voice command starts no turn; a turn that already ended said so meanwhile.
          else if (!deps.busy(effect.conversationId)) dispatch({ type: 'turn-ended', now: now() });
        }, failed(mine));
        break;
      case 'status':
        if (conv) deps.status(conv, effect.text);
        break;
      case 'announce':
        announcement.set(effect.text);
        break;
    }
  }

  return {
    state: { subscribe: state.subscribe },
    announcement: { subscribe: announcement.subscribe },
    start: (conversationId) => dispatch({ type: 'start', conversationId, now: now() }),
    stop: () => dispatch({ type: 'stop' }),
    toggle(conversationId) {
      if (get(state).phase !== 'off') dispatch({ type: 'stop' });
      else if (conversationId) dispatch({ type: 'start', conversationId, now: now() });
    },
    focus: (conversationId) => dispatch({ type: 'focus', conversationId }),
    turnEnded(conversationId) {
      if (get(state).conversationId === conversationId) dispatch({ type: 'turn-ended', now: now() });
    },
    wrapTTS(inner: TTS): TTS {
      return {
        speak(text: string): Promise<void> {
          dispatch({ type: 'speaking' });
          return inner.speak(text).finally(() => dispatch({ type: 'spoken', now: now() }));
        },
        cancel(): void {
          inner.cancel();
        },
      };
    },
    dispose() {
      if (get(state).phase !== 'off') dispatch({ type: 'stop' });
      end();
    },
  };
}
