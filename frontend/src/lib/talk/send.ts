// A talk-mode transcript leaves as a dictated one does: through the message box's
// decision (voice commands included) to the focused pane, always as a voice turn.
import { decideSend } from '../speech/send';

/** What the focused pane offers (ConversationView). */
export interface TalkTarget {
  sendFromParent(msg: { question: string; attachments: []; voice: true }): Promise<string>;
  detailsFromParent(): void;
  commandHelpFromParent(): void;
}

/** Resolves with "" or the failure text. */
export async function sendTranscript(target: TalkTarget | undefined, text: string): Promise<string> {
  if (!target) return 'no conversation to send to';
  const decision = decideSend(text);
  if (decision.kind === 'details') target.detailsFromParent();
  else if (decision.kind === 'command-help') target.commandHelpFromParent();
  else if (decision.kind === 'send') return target.sendFromParent({ question: decision.question, attachments: [], voice: true });
  return '';
}
