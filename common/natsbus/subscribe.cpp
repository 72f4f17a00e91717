// Core subscriptions, durable JetStream consumption and the Subscription handle.
//
// JetStream consumption is a pull loop of our own on one thread per subscription:
// pull requests for a batch go to the consumer's next-message API with an inbox of
// ours as reply subject, each message is handed to the handler as soon as it
// arrives, then acknowledged (or nak'ed on handler error), and the batch is topped
// up once half of it has been used. Idle heartbeats and reconnections tell the loop
// when its pending requests died with a server or connection.
//
// A replay is only as fast as the loop is never left without a request in flight: a
// pull request waits in the client's write buffer until its flusher runs (it gathers
// writes for about a millisecond), then goes to the server and back. Half a batch
// must outlast that at full speed, hence the batch size. Acks and naks are plain
// publishes into the same buffer, so they cost no round trip and leave in bulk.

#include <thread>

#include <nlohmann/json.hpp>

#include "base/format.hpp"
#include "base/log.hpp"
#include "natsbus/internal.hpp"
#include "natsbus/natsbus.hpp"

namespace velk::natsbus {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Pull parameters: a batch whose half lasts a few milliseconds of replay (with 128,
// the loop waited for its next request after every 64 messages, at half the rate)
// and stays within the server's default of 1,000 unacked messages per consumer;
// requests that live 30 s; idle heartbeats every 12 s (under half the request's life,
// which the server requires) so that a request the server lost without the connection
// dropping is noticed once two are missing. The loop waits for its next message that
// long and no shorter: a stop unsubscribes the inbox and a reconnection sends it an
// empty message, either of which ends the wait, so an idle loop wakes only for the
// heartbeats and the renewal of its request.
constexpr int kBatch = 500;
constexpr auto kPullExpires = 30s;
constexpr auto kHeartbeat = 12s;
constexpr auto kSilenceLimit = 2 * kHeartbeat + 1s;
constexpr auto kRetryPause = 250ms;

// A handler's result, with an escaped exception counted as a failure.
template <class F>
auto callGuarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return fail(Error(strfmt("handler threw: %s", e.what())));
  } catch (...) {
    return fail(Error("handler threw"));
  }
}

// Lives until the client has returned from the last callback (freed by the
// subscription's completion callback).
struct CoreTarget {
  Handler handler;
  ReplyHandler reply;
  Context ctx;
};

void onCoreMsg(natsConnection* nc, natsSubscription*, natsMsg* msg, void* closure) {
  auto* t = static_cast<CoreTarget*>(closure);
  Message m = detail::toMessage(msg);
  const char* replyTo = natsMsg_GetReply(msg);
  if (t->handler) {
    auto st = callGuarded([&] { return t->handler(t->ctx, m); });
    if (!st) {
      log::record(log::Level::Warn, "core handler error", {{"error", st.error().text()}, {"subject", m.Subject}});
    }
  } else {
    auto r = callGuarded([&] { return t->reply(t->ctx, m); });
    if (!r) {
      log::record(log::Level::Warn, "core reply handler error", {{"error", r.error().text()}, {"subject", m.Subject}});
    } else if (replyTo != nullptr && *replyTo != '\0') {
      natsStatus s = natsConnection_Publish(nc, replyTo, r->data(), static_cast<int>(r->size()));
      if (s != NATS_OK) {
        log::record(log::Level::Warn, "core reply failed",
                    {{"error", detail::clientError(s).text()}, {"subject", m.Subject}});
      }
    }
  }
  natsMsg_Destroy(msg);
}

void freeCoreTarget(void* closure) { delete static_cast<CoreTarget*>(closure); }

// The pull loop's state, shared by the handle and the loop thread.
struct PullLoop {
  std::shared_ptr<detail::Conn> conn;
  natsSubscription* sub = nullptr;  // the inbox the pulled messages arrive on
  std::string inbox;
  std::string nextSubject;  // $JS.API.CONSUMER.MSG.NEXT.<stream>.<durable>
  std::string stream;
  std::string durable;
  Handler handler;
  Context ctx;
  Message current;  // the loop thread's: the message being handled, its buffers reused by the next

  std::mutex mu;  // guards stop
  std::condition_variable cv;
  bool stop = false;

  ~PullLoop() {
    if (sub != nullptr) natsSubscription_Destroy(sub);
  }

