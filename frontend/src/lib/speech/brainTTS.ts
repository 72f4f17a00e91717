// Read-aloud synthesised by the brain service and played by the native player. The
// native side splits the text into parts and cancels an earlier playback itself; the
// generation counter only keeps a superseded call's failure from reaching the user.
import { app, errorText } from '../bridge';
import type { TTS } from './facility';

export type SpeechOps = Pick<typeof app, 'SpeakText' | 'CancelSpeech'>;

const MAX_REASON = 180;

function clip(text: string): string {
  const chars = Array.from(text);
  return chars.length > MAX_REASON ? chars.slice(0, MAX_REASON - 3).join('') + '…' : text;
}

/** The user's text of a speech failure: "Speech stopped: " and the gist of the cause. */
export function formatTTSError(err: unknown): string {
  let text = err == null ? '' : errorText(err);
  text = text.trim().replace(/^error:\s*/i, '');
  if (!text) text = 'speech failed';
  const part = /tts part \d+\/\d+[^\r\n]*/i.exec(text);
  if (part) text = part[0];
  return `Speech stopped: ${clip(text)}`;
}

const CANCELLED = /cancell?ed/i;

export function createBrainTTS(ops: SpeechOps = app): TTS {
  let generation = 0;
  return {
    async speak(text: string): Promise<void> {
      const t = text.trim();
      if (!t) return;
      const mine = ++generation;
      try {
        await ops.SpeakText(t, '');
      } catch (err) {
        if (mine !== generation || CANCELLED.test(errorText(err))) return;
        console.error('tts speak:', err);
        throw new Error(formatTTSError(err));
      }
    },
    cancel(): void {
      generation += 1;
      ops.CancelSpeech().catch(() => {});
    },
  };
}
