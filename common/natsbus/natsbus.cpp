#include "natsbus/natsbus.hpp"

#include <cstdlib>
#include <cstring>
#include <list>
#include <optional>
#include <thread>
#include <vector>

#include "base/format.hpp"
#include "base/handoff.hpp"
#include "base/lists.hpp"
#include "base/log.hpp"
#include "base/url.hpp"
#include "natsbus/internal.hpp"

namespace velk::natsbus {

using namespace std::chrono_literals;

const Error ErrNoResponders = Error::Sentinel(natsStatus_GetText(NATS_NO_RESPONDERS));

struct Bus::State {
  Config cfg;
  mutable std::mutex mu;  // guards conn
  std::shared_ptr<detail::Conn> conn;
};

namespace {

// How long a closing connection may spend handing received messages to handlers
// and flushing publishes before it is cut.
constexpr auto kDrainTimeout = 10s;

}  // namespace

namespace detail {

Reaper& Reaper::get() {
  // Never destroyed: threads may still hand work over while statics go away. Its
  // threads are stopped and joined when the process exits.
  static Reaper* r = [] {
    auto* reaper = new Reaper;
    std::atexit([] { get().stopAll(); });
    return reaper;
  }();
  return *r;
}

void Reaper::start(std::function<void(std::stop_token)> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::jthread t([fn = std::move(fn), done](std::stop_token stop) {
    fn(std::move(stop));
    done->store(true);
  });
  adopt(std::move(t), std::move(done));
}

void Reaper::adopt(std::jthread t, std::shared_ptr<std::atomic<bool>> done) {
  sweep();
  std::unique_lock lock(mu_);
  if (stopped_ && t.get_id() != std::this_thread::get_id()) {
    // Exiting: nobody would join it later, so whoever hands it over does, at once. A
    // loop handing itself over cannot join itself; it is about to return, and the
    // process with it.
    lock.unlock();
    t.request_stop();
    return;  // t joins as it goes
  }
  threads_.push_back({std::move(t), std::move(done)});
}

void Reaper::sweep() {
  std::list<Owned> finished;
  {
    std::lock_guard lock(mu_);
    finished = takeIf(threads_, [](const Owned& o) { return o.done->load(); });
  }
  // Joined outside the lock; they have returned, so each join is immediate.
}

void Reaper::beginDrain() {
  std::lock_guard lock(mu_);
  ++pending_;
}

void Reaper::endDrain() {
  {
    std::lock_guard lock(mu_);
    --pending_;
  }
  changed_.notify_all();
}

bool Reaper::awaitDrains(std::chrono::milliseconds timeout) {
  bool none = false;
  {
    std::unique_lock lock(mu_);
    none = changed_.wait_for(lock, timeout, [&] { return pending_ == 0; });
  }
  sweep();
  return none;
}

void Reaper::stopAll() {
  std::list<Owned> all;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    all.swap(threads_);
  }
  for (auto& o : all) o.thread.request_stop();
  // Each joins as the list goes.
}

}  // namespace detail

namespace {

void reap(std::shared_ptr<detail::Conn> c) {
  auto& r = detail::Reaper::get();
  r.beginDrain();
  r.start([c = std::move(c)](std::stop_token stop) mutable {
    c->events->waitClosed(kDrainTimeout + 5s, stop);
    c.reset();  // releases the client objects (closing hard if the drain hung or we must stop)
    detail::Reaper::get().endDrain();
  });
}

std::string connectedURL(natsConnection* nc) {
  char buf[512] = {0};
  if (natsConnection_GetConnectedUrl(nc, buf, sizeof buf) != NATS_OK) return {};
  return redactURL(buf);
}

void onConnected(natsConnection* nc, void* closure) {
  auto* ev = static_cast<detail::Events*>(closure);
  log::record(log::Level::Info, "nats connected", {{"name", ev->name}, {"url", connectedURL(nc)}});
  ev->markConnected(true);
  ev->tell(ConnectionEvent::Connected);
}

void onDisconnected(natsConnection* nc, void* closure) {
  auto* ev = static_cast<detail::Events*>(closure);
  ev->markConnected(false);
  const char* text = nullptr;
  natsStatus st = natsConnection_GetLastError(nc, &text);
  std::vector<log::Field> fields;
  if (st != NATS_OK) {
    fields.emplace_back("error", text && *text ? text : natsStatus_GetText(st));
  }
  fields.emplace_back("name", ev->name);
  log::record(log::Level::Warn, "nats disconnected", std::move(fields));
  ev->tell(ConnectionEvent::Disconnected);
}

void onReconnected(natsConnection* nc, void* closure) {
  auto* ev = static_cast<detail::Events*>(closure);
  ev->reconnects.fetch_add(1);
  ev->wakeInboxes(nc);
  log::record(log::Level::Info, "nats reconnected", {{"name", ev->name}, {"url", connectedURL(nc)}});
  ev->markConnected(true);
  ev->tell(ConnectionEvent::Reconnected);
}

void onClosed(natsConnection*, void* closure) {
  auto* ev = static_cast<detail::Events*>(closure);
  log::record(log::Level::Info, "nats connection closed", {{"name", ev->name}});
  // Told before the connection counts as closed: whoever waits for that (AwaitClosed)
  // then finds the event delivered.
  ev->tell(ConnectionEvent::Closed);
  ev->markClosed();
}

}  // namespace

