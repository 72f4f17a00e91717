// The live store settles on the service's state for random conversations, replay starts,
// history landing points and live orders. VELK_PROPERTY_RUNS and VELK_PROPERTY_SEED set
// the number of runs and the seed (scripts/fuzz runs many more with a fresh seed); a
// failure prints its seed and the shortest script fast-check found.
import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { get } from 'svelte/store';
import * as S from '../src/lib/liveStore';
import { deliveries, scriptArb, storedArb, storedCopy, truth, type Delivery } from './support/turnScripts';

const runs = Number(process.env.VELK_PROPERTY_RUNS) || 400;
const seed = Number(process.env.VELK_PROPERTY_SEED) || 32;

let conversation = 0;

function play(id: string, steps: Delivery[]): void {
  for (const d of steps) {
    if (d.kind === 'history') {
      S.setHistory(id, d.history);
      continue;
    }
    const envelope = { event_id: 'e', event_type: d.event.type, conversation_id: id, payload: d.event.payload };
    ({ attention: S.handleAttention, activity: S.handleActivity, subagent: S.handleSubagent, lifecycle: S.handleLifecycle })[d.event.stream](envelope);
  }
}

/** What the user sees of the entry that the service's state decides. */
function shown(e: S.ConvEntry) {
  return {
    running: e.pendingAnswer,
    clarification: e.clarification?.clarification_id ?? null,
    turnIDs: e.messages.map((r) => r.turn_id ?? r.id),
    answered: e.messages.filter((r) => r.answer || r.short_summary).map((r) => r.turn_id ?? r.id),
  };
}

function check(id: string, script: Parameters<typeof truth>[0]): void {
  const e = get(S.convState).get(id)!;
  S.removeConversation(id); // the store copies its map on every change: keep it small
  expect(shown(e)).toEqual(truth(script));
  expect(e.stored).toEqual([]);
  // A finished conversation shows no working steps; a running one keeps the steps
  // that are still running.
  if (!script.lastRunning) expect([e.activity, e.subagents]).toEqual([[], []]);
}

describe('the live store settles on the service state', () => {
  it(`for any order of history, replay and live events (${runs} runs, seed ${seed})`, () => {
    fc.assert(
      fc.property(scriptArb, (script) => {
        conversation += 1;
        const id = `c${conversation}`;
        S.ensureState(id); // as the view does before it asks for the history
        play(id, deliveries(script, id));
        check(id, script);
      }),
      { numRuns: runs, seed },
    );
  }, 120_000);

  it(`with a stored copy, stale, partial or from another version, shown first (${runs} runs, seed ${seed})`, () => {
    fc.assert(
      fc.property(scriptArb, storedArb, (script, stored) => {
        conversation += 1;
        const id = `c${conversation}`;
        S.ensureState(id);
        const steps = deliveries(script, id);
        const at = Math.floor((stored.landing * (steps.length + 1)) / 1001);
        const copy = storedCopy(script, stored, id);
        play(id, steps.slice(0, at));
        S.setStored(id, copy);
        play(id, steps.slice(at));
        check(id, script);
      }),
      { numRuns: runs, seed },
    );
  }, 120_000);
});
