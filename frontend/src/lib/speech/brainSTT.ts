// Dictation recorded by the native microphone and transcribed by the brain service.
// A generation counter makes the late answer of a cancelled or replaced dictation end
// only the handlers it belonged to.
import { app, errorText } from '../bridge';
import type { STT, STTHandlers } from './facility';

export type DictationOps = Pick<typeof app, 'StartDictation' | 'StopDictation' | 'CancelDictation'>;
export type DictationPhase = 'idle' | 'arming' | 'recording' | 'stopping';

export interface BrainSTT extends STT {
  readonly phase: DictationPhase;
  setAvailable(available: boolean): void;
}

const ignore = () => {};

export function createBrainSTT(options: { available: boolean }, ops: DictationOps = app): BrainSTT {
  let available = options.available;
  let phase: DictationPhase = 'idle';
  let handlers: STTHandlers | null = null;
  let generation = 0;

  function finish(h: STTHandlers, report: () => void): void {
    phase = 'idle';
    handlers = null;
    report();
    h.onEnd();
  }

  async function arm(mine: number, h: STTHandlers, before: Promise<void>): Promise<void> {
    await before;
    if (mine !== generation) return;
    try {
      await ops.StartDictation();
    } catch (err) {
      if (mine === generation) finish(h, () => h.onError(`microphone: ${errorText(err)}`));
      return;
    }
    if (mine === generation) phase = 'recording';
    // Released before the microphone opened: do not leave it recording.
    else if (phase === 'idle') ops.CancelDictation().catch(ignore);
  }

  return {
    get available() {
      return available;
    },
    get phase() {
      return phase;
    },
    setAvailable(v: boolean): void {
      available = v;
    },

    start(h: STTHandlers): void {
      const mine = ++generation;
      // The native start discards a running recording itself; the explicit cancel must
      // land before the new start, or it would discard the new recording instead.
      const before = phase === 'recording' || phase === 'arming' ? ops.CancelDictation().catch(ignore) : Promise.resolve();
      handlers = h;
      if (!available) {
        finish(h, () => h.onError('speech-to-text is not available (brain STT not configured)'));
        return;
      }
      phase = 'arming';
      void arm(mine, h, before);
    },

    stop(): void {
      const h = handlers;
      const mine = generation;
      if (phase === 'stopping') return;
      if (phase === 'arming' || phase === 'idle') {
        generation += 1;
        ops.CancelDictation().catch(ignore);
        phase = 'idle';
        handlers = null;
        if (h) {
          h.onError('microphone was not ready — try again');
          h.onEnd();
        }
        return;
      }
      phase = 'stopping';
      ops.StopDictation().then(
        (result) => {
          if (mine !== generation) return h?.onEnd();
          const text = typeof result?.text === 'string' ? result.text.trim() : '';
          if (h) finish(h, () => (text && text !== '.' ? h.onResult(text) : h.onError('no speech detected')));
          else phase = 'idle';
        },
        (err) => {
          if (mine !== generation) return h?.onEnd();
          if (h) finish(h, () => h.onError(errorText(err)));
          else phase = 'idle';
        },
      );
    },
  };
}