namespace detail {

std::list<std::string>::iterator Events::addInbox(std::string inbox) {
  std::lock_guard lock(inboxesMu);
  return inboxes.insert(inboxes.end(), std::move(inbox));
}

void Events::removeInbox(std::list<std::string>::iterator at) {
  std::lock_guard lock(inboxesMu);
  inboxes.erase(at);
}

void Events::wakeInboxes(natsConnection* nc) {
  std::lock_guard lock(inboxesMu);
  for (const auto& inbox : inboxes) (void)natsConnection_Publish(nc, inbox.c_str(), nullptr, 0);
}

void Events::markClosed() {
  std::lock_guard lock(mu);
  closed = true;
  connected = false;
  cv.notify_all();
  connectedCv.notify_all();
}

void Events::markConnected(bool up) {
  std::lock_guard lock(mu);
  connected = up;
  connectedCv.notify_all();
}

void Events::tell(ConnectionEvent ev) const {
  if (!onEvent) return;
  try {
    onEvent(ev);
  } catch (const std::exception& e) {
    log::record(log::Level::Warn, "nats connection event handler failed", {{"error", e.what()}, {"name", name}});
  }
}

bool Events::waitClosed(std::chrono::milliseconds timeout, std::stop_token stop) {
  std::unique_lock lock(mu);
  return cv.wait_for(lock, stop, timeout, [&] { return closed; });
}

Conn::~Conn() {
  if (js != nullptr) jsCtx_Destroy(js);
  if (nc == nullptr) return;
  if (!natsConnection_IsClosed(nc)) natsConnection_Close(nc);
  bool closedCalled = events->waitClosed(5s);
  natsConnection_Destroy(nc);
  // The closed callback still owes a call; its target must stay valid for it.
  if (!closedCalled) (void)events.release();
}

Error clientError(natsStatus s, int jsCode) {
  if (s == NATS_NO_RESPONDERS) return ErrNoResponders;
  natsStatus last = NATS_OK;
  const char* text = nats_GetLastError(&last);
  std::string msg = (last == s && text != nullptr && *text != '\0') ? text : natsStatus_GetText(s);
  return Error::WithPayload(std::move(msg), ClientError{static_cast<int>(s), jsCode});
}

std::optional<std::int64_t> remainingMs(const Context& ctx) {
  auto dl = ctx.deadline();
  if (!dl) return std::nullopt;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*dl - Context::Clock::now()).count();
  return left < 1 ? 1 : left;
}

bool validSubject(std::string_view subject) {
  if (subject.empty() || subject.front() == '.' || subject.back() == '.') return false;
  if (subject.find("..") != std::string_view::npos) return false;
  for (unsigned char ch : subject) {
    if (ch <= ' ' || ch == 0x7f) return false;
  }
  return true;
}

Result<natsMsg*> buildMsg(std::string_view subject, const char* reply, std::string_view payload,
                          const Headers& headers) {
  if (!validSubject(subject)) return fail(clientError(NATS_INVALID_SUBJECT));
  natsMsg* m = nullptr;
  std::string subj(subject);
  natsStatus s = natsMsg_Create(&m, subj.c_str(), reply, payload.data(), static_cast<int>(payload.size()));
  if (s != NATS_OK) return fail(clientError(s));
  for (auto& [key, values] : headers) {
    for (auto& v : values) {
      s = natsMsgHeader_Add(m, key.c_str(), v.c_str());
      if (s != NATS_OK) {
        Error e = clientError(s);
        natsMsg_Destroy(m);
        return fail(e);
      }
    }
  }
  return m;
}

