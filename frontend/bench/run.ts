// Live store throughput: reduce 100,000 mixed activity and attention events for four
// conversations, then load a 2,000-turn history repeatedly. Goals: at least 50,000
// events/s, and under 50 ms per load. Prints the figures; it does not pass or fail.
import {
  convState, handleActivity, handleAttention, setHistory, setOriginID,
} from '../src/lib/liveStore';

const CONVERSATIONS = ['c1', 'c2', 'c3', 'c4'];
const EVENTS = 100_000;
const HISTORY_TURNS = 2_000;
const LOADS = 50;

type Envelope = { event_type: string; conversation_id: string; payload: Record<string, unknown> };

/** One turn's events: the question, a model step, four tool steps, the answer. */
function turnEvents(conv: string, turn: number): Envelope[] {
  const turn_id = `${conv}-t${turn}`;
  const e = (event_type: string, payload: Record<string, unknown>) => ({ event_type, conversation_id: conv, payload: { turn_id, ...payload } });
  const events = [e('attention.user_message', { question: `question ${turn}`, origin_id: 'bench' })];
  events.push(e('activity.llm_start', { step_number: 0, model: 'm' }), e('activity.llm_end', { step_number: 0, tokens_in: 10, tokens_out: 20 }));
  for (let step = 1; step <= 4; step++) {
    events.push(e('activity.tool_start', { step_number: step, tool_name: 'read_file', input_summary: 'src/main.ts' }));
    events.push(e('activity.tool_end', { step_number: step, tool_name: 'read_file', duration_ms: 12 }));
  }
  events.push(e('attention.done', {
    answer: { blocks: [{ type: 'paragraph', content: 'Done.' }, { type: 'code', language: 'ts', lines: ['a', 'b'] }], short_summary: 'Done.' },
    origin_id: 'bench',
  }));
  return events;
}

function mixedEvents(): Envelope[] {
  const out: Envelope[] = [];
  for (let turn = 0; out.length < EVENTS; turn++) {
    const perConv = CONVERSATIONS.map((c) => turnEvents(c, turn));
    // Interleave the four conversations event by event, as the relay would deliver them.
    for (let i = 0; i < perConv[0].length && out.length < EVENTS; i++) for (const evs of perConv) out.push(evs[i]);
  }
  return out.slice(0, EVENTS);
}

function history(n: number) {
  const turns = Array.from({ length: n }, (_, i) => ({
    turn_id: `h${i}`, turn_number: i + 1, question: `question ${i}`, answer: `answer ${i}`, created_at: '2026-01-01 10:00',
  }));
  return { conversation_id: 'c1', name: 'bench', turns };
}

setOriginID('bench');
let notified = 0;
const stop = convState.subscribe(() => (notified += 1)); // a view watching the store

const events = mixedEvents();
let t = performance.now();
for (const ev of events) {
  if (ev.event_type.startsWith('attention.')) handleAttention(ev);
  else handleActivity(ev);
}
const reduceMs = performance.now() - t;

const h = history(HISTORY_TURNS);
setHistory('c1', h); // warm-up
t = performance.now();
for (let i = 0; i < LOADS; i++) setHistory(`load${i % 4}`, h);
const loadMs = (performance.now() - t) / LOADS;
stop();

const rate = EVENTS / (reduceMs / 1000);
console.log(`live store: ${EVENTS} events in ${reduceMs.toFixed(1)} ms = ${Math.round(rate)} events/s (goal >= 50000) ${rate >= 50000 ? 'ok' : 'BELOW GOAL'}`);
console.log(`live store: ${HISTORY_TURNS}-turn history load ${loadMs.toFixed(2)} ms (goal < 50) ${loadMs < 50 ? 'ok' : 'ABOVE GOAL'}`);
console.log(`live store: ${notified} notifications`);
