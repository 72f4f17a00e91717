// Publishing and requests. Replies are awaited on an inbox of our own, which the end
// of the caller's context closes, so that every wait ends with it.

#include <nlohmann/json.hpp>

#include "base/format.hpp"
#include "natsbus/internal.hpp"
#include "natsbus/natsbus.hpp"

namespace velk::natsbus {

using namespace std::chrono_literals;

namespace {

// A read with no limit of its own still passes one to the client; it is re-armed.
constexpr std::int64_t kLongWaitMs = 3'600'000;

Error closedError() { return detail::clientError(NATS_CONNECTION_CLOSED); }

// A synchronous subscription on a fresh inbox, unsubscribed when it goes.
class Inbox {
 public:
  Inbox() = default;
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;
  ~Inbox() {
    if (sub_ != nullptr) {
      natsSubscription_Unsubscribe(sub_);
      natsSubscription_Destroy(sub_);
    }
  }

  Status open(natsConnection* nc) {
    natsInbox* inbox = nullptr;
    natsStatus s = natsInbox_Create(&inbox);
    if (s != NATS_OK) return fail(detail::clientError(s));
    subject_ = reinterpret_cast<const char*>(inbox);
    natsInbox_Destroy(inbox);
    s = natsConnection_SubscribeSync(&sub_, nc, subject_.c_str());
    if (s != NATS_OK) {
      sub_ = nullptr;
      return fail(detail::clientError(s));
    }
    return {};
  }

  const std::string& subject() const { return subject_; }

  // The next message before `until` or the end of ctx. NATS_TIMEOUT when `until`
  // passed; the context's error when it ended. The context's end unsubscribes the
  // inbox, which wakes the read at once; the inbox is of no use after that anyway.
  Result<natsMsg*> next(const Context& ctx, std::optional<Context::Clock::time_point> until = std::nullopt) {
    auto wake = ctx.onDone([sub = sub_] { natsSubscription_Unsubscribe(sub); });
    for (;;) {
      if (auto e = ctx.err()) return fail(*e);
      std::int64_t wait = kLongWaitMs;
      if (until) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Context::Clock::now()).count();
        if (left <= 0) return fail(detail::clientError(NATS_TIMEOUT));
        wait = std::min<std::int64_t>(wait, left);
      }
      natsMsg* m = nullptr;
      natsStatus s = natsSubscription_NextMsg(&m, sub_, wait);
      if (s == NATS_OK) return m;
      if (auto e = ctx.err()) return fail(*e);
      if (s != NATS_TIMEOUT) return fail(detail::clientError(s));
    }
  }

 private:
  natsSubscription* sub_ = nullptr;
  std::string subject_;
};

// Publishes one message with a fresh inbox as reply subject and returns the first
// reply's data; ErrNoResponders when nobody listens.
Result<std::string> requestOnce(const Bus::State* bus, const Context& ctx, std::string_view subject,
                                std::string_view payload, const Headers& headers) {
  auto c = detail::connOf(bus);
  if (!c) return fail(closedError());
  Inbox inbox;
  if (auto st = inbox.open(c->nc); !st) return fail(st.error());
  auto m = detail::buildMsg(subject, inbox.subject().c_str(), payload, headers);
  if (!m) return fail(m.error());
  natsStatus s = natsConnection_PublishMsg(c->nc, *m);
  natsMsg_Destroy(*m);
  if (s != NATS_OK) return fail(detail::clientError(s));
  auto reply = inbox.next(ctx);
  if (!reply) return fail(reply.error());
  const char* d = natsMsg_GetData(*reply);
  std::string data(d ? d : "", d ? static_cast<std::size_t>(natsMsg_GetDataLength(*reply)) : 0);
  natsMsg_Destroy(*reply);
  return data;
}

}  // namespace

Status Bus::PublishJS(const Context& ctx, std::string_view subject, std::string_view payload,
                      const Headers& headers) const {
  auto failed = [&](const Error& cause) { return fail(wrapf(cause, "publish jetstream %q: %w", subject, cause)); };
  auto data = requestOnce(s_.get(), ctx, subject, payload, headers);
  if (!data) return failed(data.error());
  // The stream answers {"stream":..., "seq":...} or {"error":{"code":..., "err_code":..., "description":...}}.
  auto ack = nlohmann::json::parse(*data, nullptr, false);
  if (!ack.is_object()) return failed(Error("invalid jetstream publish response"));
  if (auto it = ack.find("error"); it != ack.end() && it->is_object()) {
    std::string desc = it->value("description", std::string("jetstream error"));
    int code = it->value("err_code", 0);
    return failed(Error::WithPayload(desc, ClientError{NATS_ERR, code}));
  }
  if (!ack.contains("stream")) return failed(Error("invalid jetstream publish response"));
  return {};
}

Status Bus::PublishCore(const Context&, std::string_view subject, std::string_view payload,
                        const Headers& headers) const {
  auto failed = [&](const Error& cause) { return fail(wrapf(cause, "publish core %q: %w", subject, cause)); };
  auto c = detail::connOf(s_.get());
  if (!c) return failed(closedError());
  auto m = detail::buildMsg(subject, nullptr, payload, headers);
  if (!m) return failed(m.error());
  natsStatus s = natsConnection_PublishMsg(c->nc, *m);
  natsMsg_Destroy(*m);
  if (s != NATS_OK) return failed(detail::clientError(s));
  return {};
}

Result<std::string> Bus::Request(const Context& ctx, std::string_view subject, std::string_view payload,
                                 const Headers& headers) const {
  auto data = requestOnce(s_.get(), ctx, subject, payload, headers);
  if (!data) return fail(wrapf(data.error(), "request %q: %w", subject, data.error()));
  return data;
}

Result<std::vector<std::string>> Bus::RequestMany(const Context& ctx, std::string_view subject,
                                                  std::string_view payload, const Headers& headers,
                                                  Duration window) const {
  auto c = detail::connOf(s_.get());
  Inbox inbox;
  if (auto st = c ? inbox.open(c->nc) : Status(fail(closedError())); !st) {
    return fail(wrapf(st.error(), "subscribe reply inbox for %q: %w", subject, st.error()));
  }
  auto m = detail::buildMsg(subject, inbox.subject().c_str(), payload, headers);
  natsStatus s = m ? natsConnection_PublishMsg(c->nc, *m) : NATS_OK;
  if (m) natsMsg_Destroy(*m);
  if (!m || s != NATS_OK) {
    Error cause = m ? detail::clientError(s) : m.error();
    return fail(wrapf(cause, "request many %q: %w", subject, cause));
  }
  auto left = detail::remainingMs(ctx);
  Error flushErr("context requires a deadline");
  if (left) {
    s = natsConnection_FlushTimeout(c->nc, *left);
    if (s != NATS_OK) flushErr = detail::clientError(s);
  }
  if (!left || s != NATS_OK) return fail(wrapf(flushErr, "flush request %q: %w", subject, flushErr));

  std::vector<std::string> replies;
  auto windowEnd = Context::Clock::now() + window;
  for (;;) {
    auto r = inbox.next(ctx, windowEnd);
    if (!r) break;  // the window or ctx ended, or the inbox closed
    const char* d = natsMsg_GetData(*r);
    replies.emplace_back(d ? d : "", d ? static_cast<std::size_t>(natsMsg_GetDataLength(*r)) : 0);
    natsMsg_Destroy(*r);
  }
  return replies;
}

}  // namespace velk::natsbus