void readMessage(natsMsg* m, Message& out) {
  out.Subject.assign(natsMsg_GetSubject(m));
  if (const char* d = natsMsg_GetData(m)) {
    out.Data.assign(d, static_cast<std::size_t>(natsMsg_GetDataLength(m)));
  } else {
    out.Data.clear();
  }
  out.Headers.clear();
  const char** keys = nullptr;
  int nkeys = 0;
  if (natsMsgHeader_Keys(m, &keys, &nkeys) == NATS_OK) {
    for (int i = 0; i < nkeys; ++i) {
      const char** values = nullptr;
      int nvalues = 0;
      auto& slot = out.Headers[keys[i]];
      if (natsMsgHeader_Values(m, keys[i], &values, &nvalues) == NATS_OK) {
        for (int j = 0; j < nvalues; ++j) slot.emplace_back(values[j] ? values[j] : "");
        std::free(static_cast<void*>(values));
      }
    }
    std::free(static_cast<void*>(keys));
  }
}

Message toMessage(natsMsg* m) {
  Message out;
  readMessage(m, out);
  return out;
}

std::shared_ptr<Conn> connOf(const Bus::State* s) {
  if (s == nullptr) return nullptr;
  std::lock_guard lock(s->mu);
  return s->conn;
}

}  // namespace detail

Config applyDefaults(Config cfg) {
  if (cfg.Name.empty()) cfg.Name = "velk";
  if (cfg.ReconnectWait.count() == 0) cfg.ReconnectWait = 2s;
  if (cfg.MaxReconnects == 0) cfg.MaxReconnects = -1;
  return cfg;
}

