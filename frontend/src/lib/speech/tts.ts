// Read-aloud through the web view's own speech synthesis, and the page-wide current
// read-aloud facility.
import type { TTS } from './facility';

interface SynthesisWindow {
  speechSynthesis?: SpeechSynthesis;
  SpeechSynthesisUtterance?: typeof SpeechSynthesisUtterance;
}

/** Never fails: without synthesis, or when an utterance fails, it simply completes. */
export function createWebSpeechTTS(win: SynthesisWindow = globalThis as SynthesisWindow): TTS {
  return {
    speak(text: string): Promise<void> {
      const synth = win.speechSynthesis;
      const Utterance = win.SpeechSynthesisUtterance;
      const t = text.trim();
      if (!synth || !Utterance || !t) return Promise.resolve();
      return new Promise((resolve) => {
        try {
          synth.cancel();
          const u = new Utterance(t);
          u.rate = 1;
          u.onend = () => resolve();
          u.onerror = () => resolve();
          synth.speak(u);
        } catch {
          resolve();
        }
      });
    },
    cancel(): void {
      win.speechSynthesis?.cancel();
    },
  };
}

let current: TTS | null = null;

export function getTTS(): TTS {
  current ??= createWebSpeechTTS();
  return current;
}

export function setTTS(tts: TTS): void {
  current = tts;
}
