/*
 * Relays conversation events from the bus to the page, and publishes the user's input the other
 * way. Start adds one JetStream lifecycle consumer that covers all the user's conversations.
 * Subscribe adds a conversation's attention consumer plus core activity and sub-agent
 * subscriptions, and keeps them in subs_; setActivityChannel later gives every subscribed
 * conversation its channel-specific pair through subscribeChannel. No bus call runs with mu_ held,
 * so each method copies state under the lock, subscribes, then rechecks closed_ and duplicates
 * before storing, and closes what it made if it lost. Close is final and also runs from the
 * destructor.
 */
#include "relay/relay.hpp"

#include "base/format.hpp"
#include "base/log.hpp"
#include "natsbus/subjects.hpp"

namespace velk::relay {

namespace {

const char* const kNotConnected = "nats: not connected";
const char* const kClosed = "nats: manager closed";

// A conversation id must stay one subject token: a dot, a wildcard or white space
// would make its subjects (and consumer names) reach other conversations.
bool plainToken(std::string_view id) {
  for (unsigned char c : id) {
    // `c <= ' '` rejects space and every control byte, and 0x7f is DEL; "a.b" fails at the dot. An
    // empty id passes, which is why Subscribe tests emptiness first.
    if (c == '.' || c == '*' || c == '>' || c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

Error invalidConversation(std::string_view convID) {
  return Error(strfmt("nats: invalid conversation id %q", convID));
}

// The user id (from the session file) and the activity channel (from the service)
// go into every subject as well, so they are held to the same rule.
Status checkIdentity(std::string_view userID, std::string_view channelID) {
  if (!plainToken(userID)) return fail(strfmt("nats: invalid user id %q", userID));
  if (!plainToken(channelID)) return fail(strfmt("nats: invalid activity channel id %q", channelID));
  // An empty channel passes plainToken, so callers that pass "" check only the user id.
  return {};
}

void emitOrWarn(const EmitFunc& emit, const char* event, const Payload& payload, std::string_view convID) {
  try {
    // A throwing emit is logged here, so a page failure never turns into a handler failure.
    emit(event, payload);
  } catch (const std::exception& e) {
    log::record(log::Level::Warn, "nats: emit page event failed", {{"error", e.what()}, {"conversation_id", convID}});
  }
}

// Decodes one event envelope and hands it on; never fails, so nothing is redelivered
// on the relay's account. The warn record of an undecodable message names the
// conversation, or for lifecycle messages the subject.
void relayEvent(const EmitFunc& emit, const natsbus::Message& m, const char* event, const char* decodeFailure,
                const std::string& convID, bool lifecycle) {
  // An envelope that names its conversation goes to the page as it came, once its
  // fields are known to decode; the page parses it anyway.
  if (auto head = types::DecodeEventEnvelopeHead(m.Data); head && !head->ConversationID.empty()) {
    // Fast path: the raw bytes go out without re-encoding. The text view points into m.Data, so it
    // is valid only for the duration of the emit call.
    if (emit) emitOrWarn(emit, event, Payload{.text = m.Data}, head->ConversationID);
    return;
  }
  auto env = types::DecodeEventEnvelope(m.Data);
  if (!env) {
    log::record(log::Level::Warn, decodeFailure,
                {{"error", env.error().text()},
                 lifecycle ? log::Field{"subject", m.Subject} : log::Field{"conversation_id", convID}});
    return;
  }
  if (env->ConversationID.empty()) {
    // Lifecycle handlers are built with an empty convID, because one subscription covers all
    // conversations; the id is taken from the subject instead.
    env->ConversationID = lifecycle ? natsbus::ParseConversationSubject(m.Subject).convID : convID;
  }
  if (!emit) return;
  // page is a local, and the payload points at it, so an emitter must not keep the pointer after
  // it returns.
  const auto page = types::EventEnvelopeJSON(std::move(*env));
  emitOrWarn(emit, event, Payload{.value = &page}, page.value("conversation_id", ""));
}

}  // namespace

Manager::Manager(natsbus::Bus bus, EmitFunc emit, std::string userID, std::string originID,
                 std::string activityChannelID, Options options)
    : emit_(std::move(emit)),
      userID_(std::move(userID)),
      originID_(std::move(originID)),
      options_(options),
      activityChannelID_(std::move(activityChannelID)),
      bus_(std::move(bus)) {}

Manager::~Manager() { Close(); }

void Manager::ConvSubs::close() {
  // Close errors are dropped, and each slot is reset to empty so the struct can be closed again
  // without effect.
  for (auto* s : {&attention, &activity, &subagent, &activityAll, &subagentAll}) {
    (void)s->Close();
    *s = {};
  }
}

natsbus::Handler Manager::handler(const char* event, const char* decodeFailure, std::string convID) const {
  // The lambda captures a copy of emit_ and the conversation id, and never this, so a running
  // handler reads no Manager state.
  return [emit = emit_, event, decodeFailure, convID = std::move(convID)](const Context&,
                                                                         const natsbus::Message& m) -> Status {
    relayEvent(emit, m, event, decodeFailure, convID, false);
    return {};
  };
}

natsbus::Handler Manager::lifecycleHandler() const {
  return [emit = emit_](const Context&, const natsbus::Message& m) -> Status {
    relayEvent(emit, m, EventLifecycle, "nats: decode lifecycle envelope", "", true);
    return {};
  };
}

Status Manager::Start(const Context& ctx) {
  natsbus::Bus bus;
  {
    std::lock_guard lock(mu_);
    // The bus is copied under the lock so the later bus calls can run without holding mu_.
    bus = bus_;
  }
  if (!bus) return fail(kNotConnected);
  if (auto st = checkIdentity(userID_, ""); !st) return st;
  {
    std::lock_guard lock(mu_);
    // A second Start succeeds without subscribing again. After Close, lifecycleAll_ is empty, so
    // the closed_ check below rejects the call.
    if (lifecycleAll_) return {};
    if (closed_) return fail(kClosed);
    if (!bus_) return fail(kNotConnected);
  }
  // DeliverNew makes the lifecycle consumer start at new messages. Its durable name carries the
  // origin id, so each run gets its own consumer.
  natsbus::SubscribeJSOptions opts{
      .Stream = "VELK_LIFECYCLE",
      .Subject = strfmt("velk.conv.%s.*.lifecycle", userID_),
      .Durable = "velk-zuzo-lc-" + originID_,
      .AckWait = options_.AckWait,
      .MaxDeliver = options_.MaxDeliver,
      .DeliverNew = true,
      .InactiveThreshold = ConsumerInactiveThreshold,
  };
  auto sub = bus.SubscribeJS(ctx, opts, lifecycleHandler());
  if (!sub) return fail(wrap("subscribe lifecycle-all", sub.error()));

  // The lock was dropped for the subscribe, so a Close or a second Start may have finished
  // meanwhile; the losing subscription is closed outside the lock.
  std::unique_lock lock(mu_);
  if (closed_) {
    lock.unlock();
    (void)sub->Close();
    return fail(kClosed);
  }
  if (lifecycleAll_) {
    lock.unlock();
    (void)sub->Close();
    return {};
  }
  lifecycleAll_ = *sub;
  return {};
}

Status Manager::Subscribe(const Context& ctx, const std::string& convID) {
  natsbus::Bus bus;
  {
    std::lock_guard lock(mu_);
    bus = bus_;
  }
  if (!bus) return fail(kNotConnected);
  // Tested before plainToken, because plainToken accepts an empty id.
  if (convID.empty()) return fail("nats: empty conversation id");
  if (!plainToken(convID)) return fail(invalidConversation(convID));
  std::string channel;
  {
    std::lock_guard lock(mu_);
    if (closed_) return fail(kClosed);
    if (!bus_) return fail(kNotConnected);
    // An already-subscribed conversation returns at once; a Subscribe racing past this point is
    // caught again after the bus calls.
    if (subs_.contains(convID)) return {};
    channel = activityChannelID_;
  }
  if (auto st = checkIdentity(userID_, channel); !st) return st;

  ConvSubs made;
  // On a failed result, step closes everything made so far and returns the wrapped error; once st
  // has failed, every later step is skipped.
  auto step = [&](natsbus::Subscription& slot, Result<natsbus::Subscription> r, const char* text) -> Status {
    if (!r) {
      made.close();
      return fail(wrapf(r.error(), text, convID, r.error()));
    }
    slot = *r;
    return {};
  };
  // Unlike the lifecycle consumer, this one is not limited to new messages, and its durable name
  // adds the conversation id, giving one consumer per conversation per run.
  natsbus::SubscribeJSOptions attention{
      .Stream = "VELK_ATTENTION",
      .Subject = natsbus::SubjectAttention(userID_, convID),
      .Durable = "velk-zuzo-attn-" + originID_ + "-" + convID,
      .AckWait = options_.AckWait,
      .MaxDeliver = options_.MaxDeliver,
      .DeliverNew = false,
      .InactiveThreshold = ConsumerInactiveThreshold,
  };
  Status st = step(made.attention,
                   bus.SubscribeJS(ctx, attention,
                                   handler(EventAttention, "nats: decode attention envelope", convID)),
                   "subscribe attention %s: %w");
  // Without a channel its subjects have no name yet; setActivityChannel adds them.
  if (st && !channel.empty()) {
    st = step(made.activity,
              bus.SubscribeCore(ctx, natsbus::SubjectActivity(userID_, convID, channel),
                                handler(EventActivity, "nats: decode activity envelope", convID)),
              "subscribe activity %s: %w");
  }
  if (st && !channel.empty()) {
    st = step(made.subagent,
              bus.SubscribeCore(ctx, natsbus::SubjectSubagent(userID_, convID, channel),
                                handler(EventSubagent, "nats: decode subagent envelope", convID)),
              "subscribe subagent %s: %w");
  }
  // The broadcast subjects need no channel, so they are subscribed even while the channel is
  // empty.
  if (st) {
    st = step(made.activityAll,
              bus.SubscribeCore(ctx, natsbus::SubjectActivityBroadcast(userID_, convID),
                                handler(EventActivity, "nats: decode activity envelope", convID)),
              "subscribe activity broadcast %s: %w");
  }
  if (st) {
    st = step(made.subagentAll,
              bus.SubscribeCore(ctx, natsbus::SubjectSubagentBroadcast(userID_, convID),
                                handler(EventSubagent, "nats: decode subagent envelope", convID)),
              "subscribe subagent broadcast %s: %w");
  }
  if (!st) return st;

  std::unique_lock lock(mu_);
  // Rechecked because Close may have run during the subscribes.
  if (closed_) {
    lock.unlock();
    made.close();
    return fail(kClosed);
  }
  if (subs_.contains(convID)) {  // a concurrent Subscribe won
    lock.unlock();
    made.close();
    return {};
  }
  subs_.emplace(convID, std::move(made));
  // A channel minted while we subscribed did not see this conversation.
  std::string now = activityChannelID_;
  lock.unlock();
  // Example: this call read an empty channel, then setActivityChannel set one and listed subs_
  // before this entry existed, so the entry missed its pair. This call adds the pair itself, and
  // subscribeChannel skips the entry if another call already filled it.
  if (channel.empty() && !now.empty()) return subscribeChannel(ctx, bus, convID, now);
  return {};
}

Status Manager::subscribeChannel(const Context& ctx, const natsbus::Bus& bus, const std::string& convID,
                                 const std::string& channelID) {
  ConvSubs made;
  auto activity = bus.SubscribeCore(ctx, natsbus::SubjectActivity(userID_, convID, channelID),
                                    handler(EventActivity, "nats: decode activity envelope", convID));
  if (!activity) return fail(wrapf(activity.error(), "subscribe activity %s: %w", convID, activity.error()));
  made.activity = *activity;
  auto subagent = bus.SubscribeCore(ctx, natsbus::SubjectSubagent(userID_, convID, channelID),
                                    handler(EventSubagent, "nats: decode subagent envelope", convID));
  if (!subagent) {
    made.close();
    return fail(wrapf(subagent.error(), "subscribe subagent %s: %w", convID, subagent.error()));
  }
  made.subagent = *subagent;
  std::unique_lock lock(mu_);
  auto it = subs_.find(convID);
  // An erased entry means Unsubscribe raced this call; an activity slot that is already set means
  // another caller won. Either way the new pair is dropped.
  if (closed_ || it == subs_.end() || it->second.activity) {
    lock.unlock();
    made.close();
    return {};
  }
  it->second.activity = std::move(made.activity);
  it->second.subagent = std::move(made.subagent);
  return {};
}

Status Manager::setActivityChannel(const Context& ctx, const std::string& channelID) {
  if (channelID.empty()) return fail("nats: empty activity channel id");
  if (auto st = checkIdentity(userID_, channelID); !st) return st;
  natsbus::Bus bus;
  std::vector<std::string> convs;
  {
    std::lock_guard lock(mu_);
    if (closed_) return fail(kClosed);
    // Set only once: a later call succeeds without changing the channel or subscribing anything.
    if (!activityChannelID_.empty()) return {};
    activityChannelID_ = channelID;
    bus = bus_;
    // Only the ids are copied, so subscribeChannel can run outside the lock.
    for (auto& [id, _] : subs_) convs.push_back(id);
  }
  Status result;
  for (const auto& convID : convs) {
    // Every conversation is tried even after a failure, and the first error is the one returned.
    if (auto st = subscribeChannel(ctx, bus, convID, channelID); !st && result) result = st;
  }
  return result;
}

std::string Manager::activityChannelID() const {
  std::lock_guard lock(mu_);
  return activityChannelID_;
}

void Manager::Unsubscribe(const std::string& convID) {
  ConvSubs gone;
  {
    std::lock_guard lock(mu_);
    auto it = subs_.find(convID);
    if (it == subs_.end()) return;
    // The entry leaves the map under the lock, so a concurrent Subscribe for the same id can start
    // afresh.
    gone = std::move(it->second);
    subs_.erase(it);
  }
  // Closed outside the lock: a JetStream close waits for a running handler.
  gone.close();
}

std::vector<std::string> Manager::SubscribedConversations() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(subs_.size());
  for (auto& [id, _] : subs_) out.push_back(id);
  return out;
}

Status Manager::PublishInput(const Context& ctx, const std::string& convID, const types::InputEnvelope& env,
                             const std::string& bearerToken) const {
  natsbus::Bus bus;
  {
    std::lock_guard lock(mu_);
    bus = bus_;
  }
  if (!bus) return fail(kNotConnected);
  // The validity checks all run before any marshalling or bus traffic.
  if (!plainToken(convID)) return fail(invalidConversation(convID));
  if (auto st = checkIdentity(userID_, ""); !st) return st;
  std::string data;
  try {
    data = nlohmann::ordered_json(env).dump();
  } catch (const nlohmann::json::exception& e) {
    Error cause(json::stripPrefix(e.what()));
    return fail(wrap("marshal input", cause));
  }
  natsbus::Headers headers;
  if (!bearerToken.empty()) headers["Authorization"] = {"Bearer " + bearerToken};
  // Named by its input id, so a copy sent again (by the retries below us, or by the
  // user once the outcome was unknown) is stored once.
  auto st = bus.PublishJSOnce(ctx, natsbus::SubjectInput(userID_, convID), data, std::move(headers), env.InputID);
  // An unconfirmed publish gets its own message so the caller can tell that the outcome is
  // unknown. Resending the same envelope is then deduplicated by its InputID.
  if (!st && natsbus::IsUnconfirmed(st.error())) return fail(wrap("publish input: not confirmed", st.error()));
  if (!st) return fail(wrap("publish input", st.error()));
  return {};
}

void Manager::Close() {
  natsbus::Bus bus;
  natsbus::Subscription lifecycle;
  std::map<std::string, ConvSubs> subs;
  {
    std::lock_guard lock(mu_);
    // A second Close returns here, so the destructor does nothing after an explicit Close.
    if (closed_) return;
    closed_ = true;
    lifecycle = std::exchange(lifecycleAll_, {});
    subs = std::exchange(subs_, {});
    bus = std::exchange(bus_, {});
  }
  (void)lifecycle.Close();
  for (auto& [_, s] : subs) s.close();
  bus.Close();
}

}  // namespace velk::relay
