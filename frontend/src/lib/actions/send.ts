// Sending the user's turn: shown at once as an optimistic row, taken out again if the
// native side refuses it, kept and marked when the outcome is unknown (the stream may
// hold it), so that "Send again" repeats that input rather than asking twice.
import { app, errorText, unconfirmedInput } from '../bridge';
import { addOptimisticQuestion, markConfirmed, markUnconfirmed, removeOptimisticQuestion, type MessageRow } from '../liveStore';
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
    const unknown = unconfirmedInput(err);
    if (unknown && row.id) markUnconfirmed(convId, row.id, unknown.input_id);
    else removeOptimisticQuestion(convId, row);
    return errorText(err);
  } finally {
    getTTS().cancel();
  }
}

/** Publishes an unconfirmed question again under its input id. Resolves with "" or the
 *  failure text; the mark stays until the stream confirms. */
export async function sendAgain(convId: string, row: MessageRow): Promise<string> {
  if (!row.unconfirmed || !row.id) return '';
  try {
    await app.SendInputAgain(row.unconfirmed);
    markConfirmed(convId, row.id);
    return '';
  } catch (err) {
    return errorText(err);
  }
}
