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
// reply's data; ErrNoResponders when nobody listens, a NATS_TIMEOUT client error when
// `until` passes first.
Result<std::string> requestOnce(const Bus::State* bus, const Context& ctx, std::string_view subject,
                                std::string_view payload, const Headers& headers,
                                std::optional<Context::Clock::time_point> until = std::nullopt) {
  auto c = detail::connOf(bus);
  if (!c) return fail(closedError());
  Inbox inbox;
  if (auto st = inbox.open(c->nc); !st) return fail(st.error());
  auto m = detail::buildMsg(subject, inbox.subject().c_str(), payload, headers);
  if (!m) return fail(m.error());
  natsStatus s = natsConnection_PublishMsg(c->nc, *m);
  natsMsg_Destroy(*m);
  if (s != NATS_OK) return fail(detail::clientError(s));
  auto reply = inbox.next(ctx, until);
  if (!reply) return fail(reply.error());
  const char* d = natsMsg_GetData(*reply);
  std::string data(d ? d : "", d ? static_cast<std::size_t>(natsMsg_GetDataLength(*reply)) : 0);
  natsMsg_Destroy(*reply);
  return data;
}

// What the stream answered to one publication.
enum class Answer { Stored, Busy, Refused };

// The stream answers {"stream":..., "seq":...} (a copy it already held carries
// "duplicate": true) or {"error":{"code":..., "err_code":..., "description":...}}. A 503
// means it cannot take messages at the moment (no leader, no quorum): nothing was stored.
std::pair<Answer, Error> readAck(std::string_view data) {
  auto ack = nlohmann::json::parse(data, nullptr, false);
  if (!ack.is_object()) return {Answer::Refused, Error("invalid jetstream publish response")};
  if (auto it = ack.find("error"); it != ack.end() && it->is_object()) {
    std::string desc = it->value("description", std::string("jetstream error"));
    int code = it->value("code", 0);
    int errCode = it->value("err_code", 0);
    return {code == 503 ? Answer::Busy : Answer::Refused, Error::WithPayload(desc, ClientError{NATS_ERR, errCode})};
  }
  if (!ack.contains("stream")) return {Answer::Refused, Error("invalid jetstream publish response")};
  return {Answer::Stored, Error()};
}

bool timedOut(const Error& e) {
  const auto* c = as<ClientError>(e);
  return c != nullptr && c->status == NATS_TIMEOUT;
}

// How long one copy waits for its acknowledgement before the same message goes out
// again: during a leader election the stream's replicas drop what they receive
// without a word, so waiting longer on that copy gains nothing.
constexpr auto kAttemptWait = 1500ms;
// Pauses between copies refused for want of a responder or a leader.
constexpr auto kFirstPause = 50ms;
constexpr auto kLongestPause = 800ms;

}  // namespace

bool IsUnconfirmed(const Error& err) { return as<Unconfirmed>(err) != nullptr; }

Status Bus::PublishJS(const Context& ctx, std::string_view subject, std::string_view payload,
                      const Headers& headers) const {
  auto failed = [&](const Error& cause) { return fail(wrapf(cause, "publish jetstream %q: %w", subject, cause)); };
  auto data = requestOnce(s_.get(), ctx, subject, payload, headers);
  if (!data) return failed(data.error());
  auto [answer, err] = readAck(*data);
  if (answer != Answer::Stored) return failed(err);
  return {};
}

Status Bus::PublishJSOnce(const Context& ctx, std::string_view subject, std::string_view payload, Headers headers,
                          const std::string& msgID) const {
  headers[std::string(kMsgIDHeader)] = {msgID};
  auto failed = [&](const Error& cause) { return fail(wrapf(cause, "publish jetstream %q: %w", subject, cause)); };
  Error last;
  auto pause = std::chrono::duration_cast<Context::Clock::duration>(kFirstPause);
  for (;;) {
    auto until = Context::Clock::now() + kAttemptWait;
    if (auto dl = ctx.deadline(); dl && *dl < until) until = *dl;
    auto data = requestOnce(s_.get(), ctx, subject, payload, headers, until);
    bool busy = false;
    if (data) {
      auto [answer, err] = readAck(*data);
      if (answer == Answer::Stored) return {};
      if (answer == Answer::Refused) return failed(err);
      last = err;
      busy = true;
    } else if (is(data.error(), ErrNoResponders)) {
      last = data.error();
      busy = true;
    } else if (timedOut(data.error()) || ctx.err()) {
      // The copy may sit in a stream that has not answered yet, or in the client's
      // buffer while it reconnects: sent again with the same id, it is stored once.
      last = data.error();
    } else {
      return failed(data.error());  // the connection is closed, or the message malformed
    }
    if (busy) (void)ctx.sleepFor(pause);  // cut short when ctx ends; the refusal stays the cause
    if (busy) pause = std::min(pause * 2, std::chrono::duration_cast<Context::Clock::duration>(kLongestPause));
    if (ctx.err()) break;
  }
  // The limit passed with no acknowledgement: a copy may sit in a stream that has not
  // answered, and a stream without a leader for the whole time (an election can outlast
  // the limit) may take the next copy. Either way the same id can be sent again safely,
  // so the outcome is said to be unknown rather than a failure that loses the input.
  return fail(Error::WithPayload(strfmt("publish jetstream %q: %s", subject, last.text()), Unconfirmed{}));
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
