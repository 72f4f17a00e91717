// What a change of the sign-in state means for the page. The native side tells of every
// change ("velk:session"): a refused sign-in (expired), a new sign-in by the sibling
// tool, which may be another user's.
import { writable, type Readable } from 'svelte/store';
import type { SessionStatus } from '../types';

/** Calls can go through: signed in, and the sign-in not refused by the issuer. */
export function usable(s: SessionStatus): boolean {
  return s.signed_in === true && s.session_expired !== true;
}

/** The signed-out notice's tooltip: why the header says it, in the native side's words. */
export function signedOutReason(s: SessionStatus): string | undefined {
  return s.signed_in === true && s.session_expired === true ? 'session expired; re-authentication required' : undefined;
}

/**
 * - "signed-in": the page gets a session it did not have (the start-up was still loading it, or the first sign-in);
 * - "signed-in-again": the same user's refused sign-in works again;
 * - "other-user": someone else signed in: nothing of the previous user may stay;
 * - "none": nothing for the page to load.
 */
export type SessionChange = 'none' | 'signed-in' | 'signed-in-again' | 'other-user';

/** `lastUser` is the user whose conversations the page holds ("" for none). */
export function sessionChange(prev: SessionStatus, next: SessionStatus, lastUser: string): SessionChange {
  if (!usable(next)) return 'none';
  if (lastUser !== '' && (next.user_id ?? '') !== lastUser) return 'other-user';
  if (usable(prev)) return 'none';
  return lastUser !== '' && prev.signed_in === true && prev.session_expired === true ? 'signed-in-again' : 'signed-in';
}

const signIns = writable(0);
/** Grows each time a refused sign-in works again: open views load their conversation
 *  once more (what they show stays; what was missed is filled in). */
export const signedInAgain: Readable<number> = { subscribe: signIns.subscribe };

export function noteSignedInAgain(): void {
  signIns.update((n) => n + 1);
}
