#pragma once
// The conversation event relay: for the signed-in user it listens to the lifecycle
// events of all conversations and, for each conversation the page opens, to its
// attention, activity and sub-agent events; every decodable event envelope goes to
// the page as a page event. The other way, it publishes the user's input envelopes
// on the conversation's input subject with the bearer token in a header.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.hpp"
#include "base/error.hpp"
#include "natsbus/natsbus.hpp"
#include "types/conversation_events.hpp"

namespace velk::relay {

/// A page event's payload: the envelope's own JSON text (one object, already checked)
/// when it can go to the page as received, otherwise the value to write out.
struct Payload {
  std::string_view text;                       // set when value is null
  const nlohmann::ordered_json* value = nullptr;
};

/// Delivers one page event (name and payload); called from the bus's delivery
/// threads, several at once.
using EmitFunc = std::function<void(std::string_view name, const Payload& payload)>;

inline constexpr const char* EventAttention = "velk:attention";
inline constexpr const char* EventLifecycle = "velk:lifecycle";
inline constexpr const char* EventActivity = "velk:activity";
inline constexpr const char* EventSubagent = "velk:subagent";

/// How long the server keeps this relay's durable consumers once nobody pulls from
/// them. Their names carry the run's origin id, so no later run reuses them.
inline constexpr std::chrono::hours ConsumerInactiveThreshold{24};

/// Settings of the relay's durable consumers; zero values take the defaults.
struct ManagerOptions {
  natsbus::Duration AckWait{0};  // 30 s
  int MaxDeliver = 0;            // 5
};

class Manager {
 public:
  using Options = ManagerOptions;

  /// `emit` may be empty (events are then dropped); `activityChannelID` is empty
  /// when minting the channel failed (see setActivityChannel).
  Manager(natsbus::Bus bus, EmitFunc emit, std::string userID, std::string originID, std::string activityChannelID,
          Options options = {});
  /// Closes what is still open.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  /// Makes the lifecycle subscription for all the user's conversations, once.
  Status Start(const Context& ctx);
  /// Subscribes a conversation's attention, activity and sub-agent subjects (those of
  /// the activity channel once there is one); a second call for the same id does
  /// nothing.
  Status Subscribe(const Context& ctx, const std::string& convID);
  /// The activity channel minted after the relay was made: from now on inputs carry it,
  /// and every conversation subscribed so far also listens to its activity and sub-agent
  /// subjects. Once; a relay that has a channel keeps it.
  Status setActivityChannel(const Context& ctx, const std::string& channelID);
  /// Drops a conversation's subscriptions; an unknown id does nothing.
  void Unsubscribe(const std::string& convID);
  /// The conversations subscribed now, in no defined order.
  std::vector<std::string> SubscribedConversations() const;
  /// Publishes `env` through JetStream on the conversation's input subject, with
  /// "Authorization: Bearer <token>" when the token is not empty.
  Status PublishInput(const Context& ctx, const std::string& convID, const types::InputEnvelope& env,
                      const std::string& bearerToken) const;
  /// Drops every subscription and closes the bus; final.
  void Close();

  // The user's inputs, stamped with this relay's origin id and activity channel (see
  // the free functions below for what each carries).
  types::InputEnvelope turnEnvelope(const std::string& question, const std::vector<types::AttachmentRef>& attachments,
                                    bool voice) const;
  types::InputEnvelope clarificationEnvelope(const std::string& clarificationID, const std::string& answer) const;
  types::InputEnvelope cancelEnvelope() const;

  const std::string& userID() const { return userID_; }
  const std::string& originID() const { return originID_; }
  std::string activityChannelID() const;

 private:
  struct ConvSubs {
    natsbus::Subscription attention, activity, subagent, activityAll, subagentAll;
    void close();
  };

  natsbus::Handler handler(const char* event, const char* decodeFailure, std::string convID) const;
  /// Subscribes the activity and sub-agent subjects of `channelID` for a conversation
  /// and adds them to its entry, unless it is gone or has them already.
  Status subscribeChannel(const Context& ctx, const natsbus::Bus& bus, const std::string& convID,
                          const std::string& channelID);
  natsbus::Handler lifecycleHandler() const;

  const EmitFunc emit_;
  const std::string userID_;
  const std::string originID_;
  const Options options_;

  // guards bus_, lifecycleAll_, subs_, closed_ and activityChannelID_; never held across a bus call
  mutable std::mutex mu_;
  std::string activityChannelID_;  // empty until a channel is minted
  natsbus::Bus bus_;
  natsbus::Subscription lifecycleAll_;
  std::map<std::string, ConvSubs> subs_;
  bool closed_ = false;
};

/// A turn: a new input id, type "turn", a TurnInput with the question and the
/// attachments (left out when none), source "zuzo", the origin id and the voice flag.
types::InputEnvelope MakeTurnEnvelopeWithAttachments(const std::string& activityChannelID, const std::string& originID,
                                                     const std::string& question,
                                                     const std::vector<types::AttachmentRef>& attachments, bool voice);
/// An answer to a clarification or approval prompt.
types::InputEnvelope MakeClarificationEnvelope(const std::string& activityChannelID, const std::string& originID,
                                               const std::string& clarificationID, const std::string& answer);
/// A request to cancel the running turn (payload null).
types::InputEnvelope MakeCancelEnvelope(const std::string& activityChannelID, const std::string& originID);

}  // namespace velk::relay