  bool stopped() {
    std::lock_guard lock(mu);
    return stop;
  }
  // Pauses unless stopped meanwhile; true when stopped.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, d, [&] { return stop; });
  }
  void requestStop() {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    cv.notify_all();
    // Unsubscribing wakes a waiting read. The round trip after it makes sure the
    // server knows the inbox is gone before the caller goes on: a pull request of
    // ours still waiting there is then dropped for want of interest instead of
    // swallowing the next message until its ack wait runs out.
    if (natsSubscription_Unsubscribe(sub) == NATS_OK) natsConnection_FlushTimeout(conn->nc, 1000);
  }

  natsStatus pull(int batch) {
    nlohmann::json req = {
        {"batch", batch},
        {"expires", std::chrono::duration_cast<std::chrono::nanoseconds>(kPullExpires).count()},
        {"idle_heartbeat", std::chrono::duration_cast<std::chrono::nanoseconds>(kHeartbeat).count()},
    };
    std::string data = req.dump();
    return natsConnection_PublishRequest(conn->nc, nextSubject.c_str(), inbox.c_str(), data.data(),
                                         static_cast<int>(data.size()));
  }

  void deliver(natsMsg* raw) {
    detail::readMessage(raw, current);
    const Message& m = current;
    const char* reply = natsMsg_GetReply(raw);
    auto st = callGuarded([&] { return handler(ctx, m); });
    if (!st) {
      log::record(log::Level::Warn, "jetstream handler error; nak'ing for redelivery",
                  {{"error", st.error().text()}, {"subject", m.Subject}, {"durable", durable}});
      natsStatus s = natsConnection_PublishString(conn->nc, reply, "-NAK");
      if (s != NATS_OK) log::record(log::Level::Warn, "nak failed", {{"error", detail::clientError(s).text()}});
    } else {
      natsStatus s = natsConnection_PublishString(conn->nc, reply, "+ACK");
      if (s != NATS_OK) {
        log::record(log::Level::Warn, "ack failed", {{"error", detail::clientError(s).text()}, {"subject", m.Subject}});
      }
    }
  }

  // Reads the batch still owed after a request ended, from its status message.
  static int pendingOf(natsMsg* m) {
    const char* v = nullptr;
    if (natsMsgHeader_Get(m, "Nats-Pending-Messages", &v) == NATS_OK && v != nullptr) return std::atoi(v);
    return -1;
  }

  void run(int outstanding) {
    auto& events = *conn->events;
    std::uint64_t generation = events.reconnects.load();
    auto lastHeard = Clock::now();
    while (!stopped()) {
      // A reconnection loses the requests the old server connection held.
      if (auto g = events.reconnects.load(); g != generation) {
        generation = g;
        outstanding = 0;
      }
      if (outstanding <= kBatch / 2) {
        natsStatus s = pull(kBatch - outstanding);
        if (s == NATS_CONNECTION_CLOSED) break;
        if (s != NATS_OK) {
          if (pause(kRetryPause)) break;
          continue;
        }
        outstanding = kBatch;
        lastHeard = Clock::now();
      }
      natsMsg* m = nullptr;
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kSilenceLimit - (Clock::now() - lastHeard));
      natsStatus s = natsSubscription_NextMsg(&m, sub, std::max<std::int64_t>(1, wait.count()));
      if (stopped()) {
        natsMsg_Destroy(m);
        break;
      }
      if (s == NATS_TIMEOUT) {
        if (Clock::now() - lastHeard >= kSilenceLimit) outstanding = 0;  // the server forgot us
        continue;
      }
      if (s == NATS_CONNECTION_CLOSED || s == NATS_INVALID_SUBSCRIPTION) break;
      if (s != NATS_OK) {
        // A slow-consumer drop loses nothing for good: unacked messages come back
        // after the ack wait.
        if (pause(kRetryPause)) break;
        continue;
      }
      lastHeard = Clock::now();
      const char* reply = natsMsg_GetReply(m);
      if (reply == nullptr || *reply == '\0') {
        const char* status = nullptr;
        natsMsgHeader_Get(m, "Status", &status);
        std::string_view code = status ? status : "";
        if (code == "408" || code == "404") {
          int left = pendingOf(m);
          outstanding = left >= 0 ? std::max(0, outstanding - left) : 0;
        } else if (code == "409") {
          outstanding = 0;  // request refused or consumer gone: ask again a little later
          natsMsg_Destroy(m);
          if (pause(kRetryPause)) break;
          continue;
        }
        natsMsg_Destroy(m);  // heartbeats and anything else without a reply subject
        continue;
      }
      if (outstanding > 0) --outstanding;
      deliver(m);
      natsMsg_Destroy(m);
    }
  }
};

}  // namespace

