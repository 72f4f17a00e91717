// Sending the user's turn: shown at once as an optimistic row, taken out again if the
// native side refuses it.
import { app, errorText } from '../bridge';
import { addOptimisticQuestion, removeOptimisticQuestion } from '../liveStore';
import { getTTS } from '../speech';
import type { AttRef } from '../types';

/**
 * Adds the question to the list synchronously (before the first await, so the caller can
 * scroll right after calling), then sends it. Resolves with "" or the failure text.
 * Speech still running is cancelled after the call either way: the user moved on.
 */
export async function sendTurn(convId: string, question: string, attachments: AttRef[], voice: boolean): Promise<string> {
  const row = addOptimisticQuestion(convId, question, attachments);
  try {
    if (attachments.length > 0) await app.SendTurnWithAttachments(convId, question, attachments, voice);
    else await app.SendTurn(convId, question, voice);
    return '';
  } catch (err) {
    removeOptimisticQuestion(convId, row);
    return errorText(err);
  } finally {
    getTTS().cancel();
  }
}
