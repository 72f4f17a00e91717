// Talk mode's states and what moves between them, as a pure step function: the
// controller feeds it what the listener, the transcriber, the conversation and the
// read-aloud report, and carries out the effects it returns.

export type TalkPhase = 'off' | 'listening' | 'hearing' | 'transcribing' | 'waiting' | 'speaking';

export interface TalkState {
  phase: TalkPhase;
  /** The conversation talk mode belongs to (the focused one when it started). */
  conversationId: string | null;
  /** The level meter, 0 to 1, while listening. */
  level: number;
  /** When speech was last heard, or talk mode last began listening (ms). */
  lastActivity: number;
}

export type TalkEvent =
  | { type: 'start'; conversationId: string; now: number }
  /** The toggle, the key, Escape, or the focus moving to another conversation. */
  | { type: 'stop' }
  | { type: 'focus'; conversationId: string | null }
  /** Anything that went wrong: talk mode ends and says why, once. */
  | { type: 'fail'; message: string }
  | { type: 'level'; level: number }
  | { type: 'hearing'; interrupted: boolean; now: number }
  | { type: 'dropped' }
  /** An utterance ended. One made while the previous answer still runs is sent all the
   *  same: the send path queues it behind that answer, as it does a typed follow-up. */
  | { type: 'utterance' }
  | { type: 'transcript'; text: string; now: number }
  /** The conversation's turn ended (answered, failed or stopped). */
  | { type: 'turn-ended'; now: number }
  | { type: 'speaking' }
  | { type: 'spoken'; now: number }
  | { type: 'tick'; now: number };

export type TalkEffect =
  | { type: 'listen' }
  | { type: 'unlisten' }
  | { type: 'transcribe' }
  | { type: 'send'; conversationId: string; text: string }
  | { type: 'cancel-speech' }
  /** A line for the pane's status. */
  | { type: 'status'; text: string }
  /** A line for screen readers. */
  | { type: 'announce'; text: string };

/** Talk mode ends by itself after this long without speech. */
export const IDLE_LIMIT_MS = 2 * 60_000;

export const TALK_TEXT = {
  empty: 'Heard nothing to send',
  idle: 'Talk mode ended: no speech for 2 minutes',
  failed: (message: string) => `Talk mode ended: ${message}`,
} as const;

/** What a screen reader hears as each state begins. */
export const PHASE_ANNOUNCEMENT: Record<TalkPhase, string> = {
  off: 'Talk mode off',
  listening: 'Talk mode: listening',
  hearing: 'Hearing you',
  transcribing: 'Transcribing',
  waiting: 'Waiting for the answer',
  speaking: 'Speaking the answer; speak to interrupt',
};

export const TALK_OFF: TalkState = { phase: 'off', conversationId: null, level: 0, lastActivity: 0 };

export interface TalkStep {
  state: TalkState;
  effects: TalkEffect[];
}

function to(state: TalkState, phase: TalkPhase, effects: TalkEffect[] = [], patch: Partial<TalkState> = {}): TalkStep {
  const next = { ...state, ...patch, phase };
  if (phase !== 'listening') next.level = 0;
  const announce: TalkEffect[] = phase !== state.phase ? [{ type: 'announce', text: PHASE_ANNOUNCEMENT[phase] }] : [];
  return { state: next, effects: [...effects, ...announce] };
}

function off(state: TalkState, status?: string): TalkStep {
  const effects: TalkEffect[] = [{ type: 'unlisten' }];
  if (state.phase === 'speaking') effects.push({ type: 'cancel-speech' });
  if (status) effects.push({ type: 'status', text: status });
  return to(state, 'off', effects, { conversationId: null });
}

const same = (state: TalkState): TalkStep => ({ state, effects: [] });

export function step(state: TalkState, event: TalkEvent): TalkStep {
  if (state.phase === 'off') {
    if (event.type !== 'start') return same(state);
    return to(state, 'listening', [{ type: 'listen' }], { conversationId: event.conversationId, lastActivity: event.now });
  }
  switch (event.type) {
    case 'start':
      return same(state);
    case 'stop':
      return off(state);
    case 'focus':
      return event.conversationId === state.conversationId ? same(state) : off(state);
    case 'fail':
      return off(state, TALK_TEXT.failed(event.message));
    case 'level':
      return state.phase === 'listening' || state.phase === 'hearing'
        ? { state: { ...state, level: event.level }, effects: [] }
        : same(state);
    case 'hearing':
      // Speech over the read-aloud has already stopped it on the native side.
      if (state.phase === 'listening' || state.phase === 'speaking') {
        return to(state, 'hearing', [], { lastActivity: event.now });
      }
      return { state: { ...state, lastActivity: event.now }, effects: [] };
    case 'dropped':
      return state.phase === 'hearing' ? to(state, 'listening') : same(state);
    case 'utterance':
      if (state.phase !== 'hearing' && state.phase !== 'listening') return same(state);
      return to(state, 'transcribing', [{ type: 'transcribe' }]);
    case 'transcript': {
      if (state.phase !== 'transcribing') return same(state);
      const text = event.text.trim();
      if (!text) return to(state, 'listening', [{ type: 'status', text: TALK_TEXT.empty }], { lastActivity: event.now });
      return to(state, 'waiting', [{ type: 'send', conversationId: state.conversationId!, text }]);
    }
    case 'turn-ended':
      return state.phase === 'waiting' ? to(state, 'listening', [], { lastActivity: event.now }) : same(state);
    case 'speaking':
      return state.phase === 'waiting' || state.phase === 'listening' ? to(state, 'speaking') : same(state);
    case 'spoken':
      return state.phase === 'speaking' ? to(state, 'listening', [], { lastActivity: event.now }) : same(state);
    case 'tick':
      return state.phase === 'listening' && event.now - state.lastActivity >= IDLE_LIMIT_MS
        ? off(state, TALK_TEXT.idle)
        : same(state);
  }
}
