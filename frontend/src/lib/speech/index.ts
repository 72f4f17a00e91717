// The page's speech facilities and the spoken grammar, in one place for the views.
export type { STT, STTHandlers, TTS } from './facility';
export { createWebSpeechTTS, getTTS, setTTS } from './tts';
export { createWebSpeechSTT, getSTT, setSTT } from './stt';
export { createBrainTTS, formatTTSError } from './brainTTS';
export { createBrainSTT, type BrainSTT, type DictationPhase } from './brainSTT';
export {
  CUT_SUFFIX, NO_SPOKEN_ANSWER, SPOKEN_CAP, speakableFromAnswer, toSpokenScript, type SpeakableAnswer,
} from './speakable';
export { VOICE_COMMAND_HELP, normalizeSpeech, parseVoiceCommand, type VoiceCommand } from './normalize';
export { parseDetailsSpeech } from './details';
export { decideSend, type SendDecision } from './send';
