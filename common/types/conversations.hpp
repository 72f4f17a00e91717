#pragma once
// Conversation records of the brain service: the list, creation, the history
// snapshot with its turns, task, proposal and pending clarification, and the
// workspace status.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "types/codec.hpp"
#include "types/conversation_events.hpp"
#include "types/rich_answer.hpp"

namespace velk::types {

struct ConversationListItem {
  std::string ID;
  std::optional<std::string> Name;
  std::optional<std::string> PrimaryDocumentID;
  std::optional<Time> PinnedAt;  // absent: not pinned
  Time UpdatedAt;
  std::int64_t TurnCount = 0;
  std::optional<std::string> ActiveProfileID;
  std::optional<std::string> Mode;
  std::optional<std::string> RepoBinding;
  std::optional<std::string> Host;
  std::optional<std::string> Type;  // "acp" for a conversation driven through an ACP bridge
  std::optional<std::string> ACPBridge;
};
VELK_TYPES_JSON(ConversationListItem);

struct ConversationList {
  std::vector<ConversationListItem> Conversations;
};
VELK_TYPES_JSON(ConversationList);

/// The body that creates a conversation; absent fields are left out.
struct ConversationCreateRequest {
  std::optional<std::string> PrimaryDocumentID;
  std::optional<std::string> Mode;
  std::optional<std::string> Type;
  std::optional<std::string> Host;
  std::optional<std::string> ACPBridge;
  std::optional<std::string> ACPCwd;
  std::optional<std::string> ACPSessionID;
};
VELK_TYPES_JSON(ConversationCreateRequest);

struct ConversationCreated {
  std::string ID;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<std::string> PrimaryDocumentID;
  std::optional<std::string> Mode;
  std::optional<std::string> Type;
};
VELK_TYPES_JSON(ConversationCreated);

struct TurnSummary {
  std::string ID;
  std::int64_t TurnNumber = 0;
  std::string Question;
  std::optional<RichAnswer> Answer;
  std::optional<std::string> Role;
  std::optional<std::string> Model;
  std::optional<std::string> Provider;
  ClientSource Source;  // omitted when empty
  Time CreatedAt;
};
VELK_TYPES_JSON(TurnSummary);

struct ActiveTaskInfo {
  std::string TaskID;
  std::string Kind;
  std::string Status;
  std::string Model;
  Time StartedAt;
  Time LastActivityAt;
};
VELK_TYPES_JSON(ActiveTaskInfo);

struct StagedFileSnapshot {
  std::string ID;
  std::string FilePath;
  std::optional<std::string> OriginalContent;  // absent for a file the proposal creates
  std::string ProposedContent;
  bool IsDelete = false;
};
VELK_TYPES_JSON(StagedFileSnapshot);

struct ProposalSnapshot {
  std::string ID;
  std::string Description;
  std::string Status;
  Time CreatedAt;
  std::optional<Time> SubmittedAt;
  std::vector<StagedFileSnapshot> Files;
};
VELK_TYPES_JSON(ProposalSnapshot);

struct CommandStep {
  std::string Text;
  std::string Tier;
};
VELK_TYPES_JSON(CommandStep);

struct ToolCall {
  std::string ID;
  std::string Name;
  std::map<std::string, std::string> Arguments;
  std::vector<CommandStep> Steps;  // omitted when empty
};
VELK_TYPES_JSON(ToolCall);

struct PendingClarification {
  std::string ClarificationID;
  std::string Question;
  std::vector<ToolCall> PendingToolCalls;  // omitted when empty
  Time ExpiresAt;
  bool AllowAlways = false;  // omitted when false
};
VELK_TYPES_JSON(PendingClarification);

/// One conversation with its history.
struct ConversationSnapshot {
  std::string ID;
  std::string UserID;
  std::optional<std::string> Name;
  std::optional<std::string> Slug;
  std::optional<std::string> PrimaryDocumentID;
  std::optional<Time> PinnedAt;
  Time CreatedAt;
  Time UpdatedAt;
  std::vector<TurnSummary> Turns;
  std::optional<ActiveTaskInfo> ActiveTask;
  std::optional<ProposalSnapshot> ActiveProposal;
  std::string LastEventID;  // omitted when empty
  std::optional<types::PendingClarification> PendingClarification;
};
VELK_TYPES_JSON(ConversationSnapshot);

/// A conversation's binding to a workspace and workers.
struct ConversationStatus {
  std::string ID;
  std::string Mode;
  std::string RepoBinding;
  std::string RepoBindingState;
  std::string WorkspacePath;       // omitted when empty
  std::string WorkspaceOriginURL;  // omitted when empty
  bool WorkspaceMismatch = false;
  std::string AttachedWorkerID;  // omitted when empty
  bool LocalWorkerLive = false;
  bool DevWorkerReachable = false;
  std::optional<bool> JudgeEnabled;
  std::string LocalWorkerSlug;  // omitted when empty
  std::string LocalWorkerPath;  // omitted when empty
  Time CreatedAt;
  Time UpdatedAt;
};
VELK_TYPES_JSON(ConversationStatus);

}  // namespace velk::types
