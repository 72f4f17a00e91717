// The local memory's side of the conversation operations: what is kept as the service
// answers, and what the page reads back at once or while the service is away.

#include "app/app.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "memory/memory.hpp"
#include "relay/relay.hpp"
#include "usersession/config.hpp"

namespace velk::app {

void write(json::Writer& w, const StoredConversation& v) {
  w.beginObject().field("conversation_id", v.conversation_id).field("turns", v.turns).key("events").beginArray();
  for (const auto& e : v.events) w.raw(e);
  w.endArray().endObject();
}

void write(json::Writer& w, const StoredList& v) {
  w.beginArray();
  for (const auto& c : v.conversations) w.raw(c);
  w.endArray();
}

namespace {

memory::Turn storedTurn(const ChatMessage& m) {
  return memory::Turn{m.turn_id, m.turn_number, m.question, m.answer, m.blocks.empty() ? "" : json::toText(m.blocks),
                      m.short_summary, m.source, m.created_at, m.role};
}

ChatMessage messageOf(memory::Turn t) {
  ChatMessage m{std::move(t.turn_id), t.turn_number, std::move(t.question), std::move(t.answer), {},
                std::move(t.short_summary), std::move(t.source), std::move(t.created_at), std::move(t.role)};
  // Written by this program from decoded blocks; one that no longer decodes shows as
  // its plain text.
  if (!t.blocks.empty()) {
    if (auto blocks = json::decode<std::vector<types::Block>>(t.blocks)) m.blocks = std::move(*blocks);
  }
  return m;
}

}  // namespace

void App::openMemory(const std::string& userID) {
  auto dir = usersession::ResolveDir(configDir_);
  if (!dir || userID.empty()) return;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  memory_.set(memory::Memory::open(memory::memoryDir(dataHome ? dataHome : "", *dir, userID)));
}

void App::keepList(const std::vector<Conversation>& rows) {
  auto m = memory_.get();
  if (!m) return;
  std::vector<memory::ListRow> kept;
  kept.reserve(rows.size());
  for (const auto& r : rows) kept.push_back(memory::ListRow{r.id, json::toText(r)});
  m->keepList(std::move(kept));
}

void App::keepHistory(const std::string& convID, const ChatHistory& h) {
  auto m = memory_.get();
  if (!m) return;
  std::vector<memory::Turn> turns;
  turns.reserve(h.turns.size());
  for (const auto& t : h.turns) turns.push_back(storedTurn(t));
  m->keepHistory(convID, std::move(turns));
}

void App::keepEvent(std::string_view name, const relay::Payload& p) {
  if (name != "velk:attention" && name != "velk:activity" && name != "velk:subagent") return;
  auto m = memory_.get();
  if (!m) return;
  m->keepEvent(p.value ? json::toText(*p.value) : std::string(p.text));
}

Result<StoredList> App::GetStoredConversations() {
  auto m = memory_.get();
  if (!m) return StoredList{};
  return StoredList{m->list()};
}

Result<StoredConversation> App::OpenStoredConversation(const std::string& convID) {
  if (convID.empty()) return fail("empty conversation id");
  StoredConversation out;
  out.conversation_id = convID;
  auto m = memory_.get();
  if (!m) return out;
  auto stored = m->conversation(convID);
  if (!stored) return out;
  out.turns.reserve(stored->turns.size());
  for (auto& t : stored->turns) out.turns.push_back(messageOf(std::move(t)));
  out.events = std::move(stored->events);
  return out;
}

}  // namespace velk::app
