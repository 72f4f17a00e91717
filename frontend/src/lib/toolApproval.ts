// How a tool approval is summarised for the user: each call's risk, the batch summary, the
// tier tags of shell steps and a short preview of the arguments.
import type { ToolCall } from './types';

export type Risk = 'high' | 'medium' | 'safe';

const HIGH = new Set(['bash', 'execute_command', 'execute']);
const MEDIUM = new Set(['write_file', 'edit_file', 'write_local_file', 'edit_local_file']);

/** Tools that run commands are high risk, tools that write files medium, the rest safe. */
export function toolRisk(name: unknown): Risk {
  if (typeof name !== 'string') return 'safe';
  if (HIGH.has(name)) return 'high';
  if (MEDIUM.has(name)) return 'medium';
  return 'safe';
}

export const RISK_BADGE: Record<Risk, string> = { high: 'high', medium: 'med', safe: 'safe' };

const NOUNS: [Risk, string][] = [['safe', 'safe call'], ['medium', 'file write'], ['high', 'bash command']];

const plural = (n: number, noun: string) => `${n} ${noun}${n === 1 ? '' : 's'}`;

/** «1 safe call + 2 bash commands»: counts by risk, safest first. */
export function batchSummary(calls: readonly ToolCall[]): string {
  const parts = NOUNS.flatMap(([risk, noun]) => {
    const n = calls.filter((c) => toolRisk(c?.name) === risk).length;
    return n ? [plural(n, noun)] : [];
  });
  return parts.length ? parts.join(' + ') : '1 pending call';
}

export type Tier = 'whitelist' | 'greylist' | 'blacklist';

/** A tier the policy does not name is asked about, like a greylisted one. */
export function tierOf(tier: unknown): Tier {
  return tier === 'whitelist' || tier === 'blacklist' ? tier : 'greylist';
}

export const TIER_TAG: Record<Tier, string> = { whitelist: 'auto', greylist: 'ASK', blacklist: 'stop' };

export interface Step { text: string; tier: Tier }

/** A call's shell steps; anything that is not a list gives none. */
export function stepsOf(call: ToolCall): Step[] {
  const steps: unknown = call?.steps;
  if (!Array.isArray(steps)) return [];
  return steps.map((s) => ({ text: valueText(s?.text), tier: tierOf(s?.tier) }));
}

/** «— 3 commands, 2 to review»: steps the policy does not run on its own need a look. */
export function stepsLine(steps: readonly Step[]): string {
  const review = steps.filter((s) => s.tier !== 'whitelist').length;
  return `— ${plural(steps.length, 'command')}, ${review} to review`;
}

/** Arguments the preview keeps when a call has a "title". */
export const SUMMARY_KEYS = ['title', 'paths'] as const;
export const PREVIEW_CLIP = 200;

/** An argument value as text: strings as they are, anything else as JSON, absent as empty. */
export function valueText(value: unknown): string {
  if (value === undefined || value === null) return '';
  if (typeof value === 'string') return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/** The first `PREVIEW_CLIP` characters, with "…" when something was cut. Counts characters,
 *  not UTF-16 units, so a clip never splits one. */
export function clip(text: string, max = PREVIEW_CLIP): string {
  if (text.length <= max) return text;
  let units = 0;
  let count = 0;
  for (const ch of text) {
    if (count === max) return text.slice(0, units) + '…';
    units += ch.length;
    count++;
  }
  return text;
}

function argPairs(args: unknown): [string, unknown][] {
  if (!args || typeof args !== 'object' || Array.isArray(args)) return [];
  return Object.entries(args);
}

/** The argument lines shown for a call: only the summary keys when it has a title, else all. */
export function previewArgs(args: unknown): [string, string][] {
  const pairs = argPairs(args);
  const titled = pairs.some(([k]) => k === 'title');
  const shown = titled ? pairs.filter(([k]) => (SUMMARY_KEYS as readonly string[]).includes(k)) : pairs;
  return shown.map(([k, v]) => [k, clip(valueText(v))]);
}

/** The argument names the preview left out, in argument order. */
export function hiddenArgKeys(args: unknown): string[] {
  const shown = new Set(previewArgs(args).map(([k]) => k));
  return argPairs(args).map(([k]) => k).filter((k) => !shown.has(k));
}

export function hasArgs(args: unknown): boolean {
  return argPairs(args).length > 0;
}

/** All arguments, indented by two spaces. */
export function fullArgs(args: unknown): string {
  return JSON.stringify(args, null, 2) ?? '';
}
