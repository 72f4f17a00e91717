// Token counts of what this window saw: per turn from its steps, per conversation over
// the turns it holds (live and from the local memory).
import type { ConvEntry } from '../liveStore';
import { tokenTotals } from '../steps';

/** The conversation's tokens in and out over every turn this window has steps of. */
export function conversationTokens(e: Pick<ConvEntry, 'activity' | 'turnActivity'>): { in: number; out: number } {
  const sum = tokenTotals(e.activity);
  e.turnActivity.forEach((filed) => {
    const t = tokenTotals(filed.activity);
    sum.in += t.in;
    sum.out += t.out;
  });
  return sum;
}

/** The pane header's tooltip of the conversation's totals; empty when nothing was counted. */
export function tokensTitle(e: Pick<ConvEntry, 'activity' | 'turnActivity'>): string {
  const t = conversationTokens(e);
  if (t.in === 0 && t.out === 0) return '';
  const n = (v: number) => v.toLocaleString('en-US');
  return `Tokens of the turns seen by this window: ↑${n(t.in)} in, ↓${n(t.out)} out`;
}
