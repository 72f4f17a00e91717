// The live conversation store: the conversation list and, per conversation, its rows,
// input lock, clarification, status and running steps. Fed by the views (history,
// optimistic sends) and by the four page-event reducers, which the shell registers.
export {
  UNSOLICITED_ROLES, addOptimisticQuestion, clearClarification, convState, conversations, ensureState,
  entryOf, getOriginID, isStalled, isUnsolicitedRole, markConfirmed, markUnconfirmed, newEntry, optimisticTurnInFlight, removeConversation,
  removeConversationRow, removeOptimisticQuestion, renderKey, setConversations, setOriginID, touchLastEvent,
  unlockInput, upsertConversation, userTurnInFlight, STALL_MS,
} from './live/state';
export type {
  ActivityStep, ArchivedActivity, Clarification, ConvEntry, ConvState, ConversationRow, MessageRow,
  SubagentGroup, SubagentStep,
} from './live/state';
export { answerText } from './live/answer';
export { setHistory, reconcileInFlight } from './live/history';
export { foldStored, setStored, shownRows } from './live/stored';
export { handleAttention } from './live/attention';
export { handleLifecycle } from './live/lifecycle';
export { handleActivity } from './live/activity';
export { handleSubagent } from './live/subagent';
