/*
 * Implements the brain service client's REST operations. Each one builds a fresh transport from
 * the base URL, the shared bearer authorizer and the shared HTTP client, then passes the method,
 * path and optional JSON body to its Do. Helpers in the anonymous namespace decode typed replies
 * (call) and bare JSON lists (list), and build request bodies (object, profileBody). Operations
 * that return a single field of a reply unwrap it only after a successful call, and pass any error
 * on unchanged. The speech operations delegate to a speech client built over the same kind of
 * transport.
 */
#include "brainapi/client.hpp"

#include "base/strings.hpp"

namespace velk::brainapi {

using brainclient::Into;
using json::beginRecord;

namespace {

// A reply that is a bare JSON list.
struct ListReply {
  // Wraps a list reply so the from_json overload below decodes it, which lets a JSON null reply
  // become an empty list instead of a decode failure.
  template <class T>
  struct Of {
    std::vector<T> Items;  // a JSON array; null reads as empty
  };
};

template <class T>
void from_json(const json::Json& j, ListReply::Of<T>& v) {
  // A null reply leaves Items empty.
  if (j.is_null()) return;
  // Any other non-array reply throws a DecodeError naming its JSON type; for example, a string
  // reply gives "json: cannot unmarshal string into list".
  if (!j.is_array()) throw json::DecodeError(std::string("json: cannot unmarshal ") + j.type_name() + " into list");
  v.Items = j.get<std::vector<T>>();
}

template <class T>
Result<std::vector<T>> list(const brainclient::Transport& tr, const Context& ctx, const std::string& path) {
  ListReply::Of<T> out;
  // Always a GET without a body; on a transport error, out is never read and the error becomes the
  // result.
  if (auto st = tr.Do(ctx, "GET", path, std::nullopt, Into(out)); !st) return fail(st.error());
  return std::move(out.Items);
}

// Decodes the reply into a default-constructed T. When body is left as nullopt, no body is sent,
// which differs from passing a JSON null.
template <class T>
Result<T> call(const brainclient::Transport& tr, const Context& ctx, std::string_view method, const std::string& path,
               const std::optional<json::Ordered>& body = std::nullopt) {
  T out;
  if (auto st = tr.Do(ctx, method, path, body, Into(out)); !st) return fail(st.error());
  return out;
}

// Builds a JSON object from name/value pairs; because each pair assigns j[k], a repeated name
// keeps its last value.
json::Ordered object(std::initializer_list<std::pair<const char*, json::Ordered>> fields) {
  json::Ordered j = json::Ordered::object();
  for (const auto& [k, v] : fields) j[k] = v;
  return j;
}

json::Ordered profileBody(const std::string& name, const std::map<std::string, std::string>& overrides) {
  json::Ordered j = json::Ordered::object();
  j["name"] = name;
  // Empty overrides are sent as JSON null, never as an empty object.
  if (overrides.empty()) {
    j["overrides"] = nullptr;
  } else {
    j["overrides"] = overrides;
  }
  return j;
}

// Every conversation path starts here, with the id passed through pathEscape before a suffix such
// as "/status" is appended.
std::string conv(const std::string& id) { return "/api/conversations/" + pathEscape(id); }

}  // namespace

// The authorizer is built from the Tokens member after the argument has been moved into it, so
// this relies on Tokens being declared before auth_. Without an http argument, the client gets its
// own HTTP client with OperationTimeout.
Client::Client(std::string baseURL, std::shared_ptr<oauth2::TokenSource> tokens,
               std::shared_ptr<httpclient::HTTPClient> http)
    : BaseURL(std::move(baseURL)),
      Tokens(std::move(tokens)),
      HTTP(http ? std::move(http) : std::make_shared<httpclient::HTTPClient>(OperationTimeout)),
      auth_(brainclient::BearerAuthorizer(Tokens)) {}

// Builds a new Transport on each call; it holds copies of the shared pointers, so every operation
// uses the same authorizer and HTTP client.
brainclient::Transport Client::transport() const { return brainclient::Transport{.BaseURL = BaseURL, .Auth = auth_, .HTTP = HTTP}; }

speechclient::Client Client::speech() const { return speechclient::Client{.Transport = transport()}; }

// Sends a POST with no body and returns only the channel id from the reply.
Result<std::string> Client::MintActivityChannel(const Context& ctx) const {
  auto r = call<types::ActivityChannelMinted>(transport(), ctx, "POST", "/api/activity-channels");
  if (!r) return fail(r.error());
  return r->ActivityChannelID;
}

Result<types::ConversationList> Client::ListConversations(const Context& ctx) const {
  return call<types::ConversationList>(transport(), ctx, "GET", "/api/conversations");
}

Result<types::ConversationCreated> Client::CreateConversation(const Context& ctx, const std::string& mode) const {
  // Starts as JSON null, so an empty mode still sends a body, the literal null; otherwise the
  // request carries only Mode.
  json::Ordered body = nullptr;
  if (!mode.empty()) body = types::ConversationCreateRequest{.Mode = mode};
  return call<types::ConversationCreated>(transport(), ctx, "POST", "/api/conversations", body);
}

Result<types::ConversationCreated> Client::CreateACPConversation(const Context& ctx,
                                                                 const std::string& bridgeID) const {
  // Type is fixed to "acp" and the bridge id goes in ACPBridge; an empty bridgeID is sent as it
  // is.
  json::Ordered body = types::ConversationCreateRequest{.Type = "acp", .ACPBridge = bridgeID};
  return call<types::ConversationCreated>(transport(), ctx, "POST", "/api/conversations", body);
}

Result<types::ConversationSnapshot> Client::GetHistory(const Context& ctx, const std::string& conversationID) const {
  // The query asks the service to include the active task in the snapshot.
  return call<types::ConversationSnapshot>(transport(), ctx, "GET", conv(conversationID) + "?include=active_task");
}

Result<types::ConversationStatus> Client::GetConversationStatus(const Context& ctx,
                                                                const std::string& conversationID) const {
  return call<types::ConversationStatus>(transport(), ctx, "GET", conv(conversationID) + "/status");
}

Status Client::SetConversationMode(const Context& ctx, const std::string& conversationID,
                                   const std::string& mode) const {
  // Returns only a status, since no Into target is passed and the reply body is not decoded.
  return transport().Do(ctx, "PUT", conv(conversationID) + "/mode", object({{"mode", mode}}));
}

Status Client::SetConversationProfile(const Context& ctx, const std::string& conversationID,
                                      const std::string& profileID) const {
  return transport().Do(ctx, "PUT", conv(conversationID) + "/active-profile", object({{"profile_id", profileID}}));
}

Status Client::AttachConversation(const Context& ctx, const std::string& conversationID,
                                  const std::string& workerID) const {
  return transport().Do(ctx, "PUT", conv(conversationID) + "/attachment", object({{"worker_id", workerID}}));
}

Result<std::string> Client::ListConversationFiles(const Context& ctx, const std::string& conversationID,
                                                  const std::string& path) const {
  std::string p = conv(conversationID) + "/files";
  // The path is added as a query parameter, escaped with formEscape, only when it is non-empty.
  if (!path.empty()) p += "?path=" + formEscape(path);
  auto r = call<types::ConversationFiles>(transport(), ctx, "GET", p);
  if (!r) return fail(r.error());
  // Moves the Content field out of the decoded reply and returns it unchanged.
  return std::move(r->Content);
}

Result<types::LocalWorkerList> Client::ListLocalWorkers(const Context& ctx) const {
  return call<types::LocalWorkerList>(transport(), ctx, "GET", "/api/workers/local");
}

Result<types::ACPBridgeList> Client::ListACPBridges(const Context& ctx) const {
  return call<types::ACPBridgeList>(transport(), ctx, "GET", "/api/acp/bridges");
}

Result<std::vector<types::MemoryItem>> Client::ListMemories(const Context& ctx) const {
  // A bare list reply, so a null reply gives an empty vector rather than an error.
  return list<types::MemoryItem>(transport(), ctx, "/api/memories");
}

Result<std::string> Client::CreateMemory(const Context& ctx, const std::string& type,
                                         const std::string& content) const {
  // The body is {"type", "content"}; only the new id is returned from the reply.
  auto r = call<types::MemoryCreated>(transport(), ctx, "POST", "/api/memories", object({{"type", type}, {"content", content}}));
  if (!r) return fail(r.error());
  return std::move(r->ID);
}

Status Client::UpdateMemory(const Context& ctx, const std::string& memoryID, const std::string& content) const {
  // The memory id is path-escaped; the reply is not decoded.
  return transport().Do(ctx, "PUT", "/api/memories/" + pathEscape(memoryID), object({{"content", content}}));
}

Status Client::DeleteMemory(const Context& ctx, const std::string& memoryID) const {
  return transport().Do(ctx, "DELETE", "/api/memories/" + pathEscape(memoryID));
}

Result<std::vector<types::UserToolPolicyEntry>> Client::ListUserPolicy(const Context& ctx) const {
  return list<types::UserToolPolicyEntry>(transport(), ctx, "/api/user/policy");
}

Result<types::UserToolPolicyEntry> Client::SetUserPolicyAutoApprove(const Context& ctx, const std::string& policyID,
                                                             bool enabled) const {
  // PATCH sends only auto_approve and decodes the updated entry from the reply.
  return call<types::UserToolPolicyEntry>(transport(), ctx, "PATCH", "/api/user/policy/" + pathEscape(policyID),
                                   object({{"auto_approve", enabled}}));
}

Status Client::DeleteUserPolicy(const Context& ctx, const std::string& policyID) const {
  return transport().Do(ctx, "DELETE", "/api/user/policy/" + pathEscape(policyID));
}

Result<std::vector<types::ModelProfile>> Client::ListModelProfiles(const Context& ctx) const {
  return list<types::ModelProfile>(transport(), ctx, "/api/model-profiles");
}

Result<types::ModelProfile> Client::CreateModelProfile(const Context& ctx, const std::string& name,
                                                const std::map<std::string, std::string>& overrides) const {
  // Create and update share profileBody, so both send null for an empty overrides map.
  return call<types::ModelProfile>(transport(), ctx, "POST", "/api/model-profiles", profileBody(name, overrides));
}

Result<types::ModelProfile> Client::UpdateModelProfile(const Context& ctx, const std::string& profileID,
                                                const std::string& name,
                                                const std::map<std::string, std::string>& overrides) const {
  return call<types::ModelProfile>(transport(), ctx, "PUT", "/api/model-profiles/" + pathEscape(profileID),
                            profileBody(name, overrides));
}

Status Client::DeleteModelProfile(const Context& ctx, const std::string& profileID) const {
  return transport().Do(ctx, "DELETE", "/api/model-profiles/" + pathEscape(profileID));
}

Result<std::vector<types::ModelRoleOption>> Client::ListProfileOptions(const Context& ctx) const {
  // Only the Roles list of the reply is returned.
  auto r = call<types::ProfileOptions>(transport(), ctx, "GET", "/api/config/profile-options");
  if (!r) return fail(r.error());
  return std::move(r->Roles);
}

Result<types::ActiveProfile> Client::GetUserActiveProfile(const Context& ctx) const {
  return call<types::ActiveProfile>(transport(), ctx, "GET", "/api/user/active-profile");
}

Status Client::SetUserActiveProfile(const Context& ctx, const std::string& profileID) const {
  // The same body shape as SetConversationProfile, but it is sent to the user-wide endpoint.
  return transport().Do(ctx, "PUT", "/api/user/active-profile", object({{"profile_id", profileID}}));
}

Result<types::UserProfile> Client::GetUserProfile(const Context& ctx) const {
  return call<types::UserProfile>(transport(), ctx, "GET", "/api/user/profile");
}

Result<types::UserProfile> Client::UpdateUserProfile(const Context& ctx, const std::string& displayName,
                                              const std::string& timezone) const {
  // Both fields are always sent, even when empty.
  return call<types::UserProfile>(transport(), ctx, "PUT", "/api/user/profile",
                           object({{"display_name", displayName}, {"timezone", timezone}}));
}

Result<types::SpeechConfigResponse> Client::SpeechConfig(const Context& ctx) const {
  // Each speech call builds a new speech client over a fresh transport.
  return speech().SpeechConfig(ctx);
}

Result<types::SpeechTranscript> Client::Transcribe(const Context& ctx, std::string_view audio,
                                                         std::string_view filename, std::string_view language) const {
  return speech().Transcribe(ctx, audio, filename, language);
}

Result<types::SpeechSpeakJob> Client::Speak(const Context& ctx, std::string_view text, std::string_view voice,
                                                  std::string_view format) const {
  return speech().Speak(ctx, text, voice, format);
}

Status Client::SpeakOrdered(const Context& ctx, std::string_view text, std::string_view voice,
                            std::string_view format, std::chrono::milliseconds poll,
                            const speechclient::SpeakPartFunc& fn) const {
  // The poll interval and fn are passed through unchanged.
  return speech().SpeakOrdered(ctx, text, voice, format, poll, fn);
}

}  // namespace velk::brainapi