struct Subscription::Core {
  std::atomic<natsSubscription*> sub{nullptr};

  ~Core() { (void)close(); }

  Status close() {
    natsSubscription* s = sub.exchange(nullptr);
    if (s == nullptr) return {};
    natsStatus st = natsSubscription_Unsubscribe(s);
    natsSubscription_Destroy(s);
    if (st != NATS_OK) {
      Error cause = detail::clientError(st);
      return fail(wrap("unsubscribe core", cause));
    }
    return {};
  }
};

struct Subscription::Consumer {
  std::shared_ptr<PullLoop> loop;
  std::jthread thread;
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);  // set by the loop thread last
  std::atomic<bool> closed{false};

  ~Consumer() { close(); }

  void close() {
    if (closed.exchange(true)) return;
    loop->requestStop();
    if (thread.get_id() == std::this_thread::get_id()) {
      // Closed from its own handler: the loop ends when the handler returns, and the
      // module's reaper joins it then.
      detail::Reaper::get().adopt(std::move(thread), finished);
    } else if (thread.joinable()) {
      thread.join();
    }
  }
};

struct Subscription::State {
  std::shared_ptr<Core> core;
  std::shared_ptr<Consumer> js;
};

Status Subscription::Close() {
  if (!s_) return {};
  if (auto js = std::exchange(s_->js, nullptr)) js->close();
  if (auto core = std::exchange(s_->core, nullptr)) return core->close();
  return {};
}

Subscription Subscription::Merge(const Subscription& other) const {
  if (!s_) return other;
  if (!other.s_) return *this;
  auto merged = std::make_shared<State>();
  merged->core = other.s_->core ? other.s_->core : s_->core;
  merged->js = other.s_->js ? other.s_->js : s_->js;
  return Subscription(std::move(merged));
}

namespace {

// Subscribes `target` on `subject`. The target passes to the client once the
// subscription exists; the client frees it after the last callback.
Result<Subscription> subscribeCore(const Bus::State* bus, std::string_view subject,
                                   std::unique_ptr<CoreTarget> target) {
  auto c = detail::connOf(bus);
  if (!c) return fail(detail::clientError(NATS_CONNECTION_CLOSED));
  std::string subj(subject);
  if (!detail::validSubject(subj)) return fail(detail::clientError(NATS_INVALID_SUBJECT));
  natsSubscription* sub = nullptr;
  natsStatus s = natsConnection_Subscribe(&sub, c->nc, subj.c_str(), onCoreMsg, target.get());
  if (s != NATS_OK) return fail(detail::clientError(s));
  CoreTarget* owned = target.release();
  s = natsSubscription_SetOnCompleteCB(sub, freeCoreTarget, owned);
  if (s != NATS_OK) {
    // Closed under us (the connection went): the target is left allocated rather
    // than freed under a callback that may still be running.
    Error e = detail::clientError(s);
    natsSubscription_Destroy(sub);
    return fail(e);
  }
  auto state = std::make_shared<Subscription::State>();
  state->core = std::make_shared<Subscription::Core>();
  state->core->sub = sub;
  return Subscription::FromState(std::move(state));
}

}  // namespace

Result<Subscription> Bus::SubscribeCore(const Context& ctx, std::string_view subject, Handler handler) const {
  auto sub = subscribeCore(s_.get(), subject, std::make_unique<CoreTarget>(CoreTarget{std::move(handler), nullptr, ctx}));
  if (!sub) return fail(wrapf(sub.error(), "subscribe core %q: %w", subject, sub.error()));
  return sub;
}

Result<Subscription> Bus::SubscribeCoreReply(const Context& ctx, std::string_view subject,
                                             ReplyHandler handler) const {
  auto sub = subscribeCore(s_.get(), subject, std::make_unique<CoreTarget>(CoreTarget{nullptr, std::move(handler), ctx}));
  if (!sub) return fail(wrapf(sub.error(), "subscribe core reply %q: %w", subject, sub.error()));
  return sub;
}

