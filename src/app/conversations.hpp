#pragma once
// Page-facing records of the conversation operations, and the mappings from the
// service's wire records into them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_write.hpp"
#include "types/conversations.hpp"
#include "types/workers.hpp"

namespace velk::app {

struct Conversation {
  std::string id;
  std::string name;  // always written, empty when unnamed
  std::string primary_document_id;
  bool pinned = false;
  std::string updated_at;  // display time
  std::int64_t turn_count = 0;
  std::string mode;
  std::string profile;
  std::string repo_binding;
  std::string type;
};

struct ModelProfile {
  std::string id;
  std::string name;
};

struct ACPBridge {
  std::string bridge_id;
  std::string profile;
  std::string host;
  std::string default_cwd;
  bool live = false;
  std::string label;
};

struct LocalWorker {
  std::string worker_id;
  std::string host;
  std::string root;
  std::vector<std::string> repos;
  bool live = false;
  bool busy = false;
  std::string label;
};

struct ConversationWorkerStatus {
  std::string attached_worker_id;
  bool live = false;
  std::string mode;
  bool workspace_mismatch = false;
};

struct ToolCall {
  std::string name;
  std::map<std::string, std::string> arguments;
};

struct PendingClar {
  std::string clarification_id;
  std::string question;
  std::vector<ToolCall> pending_tool_calls;
  bool allow_always = false;
};

struct ActiveTask {
  std::string task_id;
  std::string kind;
  std::string status;
  std::string model;
  std::string started_at;
  std::string last_activity_at;
};

struct ChatMessage {
  std::string turn_id;
  std::int64_t turn_number = 0;
  std::string question;
  std::string answer;
  /// The rich answer's blocks, so the page shows a history answer as it showed it live.
  std::vector<types::Block> blocks;
  std::string short_summary;
  std::string source;
  std::string created_at;
  std::string role;
};

struct ChatHistory {
  std::string conversation_id;
  std::string name;
  std::vector<ChatMessage> turns;  // always written, [] when none
  std::optional<PendingClar> pending_clarification;
  std::optional<ActiveTask> active_task;
};

/// What the local memory holds of a conversation: its turns as last seen and the live
/// events received for them, oldest first (JSON texts checked when they were kept).
struct StoredConversation {
  std::string conversation_id;
  std::vector<ChatMessage> turns;
  std::vector<std::string> events;
};

/// The conversation list as last seen (each row the JSON text of its `Conversation`).
struct StoredList {
  std::vector<std::string> conversations;
};

/// Tokens of one day's model steps of one model, as this window saw them.
struct TokenUsage {
  std::string day;  // YYYY-MM-DD, local time
  std::string model;
  std::int64_t tokens_in = 0;
  std::int64_t tokens_out = 0;
};

/// One match of a search across the local memory: the snippet is plain text, `marks`
/// the matched words in it as [start, end) in UTF-16 code units.
struct SearchHit {
  std::string conversation_id, name, turn_id;
  std::string kind;  // "question", "answer", "tool" or "name"
  std::string at;
  std::string snippet;
  std::vector<std::pair<std::int64_t, std::int64_t>> marks;
};

/// The newest matches, grouped by conversation (the list's order), the best first in each.
struct SearchResults {
  std::vector<SearchHit> hits;
  bool rebuilding = false;  // the index was unreadable and is being made again
};

/// How much of the conversation list the search covers: listed conversations, those
/// whose history is kept, and the next few to fetch (list order).
struct SearchCoverage {
  std::int64_t total = 0;
  std::int64_t indexed = 0;
  std::vector<std::string> pending;
};

void write(json::Writer& w, const Conversation& v);
void write(json::Writer& w, const ModelProfile& v);
void write(json::Writer& w, const ACPBridge& v);
void write(json::Writer& w, const LocalWorker& v);
void write(json::Writer& w, const ConversationWorkerStatus& v);
void write(json::Writer& w, const ToolCall& v);
void write(json::Writer& w, const PendingClar& v);
void write(json::Writer& w, const ActiveTask& v);
void write(json::Writer& w, const ChatMessage& v);
void write(json::Writer& w, const ChatHistory& v);
void write(json::Writer& w, const StoredConversation& v);
void write(json::Writer& w, const StoredList& v);
void write(json::Writer& w, const TokenUsage& v);
void write(json::Writer& w, const SearchHit& v);
void write(json::Writer& w, const SearchResults& v);
void write(json::Writer& w, const SearchCoverage& v);

Conversation conversationFromItem(const types::ConversationListItem& item);
/// A freshly created conversation: only its id, time, mode and type are known.
Conversation conversationFromCreated(const types::ConversationCreated& created);
std::string bridgeLabel(const types::ACPBridgeItem& b);
std::string workerLabel(const types::LocalWorkerItem& w);
ACPBridge bridgeFromItem(const types::ACPBridgeItem& b);
LocalWorker workerFromItem(const types::LocalWorkerItem& w);
ConversationWorkerStatus workerStatusFrom(const types::ConversationStatus& s);
PendingClar pendingClarFromSnapshot(const types::PendingClarification& p);
ChatHistory historyFromSnapshot(types::ConversationSnapshot snap);

}  // namespace velk::app