namespace {

// Connects as `cfg` says, blocking for as long as the client takes.
Result<std::shared_ptr<detail::Conn>> dial(const Config& cfg, std::optional<std::int64_t> timeoutMs) {
  auto connectErr = [&](natsStatus s) {
    Error cause = detail::clientError(s);
    return fail(wrapf(cause, "connect nats %q: %w", redactURL(cfg.URL), cause));
  };

  natsOptions* opts = nullptr;
  natsStatus s = natsOptions_Create(&opts);
  if (s != NATS_OK) return connectErr(s);
  auto events = std::make_unique<detail::Events>();
  events->name = cfg.Name;
  events->onEvent = cfg.OnConnection;
  // The client takes one URL as given: a list must be handed over as servers.
  std::vector<std::string> servers;
  for (std::string_view rest = cfg.URL;;) {
    auto comma = rest.find(',');
    auto one = rest.substr(0, comma);
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
    if (!one.empty()) servers.emplace_back(one);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::vector<const char*> serverPtrs;
  for (const auto& one : servers) serverPtrs.push_back(one.c_str());
  // The client shuffles the list: instances spread over a cluster's nodes instead of
  // all landing on the first one written, and after that node fails they do not all
  // try the same next one.
  s = natsOptions_SetServers(opts, serverPtrs.data(), static_cast<int>(serverPtrs.size()));
  if (s == NATS_OK) s = natsOptions_SetName(opts, cfg.Name.c_str());
  if (s == NATS_OK) s = natsOptions_SetReconnectWait(opts, cfg.ReconnectWait.count());
  if (s == NATS_OK) s = natsOptions_SetMaxReconnect(opts, cfg.MaxReconnects);
  if (s == NATS_OK) s = natsOptions_SetDisconnectedCB(opts, onDisconnected, events.get());
  if (s == NATS_OK) s = natsOptions_SetReconnectedCB(opts, onReconnected, events.get());
  if (s == NATS_OK) s = natsOptions_SetClosedCB(opts, onClosed, events.get());
  if (s == NATS_OK && !cfg.Credentials.empty()) {
    s = natsOptions_SetUserCredentialsFromFiles(opts, cfg.Credentials.c_str(), nullptr);
  }
  if (s == NATS_OK && cfg.RetryOnFailedConnect) {
    s = natsOptions_SetRetryOnFailedConnect(opts, true, onConnected, events.get());
  }
  if (s == NATS_OK && timeoutMs) s = natsOptions_SetTimeout(opts, *timeoutMs);
  natsConnection* nc = nullptr;
  if (s == NATS_OK) s = natsConnection_Connect(&nc, opts);
  natsOptions_Destroy(opts);
  // Not yet connected: the client goes on trying in the background and says so
  // through onConnected.
  const bool later = s == NATS_NOT_YET_CONNECTED;
  if (s != NATS_OK && !later) return connectErr(s);
  if (!later) events->markConnected(true);

  auto conn = std::make_shared<detail::Conn>();
  conn->nc = nc;
  conn->events = std::move(events);
  s = natsConnection_JetStream(&conn->js, nc, nullptr);
  if (s != NATS_OK) {
    Error cause = detail::clientError(s);
    conn.reset();  // closes the connection
    return fail(wrap("jetstream context", cause));
  }
  return conn;
}

}  // namespace

Result<Bus> Connect(Config cfg) { return Connect(Context::Background(), std::move(cfg)); }

Result<Bus> Connect(const Context& ctx, Config cfg) {
  if (cfg.URL.empty()) return fail("natsbus.Config.URL is required");
  cfg = applyDefaults(std::move(cfg));
  if (auto e = ctx.err()) return fail(wrapf(*e, "connect nats %q: %w", redactURL(cfg.URL), *e));
  // A deadline shortens the client's own limit per server (2 s by default).
  std::optional<std::int64_t> timeoutMs;
  if (auto left = detail::remainingMs(ctx); left && *left < 2000) timeoutMs = *left;

  // The client's connect cannot be interrupted, so it runs on a thread of the reaper's
  // and the caller waits for it or for its context, whichever ends first. A connection
  // made after the caller has gone is closed again at once.
  using Dialled = Result<std::shared_ptr<detail::Conn>>;
  auto attempt = std::make_shared<Handoff<Dialled>>();
  detail::Reaper::get().start([attempt, cfg, timeoutMs](std::stop_token) {
    auto unwanted = attempt->give(dial(cfg, timeoutMs));
    unwanted.reset();  // closes a connection the caller no longer waits for
  });

  auto dialled = attempt->take(ctx);
  if (!dialled) {
    Error cause = ctx.err().value_or(ErrCanceled);
    return fail(wrapf(cause, "connect nats %q: %w", redactURL(cfg.URL), cause));
  }
  if (!*dialled) return fail(dialled->error());
  auto state = std::make_shared<Bus::State>();
  state->cfg = std::move(cfg);
  state->conn = std::move(**dialled);
  return Bus(std::move(state));
}

const Config& Bus::config() const {
  static const Config none;
  return s_ ? s_->cfg : none;
}

void Bus::Close() {
  if (!s_) return;
  std::shared_ptr<detail::Conn> c;
  {
    std::lock_guard lock(s_->mu);
    c = std::move(s_->conn);
  }
  if (!c) return;
  natsStatus s = natsConnection_DrainTimeout(
      c->nc, std::chrono::duration_cast<std::chrono::milliseconds>(kDrainTimeout).count());
  if (s != NATS_OK) {
    log::record(log::Level::Warn, "nats drain failed; closing hard", {{"error", detail::clientError(s).text()}});
    natsConnection_Close(c->nc);
  }
  reap(std::move(c));
}

Status Bus::WaitConnected(const Context& ctx) const {
  auto c = detail::connOf(s_.get());
  if (!c) return fail("nats: not connected");
  std::unique_lock lock(c->events->mu);
  ctx.waitUntil(lock, c->events->connectedCv, [&] { return c->events->connected || c->events->closed; });
  if (c->events->connected) return {};
  if (c->events->closed) return fail("nats: connection closed");
  return fail(ctx.err().value_or(ErrCanceled));
}

bool Bus::IsConnected() const {
  auto c = detail::connOf(s_.get());
  return c && natsConnection_Status(c->nc) == NATS_CONN_STATUS_CONNECTED;
}

natsConnection* Bus::Conn() const {
  auto c = detail::connOf(s_.get());
  return c ? c->nc : nullptr;
}

jsCtx* Bus::JetStream() const {
  auto c = detail::connOf(s_.get());
  return c ? c->js : nullptr;
}

bool AwaitClosed(Duration timeout) { return detail::Reaper::get().awaitDrains(timeout); }

}  // namespace velk::natsbus
