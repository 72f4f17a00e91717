// Answers to the agent's clarifications (questions and tool approvals).
import { app } from '../bridge';

/** Sends one answer to a pending clarification. Rejects with the native side's error, so the
 *  prompt can show it and let the user try again. */
export async function answerClarification(convId: string, clarificationId: string, answer: string): Promise<void> {
  await app.SendClarificationAnswer(convId, clarificationId, answer);
}
