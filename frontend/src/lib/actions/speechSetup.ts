// The last start-up step: when the brain service offers speech, dictation and read-aloud
// go through the native side; otherwise the web view's own facilities stay in place.
import { app } from '../bridge';
import { createBrainSTT, createBrainTTS, setSTT, setTTS } from '../speech';

export async function installServiceSpeech(): Promise<void> {
  try {
    const config = await app.GetSpeechConfig();
    if (config?.stt_available === true) setSTT(createBrainSTT({ available: true }));
    if (config?.tts_available === true) setTTS(createBrainTTS());
  } catch (err) {
    console.error('speech config:', err);
  }
}
