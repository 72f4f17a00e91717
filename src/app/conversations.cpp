/*
 * Turns the brain service's conversation data into the page's records and writes those records as
 * JSON. Each operation asks `ready()` for the service client and context, makes one client call,
 * logs failures and maps the result. Opening or creating a conversation also records its id in
 * `open_` under `openMu_` and subscribes it on the relay. Unsubscribing removes the id and drops
 * the relay subscription.
 */
#include "app/conversations.hpp"

#include "app/app.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "brainapi/client.hpp"
#include "relay/relay.hpp"

namespace velk::app {

// --- records ---------------------------------------------------------------

void write(json::Writer& w, const Conversation& v) {
  // `fieldNonEmpty` drops its key when the value is empty, so the page sees no key rather than an
  // empty string. `id`, `name`, `pinned`, `updated_at` and `turn_count` are always written.
  w.beginObject().field("id", v.id).field("name", v.name).fieldNonEmpty("primary_document_id", v.primary_document_id);
  w.field("pinned", v.pinned).field("updated_at", v.updated_at).field("turn_count", v.turn_count);
  w.fieldNonEmpty("mode", v.mode).fieldNonEmpty("profile", v.profile).fieldNonEmpty("repo_binding", v.repo_binding);
  w.fieldNonEmpty("type", v.type).endObject();
}

void write(json::Writer& w, const ModelProfile& v) { w.beginObject().field("id", v.id).field("name", v.name).endObject(); }

void write(json::Writer& w, const ACPBridge& v) {
  w.beginObject().field("bridge_id", v.bridge_id).fieldNonEmpty("profile", v.profile).fieldNonEmpty("host", v.host);
  w.fieldNonEmpty("default_cwd", v.default_cwd).field("live", v.live).field("label", v.label).endObject();
}

void write(json::Writer& w, const LocalWorker& v) {
  w.beginObject().field("worker_id", v.worker_id).field("host", v.host).fieldNonEmpty("root", v.root);
  w.fieldNonEmpty("repos", v.repos).field("live", v.live).field("busy", v.busy).field("label", v.label).endObject();
}

void write(json::Writer& w, const ConversationWorkerStatus& v) {
  // With no attached worker the key is left out, but `live` and `workspace_mismatch` are always
  // present.
  w.beginObject().fieldNonEmpty("attached_worker_id", v.attached_worker_id).field("live", v.live);
  w.fieldNonEmpty("mode", v.mode).field("workspace_mismatch", v.workspace_mismatch).endObject();
}

void write(json::Writer& w, const ToolCall& v) {
  w.beginObject().field("name", v.name).fieldNonEmpty("arguments", v.arguments).endObject();
}

void write(json::Writer& w, const PendingClar& v) {
  w.beginObject().field("clarification_id", v.clarification_id).field("question", v.question);
  w.fieldNonEmpty("pending_tool_calls", v.pending_tool_calls).fieldNonEmpty("allow_always", v.allow_always).endObject();
}

void write(json::Writer& w, const ActiveTask& v) {
  w.beginObject().field("task_id", v.task_id).field("kind", v.kind).field("status", v.status).field("model", v.model);
  w.field("started_at", v.started_at).field("last_activity_at", v.last_activity_at).endObject();
}

void write(json::Writer& w, const ChatMessage& v) {
  w.beginObject().field("turn_id", v.turn_id).field("turn_number", v.turn_number).field("question", v.question);
  w.fieldNonEmpty("answer", v.answer).fieldNonEmpty("blocks", v.blocks).fieldNonEmpty("short_summary", v.short_summary).fieldNonEmpty("source", v.source);
  w.field("created_at", v.created_at).fieldNonEmpty("role", v.role).endObject();
}

void write(json::Writer& w, const ChatHistory& v) {
  // `turns` is always written even when empty, while `name` is left out when empty.
  w.beginObject().field("conversation_id", v.conversation_id).fieldNonEmpty("name", v.name).field("turns", v.turns);
  w.fieldOptional("pending_clarification", v.pending_clarification).fieldOptional("active_task", v.active_task);
  w.endObject();
}

// --- mappings --------------------------------------------------------------

Conversation conversationFromItem(const types::ConversationListItem& item) {
  Conversation c;
  c.id = item.ID;
  // Missing optional values become empty strings. `fieldNonEmpty` later drops most of them, but
  // `name` is written through `field`, so it appears as "".
  c.name = item.Name.value_or("");
  c.primary_document_id = item.PrimaryDocumentID.value_or("");
  // Only the presence of the pin time is kept; the time itself is dropped.
  c.pinned = item.PinnedAt.has_value();
  c.updated_at = displayTime(item.UpdatedAt);
  c.turn_count = item.TurnCount;
  c.mode = item.Mode.value_or("");
  c.profile = item.ActiveProfileID.value_or("");
  c.repo_binding = item.RepoBinding.value_or("");
  c.type = item.Type.value_or("");
  return c;
}

Conversation conversationFromCreated(const types::ConversationCreated& created) {
  // A created conversation carries only id, time, mode and type; its name stays empty and `pinned`
  // and `turn_count` keep their defaults.
  Conversation c;
  c.id = created.ID;
  c.updated_at = displayTime(created.UpdatedAt);
  c.mode = created.Mode.value_or("");
  c.type = created.Type.value_or("");
  return c;
}

std::string bridgeLabel(const types::ACPBridgeItem& b) {
  std::string label = b.BridgeID;
  // A bridge with profile "p" and host "h" gets the label "p · h". If either is empty the bridge
  // id stays as the label, and an offline bridge gets " (offline)" appended either way.
  if (!b.Profile.empty() && !b.Host.empty()) label = b.Profile + " · " + b.Host;
  if (!b.Live) label += " (offline)";
  return label;
}

std::string workerLabel(const types::LocalWorkerItem& w) {
  std::string label = w.Host;
  // For host "h": repos {"a","b","c"} give "h · a +2", one repo "a" gives "h · a", and no repos
  // with root "/r" give "h · /r". With neither repos nor root the label is just "h".
  if (w.Repos.size() == 1) {
    label += " · " + w.Repos.front();
  } else if (w.Repos.size() > 1) {
    label += strfmt(" · %s +%d", w.Repos.front(), static_cast<int>(w.Repos.size() - 1));
  } else if (!w.Root.empty()) {
    label += " · " + w.Root;
  }
  if (!w.Live) label += " (offline)";
  return label;
}

ACPBridge bridgeFromItem(const types::ACPBridgeItem& b) {
  return ACPBridge{b.BridgeID, b.Profile, b.Host, b.DefaultCwd, b.Live, bridgeLabel(b)};
}

LocalWorker workerFromItem(const types::LocalWorkerItem& w) {
  // A worker counts as busy when it lists any conversation at all.
  return LocalWorker{w.WorkerID, w.Host, w.Root, w.Repos, w.Live, !w.Conversations.empty(), workerLabel(w)};
}

ConversationWorkerStatus workerStatusFrom(const types::ConversationStatus& s) {
  return ConversationWorkerStatus{s.AttachedWorkerID, s.LocalWorkerLive, s.Mode, s.WorkspaceMismatch};
}

PendingClar pendingClarFromSnapshot(const types::PendingClarification& p) {
  PendingClar c;
  c.clarification_id = p.ClarificationID;
  c.question = p.Question;
  c.allow_always = p.AllowAlways;
  c.pending_tool_calls.reserve(p.PendingToolCalls.size());
  for (const auto& tc : p.PendingToolCalls) c.pending_tool_calls.push_back(ToolCall{tc.Name, tc.Arguments});
  return c;
}

ChatHistory historyFromSnapshot(types::ConversationSnapshot snap) {
  // The snapshot is taken, so its texts move over rather than being copied.
  ChatHistory h;
  h.conversation_id = std::move(snap.ID);
  h.name = std::move(snap.Name).value_or("");
  h.turns.reserve(snap.Turns.size());
  for (auto& t : snap.Turns) {
    ChatMessage m;
    m.turn_id = std::move(t.ID);
    m.turn_number = t.TurnNumber;
    m.question = std::move(t.Question);
    if (t.Answer) {
      // The plain text is built from the whole answer before its blocks and summary are moved out;
      // reversing these lines would build it from emptied fields.
      m.answer = types::PlainText(*t.Answer);
      m.blocks = std::move(t.Answer->Blocks);
      m.short_summary = std::move(t.Answer->ShortSummary);
    }
    m.source = std::move(t.Source);
    m.created_at = displayTime(t.CreatedAt);
    m.role = std::move(t.Role).value_or("");
    h.turns.push_back(std::move(m));
  }
  if (snap.PendingClarification) h.pending_clarification = pendingClarFromSnapshot(*snap.PendingClarification);
  if (const auto& a = snap.ActiveTask) {
    // Unlike the turns, the task's fields are copied rather than moved.
    h.active_task = ActiveTask{a->TaskID, a->Kind, a->Status, a->Model, displayTime(a->StartedAt),
                               displayTime(a->LastActivityAt)};
  }
  return h;
}

// --- operations ------------------------------------------------------------

Status App::subscribeConversation(const std::string& convID) {
  {
    // Before the relay is read: a relay made meanwhile either is seen below or finds
    // the conversation here (startRelay sets the relay first, then reads this).
    std::lock_guard lock(openMu_);
    // The id stays in `open_` even when the relay is missing or `Subscribe` fails below.
    open_.insert(convID);
  }
  auto relay = relay_.get();
  if (!relay) return fail("nats not connected");
  return relay->Subscribe(baseCtx(), convID);
}

Result<std::vector<Conversation>> App::GetConversations() {
  log::line("velk-zuzo: GetConversations called");
  auto r = ready();
  if (!r) return fail(r.error());
  auto list = r->brain->ListConversations(r->ctx);
  if (!list) {
    log::linef("velk-zuzo: GetConversations error: %v", list.error());
    return fail(list.error());
  }
  std::vector<Conversation> rows;
  rows.reserve(list->Conversations.size());
  for (const auto& item : list->Conversations) rows.push_back(conversationFromItem(item));
  log::linef("velk-zuzo: GetConversations returned %d rows", static_cast<int>(rows.size()));
  // The rows are handed to `keepList` before they go back to the page; the failure path above
  // keeps nothing.
  keepList(rows);
  return rows;
}

Result<std::vector<ModelProfile>> App::GetModelProfiles() {
  auto r = ready();
  if (!r) return fail(r.error());
  auto list = r->brain->ListModelProfiles(r->ctx);
  if (!list) {
    log::linef("velk-zuzo: GetModelProfiles error: %v", list.error());
    return fail(list.error());
  }
  std::vector<ModelProfile> rows;
  rows.reserve(list->size());
  for (const auto& p : *list) rows.push_back(ModelProfile{p.ID, p.Name});
  log::linef("velk-zuzo: GetModelProfiles returned %d profiles", static_cast<int>(rows.size()));
  return rows;
}

Status App::SetConversationMode(const std::string& convID, const std::string& mode) {
  auto r = ready();
  if (!r) return fail(r.error());
  auto st = r->brain->SetConversationMode(r->ctx, convID, mode);
  // A failure is only logged here; the page gets the same status back.
  if (!st) log::linef("velk-zuzo: SetConversationMode error: %v", st.error());
  return st;
}

Status App::SetConversationProfile(const std::string& convID, const std::string& profileID) {
  auto r = ready();
  if (!r) return fail(r.error());
  auto st = r->brain->SetConversationProfile(r->ctx, convID, profileID);
  if (!st) log::linef("velk-zuzo: SetConversationProfile error: %v", st.error());
  return st;
}

Result<Conversation> App::CreateConversation(const std::string& mode) {
  auto r = ready();
  if (!r) return fail(r.error());
  auto created = r->brain->CreateConversation(r->ctx, mode);
  if (!created) return fail(created.error());
  // A failed subscription is only logged, so creation still succeeds and the page gets the
  // conversation.
  if (auto st = subscribeConversation(created->ID); !st) {
    log::linef("velk-zuzo: subscribe new conversation %s: %v", created->ID, st.error());
  }
  return conversationFromCreated(*created);
}

Result<Conversation> App::CreateACPConversation(const std::string& bridgeID) {
  auto r = ready();
  if (!r) return fail(r.error());
  if (bridgeID.empty()) return fail("no bridge selected");
  auto created = r->brain->CreateACPConversation(r->ctx, bridgeID);
  if (!created) return fail(created.error());
  if (auto st = subscribeConversation(created->ID); !st) {
    log::linef("velk-zuzo: subscribe new acp conversation %s: %v", created->ID, st.error());
  }
  log::linef("velk-zuzo: created acp conversation %s on bridge %s", created->ID, bridgeID);
  return conversationFromCreated(*created);
}

Result<std::vector<ACPBridge>> App::GetACPBridges() {
  auto r = ready();
  if (!r) return fail(r.error());
  auto list = r->brain->ListACPBridges(r->ctx);
  if (!list) {
    log::linef("velk-zuzo: GetACPBridges error: %v", list.error());
    return fail(list.error());
  }
  std::vector<ACPBridge> rows;
  rows.reserve(list->Bridges.size());
  for (const auto& b : list->Bridges) rows.push_back(bridgeFromItem(b));
  log::linef("velk-zuzo: GetACPBridges returned %d bridges", static_cast<int>(rows.size()));
  return rows;
}

Result<std::vector<LocalWorker>> App::GetLocalWorkers() {
  auto r = ready();
  if (!r) return fail(r.error());
  auto list = r->brain->ListLocalWorkers(r->ctx);
  if (!list) {
    log::linef("velk-zuzo: GetLocalWorkers error: %v", list.error());
    return fail(list.error());
  }
  std::vector<LocalWorker> rows;
  rows.reserve(list->Workers.size());
  for (const auto& w : list->Workers) rows.push_back(workerFromItem(w));
  log::linef("velk-zuzo: GetLocalWorkers returned %d workers", static_cast<int>(rows.size()));
  return rows;
}

Status App::AttachConversation(const std::string& convID, const std::string& workerID) {
  auto r = ready();
  if (!r) return fail(r.error());
  auto st = r->brain->AttachConversation(r->ctx, convID, workerID);
  if (!st) {
    log::linef("velk-zuzo: AttachConversation(%s, %q) error: %v", convID, workerID, st.error());
    return st;
  }
  log::linef("velk-zuzo: conversation %s attached to %q", convID, workerID);
  return {};
}

Result<ConversationWorkerStatus> App::GetConversationWorkerStatus(const std::string& convID) {
  auto r = ready();
  if (!r) return fail(r.error());
  auto status = r->brain->GetConversationStatus(r->ctx, convID);
  if (!status) return fail(status.error());
  return workerStatusFrom(*status);
}

Result<std::string> App::ListConversationFiles(const std::string& convID, const std::string& path) {
  auto r = ready();
  if (!r) return fail(r.error());
  if (convID.empty()) return fail("empty conversation id");
  // `path` is not checked, so an empty one goes to the service as is, and the service's string
  // reaches the page unchanged.
  return r->brain->ListConversationFiles(r->ctx, convID, path);
}

Result<ChatHistory> App::OpenConversation(const std::string& convID) {
  auto r = ready();
  if (!r) return fail(r.error());
  if (convID.empty()) return fail("empty conversation id");
  auto snap = r->brain->GetHistory(r->ctx, convID);
  if (!snap) return fail(snap.error());
  ChatHistory h = historyFromSnapshot(std::move(*snap));
  // The history is kept before subscribing, and a subscription failure still returns the history.
  keepHistory(convID, h);
  if (auto st = subscribeConversation(convID); !st) {
    log::linef("velk-zuzo: subscribe conversation %s: %v", convID, st.error());
  }
  return h;
}

Status App::UnsubscribeConversation(const std::string& convID) {
  {
    std::lock_guard lock(openMu_);
    // Erasing an id that is not open does nothing, so repeated calls are harmless.
    open_.erase(convID);
  }
  // Without a relay only the local set changes, and the page is told of success either way.
  if (auto relay = relay_.get()) relay->Unsubscribe(convID);
  return {};
}

}  // namespace velk::app
