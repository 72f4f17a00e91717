#include "app/app.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "config/session.hpp"
#include "natsbus/natsbus.hpp"
#include "relay/relay.hpp"
#include "usersession/tokensource.hpp"

namespace velk::app {

namespace {
constexpr const char* kNatsNotConnected = "nats not connected";
constexpr const char* kNoActivityChannel = "no activity channel — restart velk-zuzo";
constexpr const char* kEmptyConversation = "empty conversation id";

/// How long an input may take, its bearer token and the stream's acknowledgement
/// included. The base context never ends while the window is open, and a publication
/// made while the bus is down waits in the client's reconnect buffer: without a bound
/// the page's call would never answer.
constexpr std::chrono::seconds kPublishTimeout{5};

}  // namespace

Result<std::shared_ptr<relay::Manager>> App::inputRelay(bool needsChannel) const {
  auto relay = relay_.get();
  if (!relay) return fail(kNatsNotConnected);
  if (needsChannel && relay->activityChannelID().empty()) return fail(kNoActivityChannel);
  return relay;
}

Status App::publishInput(const relay::Manager& relay, const std::string& convID, const types::InputEnvelope& env) {
  auto s = session_.get();
  if (!s || !s->Tokens) return fail("no token source");
  // The token is part of the publication: a due token whose refresh hangs (or waits for
  // another process's) would otherwise hold the call for the refresh's own limits.
  auto [ctx, cancel] = Context::WithTimeout(baseCtx(), kPublishTimeout);
  auto token = s->Tokens->Token(ctx);
  if (!token) {
    cancel();
    return fail(wrap("acquire bearer token", token.error()));
  }
  auto st = relay.PublishInput(ctx, convID, env, token->AccessToken);
  cancel();
  if (st) {
    unconfirmed_.confirmed(env.InputID);
    return st;
  }
  if (!natsbus::IsUnconfirmed(st.error())) return st;
  unconfirmed_.keep({convID, env});
  nlohmann::ordered_json detail = {{"input_id", env.InputID}};
  return fail(Error::WithPayload(st.error().text(), shell::ErrorDetail{std::move(detail)}));
}

Status App::SendTurn(const std::string& convID, const std::string& text, bool voice) {
  return SendTurnWithAttachments(convID, text, {}, voice);
}

Status App::SendTurnWithAttachments(const std::string& convID, const std::string& text,
                                    const std::vector<types::AttachmentRef>& refs, bool voice) {
  if (auto r = ready(); !r) return fail(r.error());
  if (convID.empty()) return fail(kEmptyConversation);
  auto relay = inputRelay(true);
  if (!relay) return fail(relay.error());
  return publishInput(**relay, convID, (*relay)->turnEnvelope(text, refs, voice));
}

Status App::SendClarificationAnswer(const std::string& convID, const std::string& clarificationID,
                                    const std::string& answer) {
  if (auto r = ready(); !r) return fail(r.error());
  if (convID.empty() || clarificationID.empty()) return fail("conversation id and clarification id are required");
  auto relay = inputRelay(false);
  if (!relay) return fail(relay.error());
  return publishInput(**relay, convID, (*relay)->clarificationEnvelope(clarificationID, answer));
}

Status App::SendCancelTurn(const std::string& convID) {
  if (auto r = ready(); !r) return fail(r.error());
  if (convID.empty()) return fail(kEmptyConversation);
  auto relay = inputRelay(true);
  if (!relay) return fail(relay.error());
  return publishInput(**relay, convID, (*relay)->cancelEnvelope());
}

Status App::SendInputAgain(const std::string& inputID) {
  if (auto r = ready(); !r) return fail(r.error());
  auto input = unconfirmed_.find(inputID);
  if (!input) return fail("no unconfirmed input " + inputID);
  auto relay = inputRelay(false);
  if (!relay) return fail(relay.error());
  return publishInput(**relay, input->convID, input->envelope);
}

}  // namespace velk::app
