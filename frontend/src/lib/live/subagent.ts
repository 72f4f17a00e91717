// Reducer of "velk:subagent": steps of sub-agents, grouped by their run id.
import { eventParts, num, str, type Rec } from './read';
import { endStatus, stepMatch } from './activity';
import { change, entryOf, renderKey, touchLastEvent, withTurnSteps, type ConvEntry, type SubagentGroup, type SubagentStep } from './state';

const TYPES = new Set(['subagent.tool_start', 'subagent.tool_end', 'subagent.note']);

/** The groups with `fn` applied to the group of `runID`, made at the end (with `role`) when missing. */
function inGroup(groups: SubagentGroup[], runID: string, role: string, fn: (g: SubagentGroup) => SubagentGroup): SubagentGroup[] {
  const at = groups.findIndex((g) => g.runId === runID);
  if (at < 0) return [...groups, fn({ runId: runID, role, steps: [] })];
  const next = groups.slice();
  next[at] = fn(groups[at]);
  return next;
}

function appendStep(role: string, step: SubagentStep) {
  return (g: SubagentGroup): SubagentGroup => ({ ...g, role: role || g.role, steps: [...g.steps, step] });
}

function endStep(match: string, members: Pick<SubagentStep, 'status' | 'durationMs' | 'error' | 'denied'>) {
  return (g: SubagentGroup): SubagentGroup => {
    const at = g.steps.findIndex((s) => s.match === match && s.status === 'running');
    if (at < 0) return { ...g, steps: [...g.steps, { key: renderKey(match), match, toolName: '', ...members }] };
    const steps = g.steps.slice();
    steps[at] = { ...steps[at], ...members };
    return { ...g, steps };
  };
}

function reduce(e: ConvEntry, type: string, p: Rec): SubagentGroup[] {
  const runID = str(p.subagent_run_id);
  const role = str(p.subagent_role);
  const match = stepMatch(p);
  switch (type) {
    case 'subagent.tool_start':
      return inGroup(e.subagents, runID, role, appendStep(role, {
        key: renderKey(match), match, status: 'running', toolName: str(p.tool_name), durationMs: 0, error: '', denied: false,
      }));
    case 'subagent.tool_end': {
      const error = str(p.error);
      const members = { status: endStatus(p), durationMs: num(p.duration_ms), error, denied: p.denied === true };
      return inGroup(e.subagents, runID, '', endStep(match, members));
    }
    default: // subagent.note
      return inGroup(e.subagents, runID, role, appendStep(role, {
        key: renderKey('note'), match: '', status: 'note', toolName: str(p.text), durationMs: 0, error: '', denied: false,
      }));
  }
}

/** The entry after one sub-agent step event; the live handler and the folding of stored
 *  events both use it. Other types change nothing. */
export function reduceSubagent(e: ConvEntry, type: string, p: Rec): ConvEntry {
  if (!TYPES.has(type)) return e;
  return withTurnSteps(e, str(p.turn_id), (s) => ({ ...s, subagents: reduce({ ...e, subagents: s.subagents }, type, p) }));
}

export function handleSubagent(envelope: unknown): void {
  const { id, type, p } = eventParts(envelope);
  if (!id) return;
  // A sub-agent event of a kind this page does not show is still a sign of life.
  if (!TYPES.has(type)) {
    touchLastEvent(id);
    return;
  }
  const existed = entryOf(id) !== undefined;
  const now = Date.now();
  change(id, true, (e) => {
    const n = reduceSubagent(e, type, p);
    if (existed) n.lastEventAt = now;
    return n;
  });
}
