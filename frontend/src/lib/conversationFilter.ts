// The drawer's filter: a conversation matches when its name (as listed), mode or bound
// repository holds the typed text, without regard to case or accents.
import type { ConversationRow } from './liveStore';
import { fold } from './find/fold';

export function conversationMatches(conv: ConversationRow, query: string): boolean {
  const q = fold(query).trim();
  if (!q) return true;
  const fields = [conv.name || 'New conversation', conv.mode ?? '', conv.repo_binding === 'bound' ? conv.repo || 'repo' : ''];
  return fields.some((f) => typeof f === 'string' && fold(f).includes(q));
}
