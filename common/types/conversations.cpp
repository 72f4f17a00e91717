/*
 * Encodes and decodes the conversation records of conversations.hpp as JSON, with one encode and
 * one decode template per record. Each template is parameterised on the document type J, so one
 * body serves every JSON type the codec instantiates it with. Each encode starts from an empty
 * object and assigns keys in a fixed order, which an ordered document keeps as its key order. Each
 * decode first checks its input with beginRecord, giving the record's name for its errors, and
 * then reads each key into the matching field. Records nest, so a snapshot's turns, task, proposal
 * and clarification go through these same templates.
 */
#include "types/conversations.hpp"

namespace velk::types {

using json::beginRecord;
using json::putList;

namespace {

// id, updated_at and turn_count are always written. Each optional member goes through putOptional
// and is left out when absent, so an unpinned conversation has no pinned_at key at all.
template <class J>
void encode(J& j, const ConversationListItem& v) {
  j = J::object();
  j["id"] = v.ID;
  json::putOptional(j, "name", v.Name);
  json::putOptional(j, "primary_document_id", v.PrimaryDocumentID);
  json::putOptional(j, "pinned_at", v.PinnedAt);
  j["updated_at"] = v.UpdatedAt;
  j["turn_count"] = v.TurnCount;
  json::putOptional(j, "active_profile_id", v.ActiveProfileID);
  json::putOptional(j, "mode", v.Mode);
  json::putOptional(j, "repo_binding", v.RepoBinding);
  json::putOptional(j, "host", v.Host);
  json::putOptional(j, "type", v.Type);
  json::putOptional(j, "acp_bridge", v.ACPBridge);
}

template <class J>
void decode(const J& j, ConversationListItem& v) {
  // When beginRecord rejects the input, decoding stops here and every field of v keeps the value
  // it had before the call.
  if (!beginRecord(j, "ConversationListItem")) return;
  json::get(j, "id", v.ID);
  json::get(j, "name", v.Name);
  json::get(j, "primary_document_id", v.PrimaryDocumentID);
  json::get(j, "pinned_at", v.PinnedAt);
  json::get(j, "updated_at", v.UpdatedAt);
  json::get(j, "turn_count", v.TurnCount);
  json::get(j, "active_profile_id", v.ActiveProfileID);
  json::get(j, "mode", v.Mode);
  json::get(j, "repo_binding", v.RepoBinding);
  json::get(j, "host", v.Host);
  json::get(j, "type", v.Type);
  json::get(j, "acp_bridge", v.ACPBridge);
}

// The list goes through putList. The lists the header marks as omitted when empty, such as a tool
// call's steps, use putNonEmpty instead.
template <class J>
void encode(J& j, const ConversationList& v) {
  j = J::object();
  putList(j, "conversations", v.Conversations);
}

template <class J>
void decode(const J& j, ConversationList& v) {
  if (!beginRecord(j, "ConversationList")) return;
  json::get(j, "conversations", v.Conversations);
}

// Every member is optional, so a request with nothing set encodes as the empty object {}. Only
// members that hold a value reach the body.
template <class J>
void encode(J& j, const ConversationCreateRequest& v) {
  j = J::object();
  json::putOptional(j, "primary_document_id", v.PrimaryDocumentID);
  json::putOptional(j, "mode", v.Mode);
  json::putOptional(j, "type", v.Type);
  json::putOptional(j, "host", v.Host);
  json::putOptional(j, "acp_bridge", v.ACPBridge);
  json::putOptional(j, "acp_cwd", v.ACPCwd);
  json::putOptional(j, "acp_session_id", v.ACPSessionID);
}

template <class J>
void decode(const J& j, ConversationCreateRequest& v) {
  if (!beginRecord(j, "ConversationCreateRequest")) return;
  json::get(j, "primary_document_id", v.PrimaryDocumentID);
  json::get(j, "mode", v.Mode);
  json::get(j, "type", v.Type);
  json::get(j, "host", v.Host);
  json::get(j, "acp_bridge", v.ACPBridge);
  json::get(j, "acp_cwd", v.ACPCwd);
  json::get(j, "acp_session_id", v.ACPSessionID);
}

// Only part of the creation request comes back here: primary_document_id, mode and type. host,
// acp_bridge and the two ACP fields are not part of this record.
template <class J>
void encode(J& j, const ConversationCreated& v) {
  j = J::object();
  j["id"] = v.ID;
  j["created_at"] = v.CreatedAt;
  j["updated_at"] = v.UpdatedAt;
  json::putOptional(j, "primary_document_id", v.PrimaryDocumentID);
  json::putOptional(j, "mode", v.Mode);
  json::putOptional(j, "type", v.Type);
}

template <class J>
void decode(const J& j, ConversationCreated& v) {
  if (!beginRecord(j, "ConversationCreated")) return;
  json::get(j, "id", v.ID);
  json::get(j, "created_at", v.CreatedAt);
  json::get(j, "updated_at", v.UpdatedAt);
  json::get(j, "primary_document_id", v.PrimaryDocumentID);
  json::get(j, "mode", v.Mode);
  json::get(j, "type", v.Type);
}

// source is a plain string rather than an optional, so putNonEmpty drops it when it is empty.
// answer nests a RichAnswer encoded by its own codec, and created_at is always written last.
template <class J>
void encode(J& j, const TurnSummary& v) {
  j = J::object();
  j["id"] = v.ID;
  j["turn_number"] = v.TurnNumber;
  j["question"] = v.Question;
  json::putOptional(j, "answer", v.Answer);
  json::putOptional(j, "role", v.Role);
  json::putOptional(j, "model", v.Model);
  json::putOptional(j, "provider", v.Provider);
  json::putNonEmpty(j, "source", v.Source);
  j["created_at"] = v.CreatedAt;
}

template <class J>
void decode(const J& j, TurnSummary& v) {
  if (!beginRecord(j, "TurnSummary")) return;
  json::get(j, "id", v.ID);
  json::get(j, "turn_number", v.TurnNumber);
  json::get(j, "question", v.Question);
  json::get(j, "answer", v.Answer);
  json::get(j, "role", v.Role);
  json::get(j, "model", v.Model);
  json::get(j, "provider", v.Provider);
  json::get(j, "source", v.Source);
  json::get(j, "created_at", v.CreatedAt);
}

// Every field is written unconditionally, so a task record always carries all six keys, even when
// its strings are empty.
template <class J>
void encode(J& j, const ActiveTaskInfo& v) {
  j = J::object();
  j["task_id"] = v.TaskID;
  j["kind"] = v.Kind;
  j["status"] = v.Status;
  j["model"] = v.Model;
  j["started_at"] = v.StartedAt;
  j["last_activity_at"] = v.LastActivityAt;
}

template <class J>
void decode(const J& j, ActiveTaskInfo& v) {
  if (!beginRecord(j, "ActiveTaskInfo")) return;
  json::get(j, "task_id", v.TaskID);
  json::get(j, "kind", v.Kind);
  json::get(j, "status", v.Status);
  json::get(j, "model", v.Model);
  json::get(j, "started_at", v.StartedAt);
  json::get(j, "last_activity_at", v.LastActivityAt);
}

// original_content is optional and is left out for a file the proposal creates. is_delete is
// always written, false included.
template <class J>
void encode(J& j, const StagedFileSnapshot& v) {
  j = J::object();
  j["id"] = v.ID;
  j["file_path"] = v.FilePath;
  json::putOptional(j, "original_content", v.OriginalContent);
  j["proposed_content"] = v.ProposedContent;
  j["is_delete"] = v.IsDelete;
}

template <class J>
void decode(const J& j, StagedFileSnapshot& v) {
  if (!beginRecord(j, "StagedFileSnapshot")) return;
  json::get(j, "id", v.ID);
  json::get(j, "file_path", v.FilePath);
  json::get(j, "original_content", v.OriginalContent);
  json::get(j, "proposed_content", v.ProposedContent);
  json::get(j, "is_delete", v.IsDelete);
}

// files always goes through putList, which nests each staged file's encode. submitted_at appears
// only once the proposal holds that time.
template <class J>
void encode(J& j, const ProposalSnapshot& v) {
  j = J::object();
  j["id"] = v.ID;
  j["description"] = v.Description;
  j["status"] = v.Status;
  j["created_at"] = v.CreatedAt;
  json::putOptional(j, "submitted_at", v.SubmittedAt);
  putList(j, "files", v.Files);
}

template <class J>
void decode(const J& j, ProposalSnapshot& v) {
  if (!beginRecord(j, "ProposalSnapshot")) return;
  json::get(j, "id", v.ID);
  json::get(j, "description", v.Description);
  json::get(j, "status", v.Status);
  json::get(j, "created_at", v.CreatedAt);
  json::get(j, "submitted_at", v.SubmittedAt);
  json::get(j, "files", v.Files);
}

template <class J>
void encode(J& j, const CommandStep& v) {
  j = J::object();
  j["text"] = v.Text;
  j["tier"] = v.Tier;
}

template <class J>
void decode(const J& j, CommandStep& v) {
  if (!beginRecord(j, "CommandStep")) return;
  json::get(j, "text", v.Text);
  json::get(j, "tier", v.Tier);
}

// arguments is a string-to-string map and is written as a JSON object keyed by argument name.
// steps is left out when the tool call has none.
template <class J>
void encode(J& j, const ToolCall& v) {
  j = J::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
  j["arguments"] = v.Arguments;
  json::putNonEmpty(j, "steps", v.Steps);
}

template <class J>
void decode(const J& j, ToolCall& v) {
  if (!beginRecord(j, "ToolCall")) return;
  json::get(j, "id", v.ID);
  json::get(j, "name", v.Name);
  json::get(j, "arguments", v.Arguments);
  json::get(j, "steps", v.Steps);
}

// allow_always is a plain bool passed to putNonEmpty, so false is left out and only true reaches
// the wire. expires_at is always written.
template <class J>
void encode(J& j, const PendingClarification& v) {
  j = J::object();
  j["clarification_id"] = v.ClarificationID;
  j["question"] = v.Question;
  json::putNonEmpty(j, "pending_tool_calls", v.PendingToolCalls);
  j["expires_at"] = v.ExpiresAt;
  json::putNonEmpty(j, "allow_always", v.AllowAlways);
}

template <class J>
void decode(const J& j, PendingClarification& v) {
  if (!beginRecord(j, "PendingClarification")) return;
  json::get(j, "clarification_id", v.ClarificationID);
  json::get(j, "question", v.Question);
  json::get(j, "pending_tool_calls", v.PendingToolCalls);
  json::get(j, "expires_at", v.ExpiresAt);
  json::get(j, "allow_always", v.AllowAlways);
}

// last_event_id is a plain string and is dropped when empty, while the optional members are
// dropped when absent; the two kinds of omission use different helpers. turns is always written
// through putList.
template <class J>
void encode(J& j, const ConversationSnapshot& v) {
  j = J::object();
  j["id"] = v.ID;
  j["user_id"] = v.UserID;
  json::putOptional(j, "name", v.Name);
  json::putOptional(j, "slug", v.Slug);
  json::putOptional(j, "primary_document_id", v.PrimaryDocumentID);
  json::putOptional(j, "pinned_at", v.PinnedAt);
  j["created_at"] = v.CreatedAt;
  j["updated_at"] = v.UpdatedAt;
  putList(j, "turns", v.Turns);
  json::putOptional(j, "active_task", v.ActiveTask);
  json::putOptional(j, "active_proposal", v.ActiveProposal);
  json::putNonEmpty(j, "last_event_id", v.LastEventID);
  json::putOptional(j, "pending_clarification", v.PendingClarification);
}

template <class J>
void decode(const J& j, ConversationSnapshot& v) {
  if (!beginRecord(j, "ConversationSnapshot")) return;
  json::get(j, "id", v.ID);
  json::get(j, "user_id", v.UserID);
  json::get(j, "name", v.Name);
  json::get(j, "slug", v.Slug);
  json::get(j, "primary_document_id", v.PrimaryDocumentID);
  json::get(j, "pinned_at", v.PinnedAt);
  json::get(j, "created_at", v.CreatedAt);
  json::get(j, "updated_at", v.UpdatedAt);
  json::get(j, "turns", v.Turns);
  json::get(j, "active_task", v.ActiveTask);
  json::get(j, "active_proposal", v.ActiveProposal);
  json::get(j, "last_event_id", v.LastEventID);
  json::get(j, "pending_clarification", v.PendingClarification);
}

// Three bools are always written, false included. judge_enabled is an optional bool, so its false
// is written whenever it is set. The strings the header marks go through putNonEmpty. For example,
// a status with JudgeEnabled unset and an empty WorkspacePath has neither a judge_enabled nor a
// workspace_path key, yet still carries workspace_mismatch: false.
template <class J>
void encode(J& j, const ConversationStatus& v) {
  j = J::object();
  j["id"] = v.ID;
  j["mode"] = v.Mode;
  j["repo_binding"] = v.RepoBinding;
  j["repo_binding_state"] = v.RepoBindingState;
  json::putNonEmpty(j, "workspace_path", v.WorkspacePath);
  json::putNonEmpty(j, "workspace_origin_url", v.WorkspaceOriginURL);
  j["workspace_mismatch"] = v.WorkspaceMismatch;
  json::putNonEmpty(j, "attached_worker_id", v.AttachedWorkerID);
  j["local_worker_live"] = v.LocalWorkerLive;
  j["dev_worker_reachable"] = v.DevWorkerReachable;
  json::putOptional(j, "judge_enabled", v.JudgeEnabled);
  json::putNonEmpty(j, "local_worker_slug", v.LocalWorkerSlug);
  json::putNonEmpty(j, "local_worker_path", v.LocalWorkerPath);
  j["created_at"] = v.CreatedAt;
  j["updated_at"] = v.UpdatedAt;
}

template <class J>
void decode(const J& j, ConversationStatus& v) {
  if (!beginRecord(j, "ConversationStatus")) return;
  json::get(j, "id", v.ID);
  json::get(j, "mode", v.Mode);
  json::get(j, "repo_binding", v.RepoBinding);
  json::get(j, "repo_binding_state", v.RepoBindingState);
  json::get(j, "workspace_path", v.WorkspacePath);
  json::get(j, "workspace_origin_url", v.WorkspaceOriginURL);
  json::get(j, "workspace_mismatch", v.WorkspaceMismatch);
  json::get(j, "attached_worker_id", v.AttachedWorkerID);
  json::get(j, "local_worker_live", v.LocalWorkerLive);
  json::get(j, "dev_worker_reachable", v.DevWorkerReachable);
  json::get(j, "judge_enabled", v.JudgeEnabled);
  json::get(j, "local_worker_slug", v.LocalWorkerSlug);
  json::get(j, "local_worker_path", v.LocalWorkerPath);
  json::get(j, "created_at", v.CreatedAt);
  json::get(j, "updated_at", v.UpdatedAt);
}

}  // namespace

// Each line defines the codec that the header's VELK_TYPES_JSON declares for one record. It is
// built on the encode and decode templates above, which sit in an unnamed namespace and are
// reachable only from this file.
VELK_TYPES_JSON_DEFINE(ConversationListItem)
VELK_TYPES_JSON_DEFINE(ConversationList)
VELK_TYPES_JSON_DEFINE(ConversationCreateRequest)
VELK_TYPES_JSON_DEFINE(ConversationCreated)
VELK_TYPES_JSON_DEFINE(TurnSummary)
VELK_TYPES_JSON_DEFINE(ActiveTaskInfo)
VELK_TYPES_JSON_DEFINE(StagedFileSnapshot)
VELK_TYPES_JSON_DEFINE(ProposalSnapshot)
VELK_TYPES_JSON_DEFINE(CommandStep)
VELK_TYPES_JSON_DEFINE(ToolCall)
VELK_TYPES_JSON_DEFINE(PendingClarification)
VELK_TYPES_JSON_DEFINE(ConversationSnapshot)
VELK_TYPES_JSON_DEFINE(ConversationStatus)

}  // namespace velk::types
