// A conversation as one Markdown document, and its export through the desktop's save
// dialog. The document is built here from what the pane shows; the native side writes
// exactly these bytes.
import { get } from 'svelte/store';
import { app } from './bridge';
import { PersistentMap } from './live/pmap';
import { convState, conversations, type ArchivedActivity, type ConvEntry, type MessageRow } from './live/state';
import { shownRows } from './live/stored';

/** "2026-12-17 14:05" in local time, or "" for a missing or unreadable time. */
export function localTime(iso: string | undefined): string {
  const t = iso ? Date.parse(iso) : NaN;
  if (Number.isNaN(t)) return '';
  const d = new Date(t);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** One line on a turn's steps seen live: tool calls (their names), model calls and
 *  sub-agents. Empty when there were none. */
export function stepsSummary(filed: ArchivedActivity | undefined): string {
  if (!filed) return '';
  const tools = filed.activity.filter((s) => s.kind === 'tool');
  const models = filed.activity.filter((s) => s.kind === 'llm');
  const parts: string[] = [];
  if (tools.length) {
    const names = [...new Set(tools.map((s) => s.toolName).filter((n): n is string => !!n))];
    parts.push(plural(tools.length, 'tool call', 'tool calls') + (names.length ? ` (${names.join(', ')})` : ''));
  }
  if (models.length) parts.push(plural(models.length, 'model call', 'model calls'));
  if (filed.subagents.length) parts.push(plural(filed.subagents.length, 'sub-agent', 'sub-agents'));
  return parts.join(', ');
}

function quote(text: string): string {
  return text.split('\n').map((line) => (line ? `> ${line}` : '>')).join('\n');
}

function turnMarkdown(row: MessageRow, n: number, filed: ArchivedActivity | undefined): string {
  const out: string[] = [];
  const when = localTime(row.created_at);
  out.push(`## Turn ${n}${when ? ` · ${when}` : ''}`);
  if (row.question) out.push(quote(row.question));
  const names = (row.attachments ?? []).map((a) => a.filename || a.id).filter(Boolean);
  if (names.length) out.push(`Attachments: ${names.join(', ')}`);
  const steps = stepsSummary(filed);
  if (steps) out.push(`Steps: ${steps}`);
  if (row.answer) out.push(row.answer);
  return out.join('\n\n');
}

/** The whole loaded history of a conversation: a title, then each turn with its time,
 *  the question quoted, attachment names, the steps seen live, and the answer's Markdown
 *  as the pane shows it. */
export function conversationMarkdown(title: string, entry: Pick<ConvEntry, 'messages' | 'turnActivity'>): string {
  const turns = entry.messages.filter((m) => m.question || m.answer);
  const parts = [`# ${title.replace(/\s*\n\s*/g, ' ')}`];
  turns.forEach((row, i) => parts.push(turnMarkdown(row, i + 1, row.turn_id ? entry.turnActivity.get(row.turn_id) : undefined)));
  return `${parts.join('\n\n')}\n`;
}

/** Offers the conversation for saving as "<title>.md". Resolves with the path written,
 *  or "" when the user cancelled; rejects with the failure's text. */
export async function exportConversation(title: string, entry: Pick<ConvEntry, 'messages' | 'turnActivity'>): Promise<string> {
  const name = title.trim() || 'conversation';
  return app.ExportConversation(`${name}.md`, conversationMarkdown(name, entry));
}

/** Exports the loaded history of the conversation `convId` under its list name (the
 *  command behind the pane's button, for any other place that offers it). */
export async function exportConversationById(convId: string): Promise<string> {
  const entry = get(convState).get(convId);
  const title = get(conversations).find((c) => c.id === convId)?.name || 'New conversation';
  return exportConversation(title, entry ? { messages: shownRows(entry), turnActivity: entry.turnActivity } : { messages: [], turnActivity: PersistentMap.empty() });
}