Result<Subscription> Bus::SubscribeJS(const Context& ctx, const SubscribeJSOptions& in, Handler handler) const {
  if (in.Stream.empty()) return fail("SubscribeJSOptions.Stream is required");
  if (in.Durable.empty()) return fail("SubscribeJSOptions.Durable is required");
  SubscribeJSOptions opts = in;
  if (opts.AckWait.count() == 0) opts.AckWait = 30s;
  if (opts.MaxDeliver == 0) opts.MaxDeliver = 5;

  auto c = detail::connOf(s_.get());
  jsOptions jo;
  jsOptions_Init(&jo);
  if (auto left = detail::remainingMs(ctx)) jo.Wait = *left;

  // The stream.
  {
    Error cause;
    bool ok = false;
    if (!c) {
      cause = detail::clientError(NATS_CONNECTION_CLOSED);
    } else if (auto e = ctx.err()) {
      cause = *e;
    } else {
      jsStreamInfo* si = nullptr;
      jsErrCode code = static_cast<jsErrCode>(0);
      natsStatus s = js_GetStreamInfo(&si, c->js, opts.Stream.c_str(), &jo, &code);
      if (si != nullptr) jsStreamInfo_Destroy(si);
      ok = s == NATS_OK;
      if (!ok) cause = detail::clientError(s, code);
    }
    if (!ok) return fail(wrapf(cause, "lookup stream %s: %w", opts.Stream, cause));
  }

  // The durable consumer, created or brought up to these settings.
  {
    jsConsumerConfig cc;
    jsConsumerConfig_Init(&cc);
    cc.Durable = opts.Durable.c_str();
    cc.DeliverPolicy = opts.DeliverNew ? js_DeliverNew : js_DeliverAll;
    cc.AckPolicy = js_AckExplicit;
    cc.AckWait = std::chrono::duration_cast<std::chrono::nanoseconds>(opts.AckWait).count();
    cc.MaxDeliver = opts.MaxDeliver;
    if (!opts.Subject.empty()) cc.FilterSubject = opts.Subject.c_str();
    if (opts.InactiveThreshold.count() > 0) {
      cc.InactiveThreshold = std::chrono::duration_cast<std::chrono::nanoseconds>(opts.InactiveThreshold).count();
    }
    jsConsumerInfo* ci = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus s = js_AddConsumer(&ci, c->js, opts.Stream.c_str(), &cc, &jo, &code);
    if (s != NATS_OK && code == JSConsumerNameExistErr) {
      code = static_cast<jsErrCode>(0);
      s = js_UpdateConsumer(&ci, c->js, opts.Stream.c_str(), &cc, &jo, &code);
    }
    if (ci != nullptr) jsConsumerInfo_Destroy(ci);
    if (s != NATS_OK) {
      Error cause = detail::clientError(s, code);
      return fail(wrapf(cause, "create consumer %s on %s: %w", opts.Durable, opts.Stream, cause));
    }
  }

  // The pull loop.
  auto loop = std::make_shared<PullLoop>();
  loop->conn = c;
  loop->stream = opts.Stream;
  loop->durable = opts.Durable;
  loop->nextSubject = "$JS.API.CONSUMER.MSG.NEXT." + opts.Stream + "." + opts.Durable;
  loop->handler = std::move(handler);
  loop->ctx = ctx;
  auto startErr = [&](natsStatus s) {
    Error cause = detail::clientError(s);
    return fail(wrapf(cause, "start consume on %s/%s: %w", opts.Stream, opts.Durable, cause));
  };
  natsInbox* inbox = nullptr;
  natsStatus s = natsInbox_Create(&inbox);
  if (s != NATS_OK) return startErr(s);
  loop->inbox = reinterpret_cast<const char*>(inbox);
  natsInbox_Destroy(inbox);
  s = natsConnection_SubscribeSync(&loop->sub, c->nc, loop->inbox.c_str());
  if (s != NATS_OK) {
    loop->sub = nullptr;
    return startErr(s);
  }
  natsSubscription_SetPendingLimits(loop->sub, -1, -1);
  s = loop->pull(kBatch);
  if (s != NATS_OK) {
    natsSubscription_Unsubscribe(loop->sub);
    return startErr(s);
  }

  auto consumer = std::make_shared<Subscription::Consumer>();
  consumer->loop = loop;
  auto registered = c->events->addInbox(loop->inbox);
  consumer->thread = std::jthread([loop, registered, finished = consumer->finished] {
    loop->run(kBatch);
    loop->conn->events->removeInbox(registered);
    finished->store(true);
  });
  auto state = std::make_shared<Subscription::State>();
  state->js = std::move(consumer);
  return Subscription::FromState(std::move(state));
}

}  // namespace velk::natsbus
