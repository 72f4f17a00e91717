// Reducer of "velk:lifecycle": task starts and ends, and changes to the conversation
// list. The relay delivers these for every conversation of the user, open or not.
import { eventParts, str } from './read';
import { change, patchConversation, removeConversationRow, upsertConversation, withEndedTurn } from './state';

const TASK_ENDS = new Set([
  'lifecycle.task_finished', 'lifecycle.task_finished_degraded', 'lifecycle.task_cancelled', 'lifecycle.task_errored',
]);

export function handleLifecycle(envelope: unknown): void {
  const { id, type, p } = eventParts(envelope);
  if (!id) return;
  if (TASK_ENDS.has(type)) {
    // The turn the task ran (when the event names it) is over, even if its own end
    // came before the page listened: a history read earlier cannot bring it back.
    change(id, false, (e) => ({ ...withEndedTurn(e, str(p.turn_id)), lastEventAt: Date.now(), pendingAnswer: false }));
    return;
  }
  switch (type) {
    case 'lifecycle.task_started':
      change(id, false, (e) => ({ ...e, pendingAnswer: true, lastEventAt: Date.now() }));
      return;
    case 'lifecycle.conversation_created':
      upsertConversation({
        id, name: str(p.name), mode: str(p.mode), type: str(p.type), pinned: false, turn_count: 0, updated_at: '',
      });
      return;
    case 'lifecycle.conversation_renamed':
      upsertConversation({ id, name: str(p.new_name) });
      return;
    case 'lifecycle.conversation_pinned':
      patchConversation(id, () => ({ pinned: true }));
      return;
    case 'lifecycle.conversation_unpinned':
      patchConversation(id, () => ({ pinned: false }));
      return;
    case 'lifecycle.conversation_deleted':
      removeConversationRow(id);
      return;
    case 'lifecycle.conversation_mode_changed':
      patchConversation(id, () => ({ mode: str(p.new_mode) }));
      return;
    case 'lifecycle.conversation_repo_bound':
      patchConversation(id, () => ({ repo_binding: str(p.binding), repo: str(p.repo) }));
      return;
  }
}
