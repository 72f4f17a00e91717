// Answers and cancels whose outcome was unknown ("publish input: not confirmed: …"): the
// stream may hold them. Asking for the same thing again repeats that input, under its
// input id, so the agent gets it once however often the user insists.
import { app, unconfirmedInput } from '../bridge';

/** What was asked (a key naming it) → the input id of its unconfirmed publication. */
const held = new Map<string, string>();

/** Publishes with `first`, or, when the same `key` was left unconfirmed before, sends
 *  that input again. Rejects as the native side does. */
export async function publishOnce(key: string, first: () => Promise<void>): Promise<void> {
  const again = held.get(key);
  try {
    if (again) await app.SendInputAgain(again);
    else await first();
    held.delete(key);
  } catch (err) {
    const unknown = unconfirmedInput(err);
    if (unknown) held.set(key, unknown.input_id);
    throw err;
  }
}
