#include "memory/memory.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <simdjson.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <utility>

#include "base/format.hpp"
#include "base/log.hpp"

namespace velk::memory {

namespace {

using GText = std::unique_ptr<gchar, decltype(&g_free)>;

// A batch waits this long for more work, so a stream of events costs one transaction
// per batch rather than one per event; a kill loses at most that much.
constexpr auto kGather = std::chrono::milliseconds(25);
// Events waiting beyond this while the disk lags are dropped rather than held.
constexpr std::size_t kMaxQueuedEvents = 200000;

std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

/// The conversation, event and turn an event names, or nothing for a text that is not an
/// event. The whole text is checked (UTF-8 included): a stored event goes into a reply
/// as it stands.
std::optional<Event> eventOf(simdjson::dom::parser& parser, std::string envelope) {
  simdjson::dom::object env;
  if (parser.parse(envelope).get_object().get(env)) return std::nullopt;
  const auto text = [](simdjson::simdjson_result<simdjson::dom::element> v) {
    std::string_view s;
    return v.get_string().get(s) ? std::string() : std::string(s);
  };
  Event e;
  e.conversation_id = text(env["conversation_id"]);
  if (e.conversation_id.empty()) return std::nullopt;
  e.event_id = text(env["event_id"]);
  e.turn_id = text(env.at_pointer("/payload/turn_id"));
  e.envelope = std::move(envelope);
  return e;
}

}  // namespace

std::string memoryDir(const std::string& dataHome, const std::string& configDir, const std::string& userID) {
  // The folder's name tells neither the directory nor the user; one of each pair has its own.
  std::string key = configDir + '\n' + userID;
  GText digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, key.c_str(), static_cast<gssize>(key.size())), g_free);
  std::string name = "memory-" + std::string(digest.get(), 16);
  const std::string home = dataHome.empty() ? g_get_user_data_dir() : dataHome;
  GText path(g_build_filename(home.c_str(), "velk-zuzo", name.c_str(), nullptr), g_free);
  return path.get();
}

std::string memoryFile(const std::string& dir) {
  GText path(g_build_filename(dir.c_str(), "memory.sqlite", nullptr), g_free);
  return path.get();
}

std::shared_ptr<Memory> Memory::open(const std::string& dir, Store::Options opts) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0 || g_chmod(dir.c_str(), 0700) != 0) {
    log::linef("velk-zuzo: local memory off for this run: cannot make %s", dir);
    return nullptr;
  }
  const std::string file = memoryFile(dir);
  auto writer = Store::open(file, opts);
  if (!writer && is(writer.error(), NewerSchema())) {
    log::linef("velk-zuzo: local memory %s is from a newer version; running without it", file);
    return nullptr;
  }
  if (!writer) {
    log::linef("velk-zuzo: local memory off for this run: %v", writer.error());
    return nullptr;
  }
  auto reader = Store::openReader(file);
  if (!reader) {
    log::linef("velk-zuzo: local memory off for this run: %v", reader.error());
    return nullptr;
  }
  return std::shared_ptr<Memory>(new Memory(std::move(*writer), std::move(*reader)));
}

Memory::Memory(Store writer, Store reader)
    : writer_(std::move(writer)),
      parser_(std::make_unique<simdjson::dom::parser>()),
      reader_(std::move(reader)),
      thread_([this] { run(); }) {}

Memory::~Memory() { close(); }

void Memory::close() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mu_);
    off_ = true;
  }
  std::lock_guard lock(readMu_);
  reader_.close();
  writer_.close();
}

void Memory::keepFor(std::int64_t seconds) {
  {
    std::lock_guard lock(mu_);
    keepFor_ = seconds;
    nextSweep_ = std::chrono::steady_clock::now();  // now, then daily
  }
  wake_.notify_all();
}

void Memory::push(Op op) {
  {
    std::lock_guard lock(mu_);
    if (off_) return;
    ops_.push_back(std::move(op));
  }
  wake_.notify_all();
}

void Memory::keepList(std::vector<ListRow> rows) {
  push([rows = std::move(rows)](Store& s, std::int64_t now) { return s.keepList(rows, now); });
}

void Memory::keepHistory(std::string convID, std::vector<Turn> turns) {
  push([convID = std::move(convID), turns = std::move(turns)](Store& s, std::int64_t now) {
    return s.keepHistory(convID, turns, now);
  });
}

void Memory::forgetBefore(std::int64_t cutoff) {
  push([cutoff](Store& s, std::int64_t) { return s.forgetBefore(cutoff); });
}

void Memory::keepEvent(std::string envelope) {
  {
    std::lock_guard lock(mu_);
    if (off_ || events_.size() >= kMaxQueuedEvents) return;
    events_.push_back(std::move(envelope));
  }
  wake_.notify_all();
}

void Memory::flush() {
  std::unique_lock lock(mu_);
  const std::uint64_t target = ++asked_;
  wake_.notify_all();
  wake_.wait(lock, [&] { return written_ >= target || off_; });
}

bool Memory::on() const {
  std::lock_guard lock(mu_);
  return !off_;
}

