// Reducer of "velk:activity": the tool and model steps of the running turn, and two
// status notices. Steps are matched by "turn:step:kind", never by arrival order, since
// the relay does not order these events against the attention ones.
import { bool, eventParts, num, str, type Rec } from './read';
import {
  change, closeClarification, entryOf, renderKey, touchLastEvent, withTurnSteps, type ActivityStep, type ConvEntry,
} from './state';

const TYPES = new Set([
  'activity.tool_start', 'activity.tool_end', 'activity.llm_start', 'activity.llm_end',
  'activity.auth_rejected', 'activity.clarification_answer_rejected',
]);
const STEP_TYPES = new Set(['activity.tool_start', 'activity.tool_end', 'activity.llm_start', 'activity.llm_end']);

/** "turn id:step number", the part of a step's match key shared with sub-agent steps. */
export function stepMatch(p: Rec): string {
  return `${str(p.turn_id)}:${num(p.step_number)}`;
}

/** The status of an ended tool call. */
export function endStatus(p: Rec): 'denied' | 'error' | 'done' {
  if (bool(p.denied)) return 'denied';
  return str(p.error) ? 'error' : 'done';
}

function endStep(e: ConvEntry, match: string, kind: 'tool' | 'llm', members: Partial<ActivityStep>): ActivityStep[] {
  const at = e.activity.findIndex((s) => s.match === match && s.status === 'running');
  if (at < 0) return [...e.activity, { key: renderKey(match), match, kind, durationMs: 0, status: 'done', ...members }];
  const next = e.activity.slice();
  next[at] = { ...next[at], ...members };
  return next;
}

function toolEnd(p: Rec): Partial<ActivityStep> {
  const members: Partial<ActivityStep> = {
    status: endStatus(p), durationMs: num(p.duration_ms), error: str(p.error), denied: bool(p.denied),
    toolName: str(p.tool_name),
  };
  const summary = str(p.input_summary);
  if (summary) members.inputSummary = summary;
  return members;
}

function rejectedStatus(p: Rec): string {
  const answer = str(p.winning_answer);
  const ui = str(p.winning_ui);
  return (answer ? `answered "${answer}"` : 'already answered') + (ui ? ` on ${ui}` : '');
}

function reduce(e: ConvEntry, type: string, p: Rec): ConvEntry {
  const match = stepMatch(p);
  switch (type) {
    case 'activity.tool_start': {
      const m = `${match}:tool`;
      const step: ActivityStep = {
        key: renderKey(m), match: m, kind: 'tool', status: 'running', toolName: str(p.tool_name),
        inputSummary: str(p.input_summary), durationMs: 0, error: '', denied: false,
      };
      return { ...e, activity: [...e.activity, step] };
    }
    case 'activity.tool_end':
      return { ...e, activity: endStep(e, `${match}:tool`, 'tool', toolEnd(p)) };
    case 'activity.llm_start': {
      const m = `${match}:llm`;
      const step: ActivityStep = {
        key: renderKey(m), match: m, kind: 'llm', status: 'running', model: str(p.model),
        durationMs: 0, tokensIn: 0, tokensOut: 0,
      };
      return { ...e, activity: [...e.activity, step] };
    }
    case 'activity.llm_end':
      return {
        ...e,
        activity: endStep(e, `${match}:llm`, 'llm', {
          status: 'done', durationMs: num(p.duration_ms), tokensIn: num(p.tokens_in), tokensOut: num(p.tokens_out),
          model: str(p.model),
        }),
      };
    case 'activity.auth_rejected': {
      const reason = str(p.reason);
      return { ...e, status: reason ? `auth rejected: ${reason}` : 'auth rejected' };
    }
    default: // activity.clarification_answer_rejected
      return { ...closeClarification(e, str(p.clarification_id)), status: rejectedStatus(p) };
  }
}

/** The entry after one activity event; the live handler and the folding of stored
 *  events both use it. Types the page does not show change nothing. */
export function reduceActivity(e: ConvEntry, type: string, p: Rec): ConvEntry {
  if (!TYPES.has(type)) return e;
  return STEP_TYPES.has(type)
    ? withTurnSteps(e, str(p.turn_id), (s) => ({ ...s, activity: reduce({ ...e, activity: s.activity }, type, p).activity }))
    : reduce(e, type, p);
}

export function handleActivity(envelope: unknown): void {
  const { id, type, p } = eventParts(envelope);
  if (!id) return;
  // Any event of the running turn, even of a kind this page does not show, means the
  // agent is alive: the input must not be offered as stalled while it works.
  if (!TYPES.has(type)) {
    touchLastEvent(id);
    return;
  }
  // The last-event stamp applies only to an entry that already existed; an entry this
  // event creates starts without one.
  const existed = entryOf(id) !== undefined;
  const now = Date.now();
  const creates = type !== 'activity.auth_rejected' && type !== 'activity.clarification_answer_rejected';
  change(id, creates, (e) => {
    const n = reduceActivity(e, type, p);
    return existed ? { ...n, lastEventAt: now } : n;
  });
}
