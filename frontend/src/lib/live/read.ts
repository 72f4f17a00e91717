// Readers for untrusted values from page events and histories: a member of the wrong
// type reads as absent, never as a thrown error.

export type Rec = Record<string, unknown>;

export function isRec(v: unknown): v is Rec {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** The value as a record; anything else as an empty one. */
export function rec(v: unknown): Rec {
  return isRec(v) ? v : {};
}

export function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

export function num(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

export function bool(v: unknown): boolean {
  return v === true;
}

export function list(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

/** What every reducer reads first from an event envelope: the envelope as a record,
 *  the conversation id (empty: nothing to apply it to), the event type and the payload
 *  as a record. */
export interface EventParts {
  env: Rec;
  id: string;
  type: string;
  p: Rec;
}

export function eventParts(envelope: unknown): EventParts {
  const env = rec(envelope);
  return { env, id: str(env.conversation_id), type: str(env.event_type), p: rec(env.payload) };
}