Status Memory::write(std::vector<Op>& ops, std::vector<std::string>& events) {
  std::vector<Event> parsed;
  parsed.reserve(events.size());
  for (auto& text : events) {
    if (auto e = eventOf(*parser_, std::move(text))) parsed.push_back(std::move(*e));
  }
  const std::int64_t now = nowSeconds();
  const auto batch = [&]() -> Status {
    if (auto st = writer_.begin(); !st) return st;
    for (auto& op : ops) {
      if (auto st = op(writer_, now); !st) {
        writer_.rollback();
        return st;
      }
    }
    if (!parsed.empty()) {
      if (auto st = writer_.keepEvents(parsed, now); !st) {
        writer_.rollback();
        return st;
      }
    }
    if (auto st = writer_.commit(); !st) {
      writer_.rollback();
      return st;
    }
    return {};
  };
  Status st = batch();
  if (st || sqliteCode(st.error()) != SQLITE_CORRUPT) return st;
  // The search index is the part a write can find unreadable and the part that can be
  // made again: rebuilt from the stored turns, the batch is tried once more.
  log::linef("velk-zuzo: local memory search index unreadable; rebuilding it from the stored turns");
  if (auto rb = writer_.begin(); !rb) return rb;
  if (auto rb = writer_.rebuildIndex(); !rb) {
    writer_.rollback();
    return st;
  }
  if (auto rb = writer_.commit(); !rb) {
    writer_.rollback();
    return st;
  }
  return batch();
}

void Memory::run() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mu_);
  for (;;) {
    const auto due = [&] { return keepFor_ > 0 && Clock::now() >= nextSweep_; };
    const auto work = [&] { return stopping_ || asked_ > written_ || !ops_.empty() || !events_.empty() || due(); };
    if (keepFor_ > 0) {
      wake_.wait_until(lock, nextSweep_, work);
    } else {
      wake_.wait(lock, work);
    }
    if (due()) {
      // What was last seen longer ago than the user keeps things goes, now and daily.
      const std::int64_t cutoff = nowSeconds() - keepFor_;
      ops_.push_back([cutoff](Store& s, std::int64_t) { return s.forgetBefore(cutoff); });
      nextSweep_ = Clock::now() + std::chrono::hours(24);
    }
    if (!work()) continue;
    // Gather a little more unless someone waits or the window closes.
    if (!stopping_ && asked_ == written_) {
      wake_.wait_for(lock, kGather, [&] { return stopping_ || asked_ > written_; });
    }
    std::vector<Op> ops = std::move(ops_);
    std::vector<std::string> events = std::move(events_);
    ops_.clear();
    events_.clear();
    const std::uint64_t target = asked_;
    const bool last = stopping_;
    if (!off_ && (!ops.empty() || !events.empty())) {
      lock.unlock();
      Status st = write(ops, events);
      ops.clear();  // the captured rows go outside the lock
      lock.lock();
      if (!st) {
        off_ = true;
        ops_.clear();
        events_.clear();
        log::linef("velk-zuzo: local memory off for this run: %v", st.error());
      }
    }
    written_ = target;
    wake_.notify_all();
    if (last && ops_.empty() && events_.empty()) return;
  }
}

std::vector<std::string> Memory::list() {
  if (!on()) return {};
  std::lock_guard lock(readMu_);
  auto rows = reader_.list();
  return rows ? std::move(*rows) : std::vector<std::string>{};
}

std::vector<Usage> Memory::usage(std::int64_t since) {
  if (!on()) return {};
  std::lock_guard lock(readMu_);
  auto rows = reader_.usage(since);
  return rows ? std::move(*rows) : std::vector<Usage>{};
}

Memory::Found Memory::search(std::string_view text, std::int64_t limit) {
  Found found;
  if (!on()) return found;
  Result<std::vector<Hit>> hits = std::vector<Hit>{};
  {
    std::lock_guard lock(readMu_);
    const SearchQuery q = parseSearch(text);
    hits = reader_.search(q, limit);
    if (!hits) hits = reader_.search(SearchQuery{plainWords(text), q.kind, q.mode}, limit);
  }
  if (hits) {
    found.hits = std::move(*hits);
    return found;
  }
  // Plain words always parse: an index that refuses them cannot be read. A file busy or
  // short of memory for a moment says nothing about the index.
  const int code = sqliteCode(hits.error());
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_NOMEM || code == SQLITE_IOERR) return found;
  std::lock_guard lock(mu_);
  found.rebuilding = true;
  if (rebuilding_ || off_) return found;
  rebuilding_ = true;
  log::linef("velk-zuzo: local memory search index unreadable; rebuilding it from the stored turns");
  ops_.push_back([this](Store& s, std::int64_t) {
    Status st = s.rebuildIndex();
    std::lock_guard done(mu_);
    rebuilding_ = false;
    return st;
  });
  wake_.notify_all();
  return found;
}

Coverage Memory::coverage(std::int64_t limit) {
  if (!on()) return {};
  std::lock_guard lock(readMu_);
  auto c = reader_.coverage(limit);
  return c ? std::move(*c) : Coverage{};
}

std::optional<Stored> Memory::conversation(const std::string& convID) {
  if (!on()) return std::nullopt;
  std::lock_guard lock(readMu_);
  auto stored = reader_.conversation(convID);
  if (!stored) return std::nullopt;
  return std::move(*stored);
}

}  // namespace velk::memory
