// Phrases that ask to hear the last voice answer in full.
import { normalizeSpeech } from './normalize';

const DETAILS_PHRASES = new Set([
  'details', 'detail', 'more details', 'give me details', 'the details', 'full details', 'read the full text',
  'read it all', 'read everything', 'expand', 'elaborate', 'go into detail',
]);

export function parseDetailsSpeech(text: string): boolean {
  return DETAILS_PHRASES.has(normalizeSpeech(text));
}
