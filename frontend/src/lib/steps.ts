// How the agent's steps read on screen: duration text and the mark and colour class of
// a status. Steps come from live events, so every member may be missing.

/** "" for zero or absent, "850ms" below a second, "1.5s" from a second on. */
export function fmtMs(ms: unknown): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms <= 0) return '';
  if (ms < 1000) return `${Math.round(ms)}ms`;
  return `${(ms / 1000).toFixed(1)}s`;
}

export type StepStatus = 'running' | 'done' | 'error' | 'denied' | 'note';

/** The status a row is drawn with; anything unknown is drawn as in progress. */
export function statusOf(status: unknown): StepStatus {
  return status === 'done' || status === 'error' || status === 'denied' || status === 'note' ? status : 'running';
}

const MARKS: Record<StepStatus, string> = { done: '✓', error: '✕', denied: '⊘', note: '·', running: '●' };

export function statusMark(status: unknown): string {
  return MARKS[statusOf(status)];
}

/** A step that did not complete: failed, or refused by the user. */
export function isFailed(status: unknown): boolean {
  return status === 'error' || status === 'denied';
}

export function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

export function count(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

/** Tokens in and out of the model steps among `steps`. */
export function tokenTotals(steps: readonly { kind?: unknown; tokensIn?: unknown; tokensOut?: unknown }[]): { in: number; out: number } {
  let tokensIn = 0;
  let tokensOut = 0;
  for (const s of steps) {
    if (s?.kind !== 'llm') continue;
    tokensIn += count(s.tokensIn);
    tokensOut += count(s.tokensOut);
  }
  return { in: tokensIn, out: tokensOut };
}
