// Dictation through the web view's own speech recognition, and the page-wide current
// dictation facility.
import { errorText } from '../bridge';
import type { STT, STTHandlers } from './facility';

/** The part of the web view's recogniser that dictation uses. */
export interface Recognizer {
  continuous: boolean;
  interimResults: boolean;
  onresult: ((ev: { results?: ArrayLike<ArrayLike<{ transcript?: string }>> }) => void) | null;
  onerror: ((ev: { error?: string }) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
}

export type RecognizerConstructor = new () => Recognizer;

interface RecognitionWindow {
  SpeechRecognition?: RecognizerConstructor;
  webkitSpeechRecognition?: RecognizerConstructor;
}

export function createWebSpeechSTT(win: RecognitionWindow = globalThis as RecognitionWindow): STT {
  let running: Recognizer | null = null;
  const ctor = () => win.SpeechRecognition ?? win.webkitSpeechRecognition;

  function stop(): void {
    const r = running;
    running = null;
    try {
      r?.stop();
    } catch {
      // a recogniser that already ended has nothing to stop
    }
  }

  return {
    get available() {
      return ctor() !== undefined;
    },
    start(h: STTHandlers): void {
      const Ctor = ctor();
      if (!Ctor) {
        h.onError('speech recognition not available in this webview');
        h.onEnd();
        return;
      }
      stop();
      let r: Recognizer | null = null;
      try {
        r = new Ctor();
        const rec = r;
        rec.continuous = false;
        rec.interimResults = false;
        rec.onresult = (ev) => {
          const text = ev.results?.[0]?.[0]?.transcript;
          if (text) h.onResult(text);
        };
        rec.onerror = (ev) => {
          h.onError(`dictation error: ${ev.error || 'unknown'}`);
          try {
            rec.stop();
          } catch {
            // already stopped
          }
        };
        rec.onend = () => {
          if (running === rec) running = null;
          h.onEnd();
        };
        running = rec;
        rec.start();
      } catch (err) {
        if (running === r) running = null;
        h.onError(`dictation start: ${errorText(err)}`);
        h.onEnd();
      }
    },
    stop,
  };
}

let current: STT | null = null;

export function getSTT(): STT {
  current ??= createWebSpeechSTT();
  return current;
}

export function setSTT(stt: STT): void {
  current = stt;
}
