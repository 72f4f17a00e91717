// What leaving the message box does with a text: nothing, replay the last voice answer,
// explain the voice commands, or send a turn (a slash command for a voice command).
import { parseDetailsSpeech } from './details';
import { parseVoiceCommand } from './normalize';

export type SendDecision =
  | { kind: 'none' }
  | { kind: 'details' }
  | { kind: 'command-help' }
  | { kind: 'send'; question: string };

export function decideSend(text: string, disabled = false): SendDecision {
  const t = text.replace(/\u00a0/g, ' ').trim();
  if (!t || disabled) return { kind: 'none' };
  if (parseDetailsSpeech(t)) return { kind: 'details' };
  const command = parseVoiceCommand(t);
  if (command.kind === 'unrecognised') return { kind: 'command-help' };
  return { kind: 'send', question: command.kind === 'command' ? command.text : t };
}
