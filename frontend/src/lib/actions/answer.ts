// Answers to the agent's clarifications (questions and tool approvals).
import { app } from '../bridge';
import { publishOnce } from './unconfirmed';

/** Sends one answer to a pending clarification. Rejects with the native side's error, so the
 *  prompt can show it and let the user try again; the same answer tried again after an
 *  unconfirmed one repeats that input. */
export async function answerClarification(convId: string, clarificationId: string, answer: string): Promise<void> {
  await publishOnce(`answer\u0000${convId}\u0000${clarificationId}\u0000${answer}`,
    () => app.SendClarificationAnswer(convId, clarificationId, answer));
}
