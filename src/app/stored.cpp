// The local memory's side of the conversation operations: what is kept as the service
// answers, and what the page reads back at once or while the service is away.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/app.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "memory/memory.hpp"
#include "config/session.hpp"
#include "relay/relay.hpp"
#include "usersession/config.hpp"

namespace velk::app {

// Each kept event is already text (see keepEvent), so it goes through raw as it was stored rather
// than being re-encoded.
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

// Field order here is the key order the page receives.
void write(json::Writer& w, const TokenUsage& v) {
  w.beginObject().field("day", v.day).field("model", v.model).field("tokens_in", v.tokens_in);
  w.field("tokens_out", v.tokens_out).endObject();
}

namespace {

constexpr std::int64_t kDay = 24 * 60 * 60;
// Usage older than this many days is left out of GetTokenUsage.
constexpr std::int64_t kUsageDays = 30;

// Empty blocks are stored as an empty string rather than encoded, so messageOf skips decoding them
// on the way back.
memory::Turn storedTurn(const ChatMessage& m) {
  return memory::Turn{m.turn_id, m.turn_number, m.question, m.answer, m.blocks.empty() ? "" : json::toText(m.blocks),
                      m.short_summary, m.source, m.created_at, m.role};
}

// Takes the turn by value so its strings can be moved into the message; blocks start empty and are
// filled only if the stored text decodes.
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

// Returns an empty path when the config directory does not resolve or there is no user id; callers
// treat that as "keep nothing". The dataHome member wins, and XDG_DATA_HOME is read only when it
// is empty.
std::string App::memoryDir(const std::string& userID) const {
  auto dir = usersession::ResolveDir(configDir_);
  if (!dir || userID.empty()) return "";
  std::string home = dataHome;
  if (const char* env = std::getenv("XDG_DATA_HOME"); home.empty() && env) home = env;
  return memory::memoryDir(home, *dir, userID);
}

// Does nothing when local copies are off or a memory is already open, so calling it again for the
// same session is harmless. A keepSeconds_ of 0 means forever, so keepFor is not called then.
void App::openMemory(const std::string& userID) {
  std::lock_guard lock(memoryMu_);
  if (!keepCopies_ || memory_.get()) return;
  const std::string dir = memoryDir(userID);
  if (dir.empty()) return;
  auto m = memory::Memory::open(dir);
  if (m && keepSeconds_ > 0) m->keepFor(keepSeconds_);
  memory_.set(std::move(m));
}

void App::closeMemory() {
  if (auto m = memory_.exchange(nullptr)) m->close();
}

// The period is checked even when keep is false. Worked values: "30d" gives 30 × 86400 = 2,592,000
// seconds, "1y" gives 31,536,000, and "forever" leaves 0.
Status App::SetLocalMemory(bool keep, const std::string& keepFor) {
  std::int64_t seconds = 0;
  if (keepFor == "30d") {
    seconds = 30 * kDay;
  } else if (keepFor == "1y") {
    seconds = 365 * kDay;
  } else if (keepFor != "forever") {
    return fail(strfmt("keep local copies for %q: not one of 30d, 1y, forever", keepFor));
  }
  {
    std::lock_guard lock(memoryMu_);
    keepCopies_ = keep;
    keepSeconds_ = seconds;
    // Turning copies off closes the open memory but leaves its file on disk; ForgetLocalCopies is
    // what removes it.
    if (!keep) {
      closeMemory();
    } else if (auto m = memory_.get()) {
      m->keepFor(keepSeconds_);
    }
  }
  // Called after the locked block, because openMemory takes memoryMu_ itself.
  if (auto s = session_.get(); keep && s) openMemory(s->UserID);
  return {};
}

// With no session there is nothing to forget, so this succeeds. The memory is closed before its
// files are removed, and the main file and its -wal and -shm siblings are each deleted.
Status App::ForgetLocalCopies() {
  auto s = session_.get();
  if (!s) return {};
  {
    std::lock_guard lock(memoryMu_);
    closeMemory();
    const std::string dir = memoryDir(s->UserID);
    if (!dir.empty()) {
      const std::string file = memory::memoryFile(dir);
      for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string path = file + suffix;
        // A file that is already gone (ENOENT) counts as forgotten; any other removal error stops
        // at that file.
        if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
          return fail(strfmt("forget local copies: %s: %s", path, std::strerror(errno)));
        }
      }
    }
  }
  // Opens a fresh, empty memory when copies are still kept, since openMemory is a no-op when they
  // are off.
  openMemory(s->UserID);
  return {};
}

Result<std::vector<TokenUsage>> App::GetTokenUsage() {
  std::vector<TokenUsage> out;
  auto m = memory_.get();
  if (!m) return out;
  // For example, now = 3,000,000 gives since = 3,000,000 − 2,592,000 = 408,000.
  const std::int64_t since = static_cast<std::int64_t>(std::time(nullptr)) - kUsageDays * kDay;
  for (auto& u : m->usage(since)) out.push_back(TokenUsage{std::move(u.day), std::move(u.model), u.tokens_in, u.tokens_out});
  return out;
}

void App::keepList(const std::vector<Conversation>& rows) {
  auto m = memory_.get();
  if (!m) return;
  std::vector<memory::ListRow> kept;
  kept.reserve(rows.size());
  // Each row is kept under its id together with its whole JSON text.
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

// Only these three event names are kept; any other event is ignored.
void App::keepEvent(std::string_view name, const relay::Payload& p) {
  if (name != "velk:attention" && name != "velk:activity" && name != "velk:subagent") return;
  auto m = memory_.get();
  if (!m) return;
  // The decoded value is preferred, re-encoded as text; the raw payload text is used only when
  // there is none.
  m->keepEvent(p.value ? json::toText(*p.value) : std::string(p.text));
}

Result<StoredList> App::GetStoredConversations() {
  auto m = memory_.get();
  if (!m) return StoredList{};
  return StoredList{m->list()};
}

// Only an empty id is an error. With no memory, or nothing kept for the id, the page gets an empty
// record that carries just the conversation id.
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
