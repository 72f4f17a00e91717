// The Preferences' local-copy choices, handed to the native side once the saved state is
// read and whenever they change; the token usage it kept.
import { derived } from 'svelte/store';
import { app, errorText, isDevMode } from '../bridge';
import { preferences, stateLoaded } from '../savedState';
import type { TokenUsage } from '../types';

/** Tells the native side the current choices from the moment the saved state is read.
 *  Returns the function that stops following them. */
export function applyLocalCopies(): () => void {
  if (isDevMode()) return () => {};
  let last = '';
  const choices = derived([preferences, stateLoaded], ([p, loaded]) => (loaded ? { keep: p.keepLocalCopies, keepFor: p.keepFor } : null));
  return choices.subscribe((c) => {
    const key = c ? `${c.keep}:${c.keepFor}` : '';
    if (!c || key === last) return;
    last = key;
    app.SetLocalMemory(c.keep, c.keepFor).catch(() => {
      // Kept as before: the memory goes on as the native side last heard.
    });
  });
}

/** Deletes the local copies now; resolves with the status text (empty on success). */
export async function forgetLocalCopies(): Promise<string> {
  try {
    await app.ForgetLocalCopies();
    return '';
  } catch (err) {
    return errorText(err);
  }
}

/** The usage rows, newest day first; none when the memory is off or unreachable. */
export async function loadUsage(): Promise<TokenUsage[]> {
  try {
    const rows = await app.GetTokenUsage();
    return Array.isArray(rows)
      ? rows.filter((r) => r && typeof r.day === 'string' && typeof r.model === 'string')
        .map((r) => ({ day: r.day, model: r.model, tokens_in: Number(r.tokens_in) || 0, tokens_out: Number(r.tokens_out) || 0 }))
      : [];
  } catch {
    return [];
  }
}

export const KEEP_FOR_LABELS: Record<string, string> = { '30d': '30 days', '1y': '1 year', forever: 'forever' };
