// The spoken command grammar: utterances beginning "velk command" become the brain
// service's slash commands. It applies to typed text as well as to dictation.

export const VOICE_COMMAND_HELP =
  "Sorry, I don't understand that command. I understand: compact, status, usage, bind repo, remember, start over, and discard.";

/** Lower case, ASCII letters, digits, "_" and single blanks only. */
export function normalizeSpeech(text: string): string {
  if (!text) return '';
  return text.toLowerCase().replace(/[^a-z0-9_\s]/g, ' ').replace(/\s+/g, ' ').trim();
}

export type VoiceCommand =
  | { kind: 'none' }
  | { kind: 'unrecognised' }
  | { kind: 'command'; text: string };

const PREFIX = 'velk command';
const BIND = 'bind repo';

function withArgument(slash: string, rest: string): string {
  const arg = rest.trim();
  return arg ? `${slash} ${arg}` : slash;
}

export function parseVoiceCommand(text: string): VoiceCommand {
  const form = normalizeSpeech(text);
  if (!form.startsWith(PREFIX)) return { kind: 'none' };
  const rest = form.slice(PREFIX.length).trim();
  if (!rest) return { kind: 'unrecognised' };
  if (rest === BIND) return { kind: 'command', text: '/bind_repo' };
  if (rest.startsWith(`${BIND} `)) return { kind: 'command', text: withArgument('/bind_repo', rest.slice(BIND.length + 1)) };
  switch (rest.split(' ')[0]) {
    case 'compact':
      return { kind: 'command', text: '/compact' };
    case 'status':
      return { kind: 'command', text: '/status' };
    case 'usage':
      return { kind: 'command', text: '/usage' };
    case 'remember':
      return { kind: 'command', text: withArgument('/remember', rest.slice('remember'.length)) };
    default:
      return { kind: 'unrecognised' };
  }
}
