#include "brainapi/client.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "base/format.hpp"
#include "base/path.hpp"
#include "brainclient/attachments.hpp"
#include "brainclient/escape.hpp"
#include "brainclient/multipart.hpp"

namespace velk::brainapi {

using brainclient::Into;
using brainclient::PathEscape;
using brainclient::QueryEscape;
using types::detail::beginRecord;

namespace {

template <class J>
void encode(J& j, const ModelProfile& v) {
  j = J::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
  if (v.Overrides) {
    j["overrides"] = *v.Overrides;
  } else {
    j["overrides"] = nullptr;
  }
  j["created_at"] = v.CreatedAt;
  j["updated_at"] = v.UpdatedAt;
}

template <class J>
void decode(const J& j, ModelProfile& v) {
  if (!beginRecord(j, "ModelProfile")) return;
  json::get(j, "id", v.ID);
  json::get(j, "name", v.Name);
  json::get(j, "overrides", v.Overrides);
  json::get(j, "created_at", v.CreatedAt);
  json::get(j, "updated_at", v.UpdatedAt);
}

template <class J>
void encode(J& j, const MemoryItem& v) {
  j = J::object();
  j["id"] = v.ID;
  j["type"] = v.Type;
  j["content"] = v.Content;
  j["title"] = v.Title;
  j["created_at"] = v.CreatedAt;
  j["updated_at"] = v.UpdatedAt;
}

template <class J>
void decode(const J& j, MemoryItem& v) {
  if (!beginRecord(j, "MemoryItem")) return;
  json::get(j, "id", v.ID);
  json::get(j, "type", v.Type);
  json::get(j, "content", v.Content);
  json::get(j, "title", v.Title);
  json::get(j, "created_at", v.CreatedAt);
  json::get(j, "updated_at", v.UpdatedAt);
}

template <class J>
void encode(J& j, const UserToolPolicyEntry& v) {
  j = J::object();
  j["id"] = v.ID;
  j["repo_url"] = v.RepoURL;
  j["tool_name"] = v.ToolName;
  j["match_type"] = v.MatchType;
  j["match_pattern"] = v.MatchPattern;
  j["auto_approve"] = v.AutoApprove;
  j["created_at"] = v.CreatedAt;
}

template <class J>
void decode(const J& j, UserToolPolicyEntry& v) {
  if (!beginRecord(j, "UserToolPolicyEntry")) return;
  json::get(j, "id", v.ID);
  json::get(j, "repo_url", v.RepoURL);
  json::get(j, "tool_name", v.ToolName);
  json::get(j, "match_type", v.MatchType);
  json::get(j, "match_pattern", v.MatchPattern);
  json::get(j, "auto_approve", v.AutoApprove);
  json::get(j, "created_at", v.CreatedAt);
}

template <class J>
void encode(J& j, const ActiveProfile& v) {
  j = J::object();
  j["profile_id"] = v.ProfileID;
  j["name"] = v.Name;
}

template <class J>
void decode(const J& j, ActiveProfile& v) {
  if (!beginRecord(j, "ActiveProfile")) return;
  json::get(j, "profile_id", v.ProfileID);
  json::get(j, "name", v.Name);
}

template <class J>
void encode(J& j, const UserProfile& v) {
  j = J::object();
  json::putNonEmpty(j, "display_name", v.DisplayName);
  json::putNonEmpty(j, "timezone", v.Timezone);
}

template <class J>
void decode(const J& j, UserProfile& v) {
  if (!beginRecord(j, "UserProfile")) return;
  json::get(j, "display_name", v.DisplayName);
  json::get(j, "timezone", v.Timezone);
}

template <class J>
void encode(J& j, const ModelRoleOption& v) {
  j = J::object();
  j["role"] = v.Role;
  j["default_model"] = v.DefaultModel;
  if (v.Options) {
    j["options"] = *v.Options;
  } else {
    j["options"] = nullptr;
  }
}

template <class J>
void decode(const J& j, ModelRoleOption& v) {
  if (!beginRecord(j, "ModelRoleOption")) return;
  json::get(j, "role", v.Role);
  json::get(j, "default_model", v.DefaultModel);
  json::get(j, "options", v.Options);
}

// Replies of single endpoints.
struct ListReply {
  template <class T>
  struct Of {
    std::vector<T> Items;  // a JSON array; null reads as empty
  };
};

template <class T>
void from_json(const json::Json& j, ListReply::Of<T>& v) {
  if (j.is_null()) return;
  if (!j.is_array()) throw json::DecodeError(std::string("json: cannot unmarshal ") + j.type_name() + " into list");
  v.Items = j.get<std::vector<T>>();
}

struct IDReply {
  std::string ID;
};
void from_json(const json::Json& j, IDReply& v) {
  if (!beginRecord(j, "object")) return;
  json::get(j, "id", v.ID);
}

struct ContentReply {
  std::string Content;
};
void from_json(const json::Json& j, ContentReply& v) {
  if (!beginRecord(j, "object")) return;
  json::get(j, "content", v.Content);
}

struct RolesReply {
  std::vector<ModelRoleOption> Roles;
};
void from_json(const json::Json& j, RolesReply& v) {
  if (!beginRecord(j, "object")) return;
  json::get(j, "roles", v.Roles);
}

template <class T>
Result<std::vector<T>> list(const brainclient::Transport& tr, const Context& ctx, const std::string& path) {
  ListReply::Of<T> out;
  if (auto st = tr.Do(ctx, "GET", path, std::nullopt, Into(out)); !st) return fail(st.error());
  return std::move(out.Items);
}

template <class T>
Result<T> call(const brainclient::Transport& tr, const Context& ctx, std::string_view method, const std::string& path,
               const std::optional<json::Ordered>& body = std::nullopt) {
  T out;
  if (auto st = tr.Do(ctx, method, path, body, Into(out)); !st) return fail(st.error());
  return out;
}

json::Ordered object(std::initializer_list<std::pair<const char*, json::Ordered>> fields) {
  json::Ordered j = json::Ordered::object();
  for (const auto& [k, v] : fields) j[k] = v;
  return j;
}

json::Ordered profileBody(const std::string& name, const std::map<std::string, std::string>& overrides) {
  json::Ordered j = json::Ordered::object();
  j["name"] = name;
  if (overrides.empty()) {
    j["overrides"] = nullptr;
  } else {
    j["overrides"] = overrides;
  }
  return j;
}

std::string conv(const std::string& id) { return "/api/conversations/" + PathEscape(id); }

}  // namespace

VELK_TYPES_JSON_DEFINE(ModelProfile)
VELK_TYPES_JSON_DEFINE(MemoryItem)
VELK_TYPES_JSON_DEFINE(UserToolPolicyEntry)
VELK_TYPES_JSON_DEFINE(ActiveProfile)
VELK_TYPES_JSON_DEFINE(UserProfile)
VELK_TYPES_JSON_DEFINE(ModelRoleOption)

Client::Client(std::string baseURL, std::shared_ptr<oauth2::TokenSource> tokens,
               std::shared_ptr<httpclient::HTTPClient> http)
    : BaseURL(std::move(baseURL)),
      Tokens(std::move(tokens)),
      HTTP(http ? std::move(http) : std::make_shared<httpclient::HTTPClient>(OperationTimeout)),
      auth_(brainclient::TokenSource(Tokens)) {}

brainclient::Transport Client::transport() const { return brainclient::Transport{.BaseURL = BaseURL, .Auth = auth_, .HTTP = HTTP}; }

Result<std::string> Client::MintActivityChannel(const Context& ctx) const {
  auto r = call<types::ActivityChannelMinted>(transport(), ctx, "POST", "/api/activity-channels");
  if (!r) return fail(r.error());
  return r->ActivityChannelID;
}

Result<types::ConversationList> Client::ListConversations(const Context& ctx) const {
  return call<types::ConversationList>(transport(), ctx, "GET", "/api/conversations");
}

Result<types::ConversationCreated> Client::CreateConversation(const Context& ctx, const std::string& mode) const {
  json::Ordered body = nullptr;
  if (!mode.empty()) body = types::ConversationCreateRequest{.Mode = mode};
  return call<types::ConversationCreated>(transport(), ctx, "POST", "/api/conversations", body);
}

Result<types::ConversationCreated> Client::CreateACPConversation(const Context& ctx,
                                                                 const std::string& bridgeID) const {
  json::Ordered body = types::ConversationCreateRequest{.Type = "acp", .ACPBridge = bridgeID};
  return call<types::ConversationCreated>(transport(), ctx, "POST", "/api/conversations", body);
}

Result<types::ConversationSnapshot> Client::GetHistory(const Context& ctx, const std::string& conversationID) const {
  return call<types::ConversationSnapshot>(transport(), ctx, "GET", conv(conversationID) + "?include=active_task");
}

Result<types::ConversationStatus> Client::GetConversationStatus(const Context& ctx,
                                                                const std::string& conversationID) const {
  return call<types::ConversationStatus>(transport(), ctx, "GET", conv(conversationID) + "/status");
}

Status Client::SetConversationMode(const Context& ctx, const std::string& conversationID,
                                   const std::string& mode) const {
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
  if (!path.empty()) p += "?path=" + QueryEscape(path);
  auto r = call<ContentReply>(transport(), ctx, "GET", p);
  if (!r) return fail(r.error());
  return std::move(r->Content);
}

Result<types::LocalWorkerList> Client::ListLocalWorkers(const Context& ctx) const {
  return call<types::LocalWorkerList>(transport(), ctx, "GET", "/api/workers/local");
}

Result<types::ACPBridgeList> Client::ListACPBridges(const Context& ctx) const {
  return call<types::ACPBridgeList>(transport(), ctx, "GET", "/api/acp/bridges");
}

Result<std::vector<MemoryItem>> Client::ListMemories(const Context& ctx) const {
  return list<MemoryItem>(transport(), ctx, "/api/memories");
}

Result<std::string> Client::CreateMemory(const Context& ctx, const std::string& type,
                                         const std::string& content) const {
  auto r = call<IDReply>(transport(), ctx, "POST", "/api/memories", object({{"type", type}, {"content", content}}));
  if (!r) return fail(r.error());
  return std::move(r->ID);
}

Status Client::UpdateMemory(const Context& ctx, const std::string& memoryID, const std::string& content) const {
  return transport().Do(ctx, "PUT", "/api/memories/" + PathEscape(memoryID), object({{"content", content}}));
}

Status Client::DeleteMemory(const Context& ctx, const std::string& memoryID) const {
  return transport().Do(ctx, "DELETE", "/api/memories/" + PathEscape(memoryID));
}

Result<std::vector<UserToolPolicyEntry>> Client::ListUserPolicy(const Context& ctx) const {
  return list<UserToolPolicyEntry>(transport(), ctx, "/api/user/policy");
}

Result<UserToolPolicyEntry> Client::SetUserPolicyAutoApprove(const Context& ctx, const std::string& policyID,
                                                             bool enabled) const {
  return call<UserToolPolicyEntry>(transport(), ctx, "PATCH", "/api/user/policy/" + PathEscape(policyID),
                                   object({{"auto_approve", enabled}}));
}

Status Client::DeleteUserPolicy(const Context& ctx, const std::string& policyID) const {
  return transport().Do(ctx, "DELETE", "/api/user/policy/" + PathEscape(policyID));
}

Result<std::vector<ModelProfile>> Client::ListModelProfiles(const Context& ctx) const {
  return list<ModelProfile>(transport(), ctx, "/api/model-profiles");
}

Result<ModelProfile> Client::CreateModelProfile(const Context& ctx, const std::string& name,
                                                const std::map<std::string, std::string>& overrides) const {
  return call<ModelProfile>(transport(), ctx, "POST", "/api/model-profiles", profileBody(name, overrides));
}

Result<ModelProfile> Client::UpdateModelProfile(const Context& ctx, const std::string& profileID,
                                                const std::string& name,
                                                const std::map<std::string, std::string>& overrides) const {
  return call<ModelProfile>(transport(), ctx, "PUT", "/api/model-profiles/" + PathEscape(profileID),
                            profileBody(name, overrides));
}

Status Client::DeleteModelProfile(const Context& ctx, const std::string& profileID) const {
  return transport().Do(ctx, "DELETE", "/api/model-profiles/" + PathEscape(profileID));
}

Result<std::vector<ModelRoleOption>> Client::ListProfileOptions(const Context& ctx) const {
  auto r = call<RolesReply>(transport(), ctx, "GET", "/api/config/profile-options");
  if (!r) return fail(r.error());
  return std::move(r->Roles);
}

Result<ActiveProfile> Client::GetUserActiveProfile(const Context& ctx) const {
  return call<ActiveProfile>(transport(), ctx, "GET", "/api/user/active-profile");
}

Status Client::SetUserActiveProfile(const Context& ctx, const std::string& profileID) const {
  return transport().Do(ctx, "PUT", "/api/user/active-profile", object({{"profile_id", profileID}}));
}

Result<UserProfile> Client::GetUserProfile(const Context& ctx) const {
  return call<UserProfile>(transport(), ctx, "GET", "/api/user/profile");
}

Result<UserProfile> Client::UpdateUserProfile(const Context& ctx, const std::string& displayName,
                                              const std::string& timezone) const {
  return call<UserProfile>(transport(), ctx, "PUT", "/api/user/profile",
                           object({{"display_name", displayName}, {"timezone", timezone}}));
}

Result<types::AttachmentUploaded> Client::UploadAttachment(const Context& ctx, const std::string& path) const {
  auto file = brainclient::OpenRegularFile(path);
  if (!file) return fail(wrapf(file.error(), "open file: %w", file.error()));

  // The part's header, the file as it is read, then the closing boundary: a file of
  // any size is sent without being held in memory.
  brainclient::MultipartWriter mw;
  mw.WriteFile("file", path::base(path), "");
  std::string head = std::move(mw.body());
  mw.body().clear();
  mw.Close();
  std::string tail = "\r\n" + mw.body();

  struct Source {
    brainclient::RegularFile file;
    std::string path, head, tail;
    std::size_t headAt = 0, tailAt = 0;
    std::uint64_t fileLeft = 0;
    std::optional<Error> readErr;  // the file's own failure, reported as the copy's
  };
  auto src = std::make_shared<Source>(Source{std::move(*file), path, std::move(head), std::move(tail)});
  src->fileLeft = src->file.size();

  auto piece = [](const std::string& text, std::size_t& at, char* buf, std::size_t max) {
    std::size_t n = std::min(max, text.size() - at);
    std::memcpy(buf, text.data() + at, n);
    at += n;
    return n;
  };
  httpclient::BodyReader body;
  body.Size = src->head.size() + src->file.size() + src->tail.size();
  body.Read = [src, piece](char* buf, std::size_t max) -> Result<std::size_t> {
    if (src->headAt < src->head.size()) return piece(src->head, src->headAt, buf, max);
    if (src->fileLeft > 0) {
      auto got = src->file.read(buf, std::min<std::uint64_t>(max, src->fileLeft), src->path);
      if (!got) {
        src->readErr = got.error();
        return fail(got.error());
      }
      if (*got == 0) {
        src->readErr = Error("read " + src->path + ": the file shrank while it was sent");
        return fail(*src->readErr);
      }
      src->fileLeft -= *got;
      return *got;
    }
    return piece(src->tail, src->tailAt, buf, max);
  };

  httpclient::Request req;
  req.Ctx = ctx;
  req.Method = "POST";
  req.URL = BaseURL + "/api/attachments";
  req.Header.set("Content-Type", mw.FormDataContentType());
  req.Stream = std::move(body);

  types::AttachmentUploaded out;
  if (auto st = transport().DoRequest(std::move(req), Into(out)); !st) {
    if (src->readErr) return fail(wrapf(*src->readErr, "copy file: %w", *src->readErr));
    return fail(wrapf(st.error(), "upload attachment: %w", st.error()));
  }
  return out;
}

Result<AttachmentBlob> Client::GetAttachment(const Context& ctx, const std::string& attachmentID) const {
  httpclient::Request req;
  req.Ctx = ctx;
  req.Method = "GET";
  req.URL = BaseURL + "/api/attachments/" + PathEscape(attachmentID);
  auto resp = transport().Send(std::move(req));
  if (!resp) return fail(wrapf(resp.error(), "get attachment: %w", resp.error()));
  if (resp->BodyErr) return fail(wrapf(*resp->BodyErr, "read attachment: %w", *resp->BodyErr));

  std::string encoded = base64Encode(resp->Body);
  resp->Body.clear();
  if (resp->Status < 200 || resp->Status > 299) {
    std::string text = strfmt("get attachment: HTTP %d: %s", resp->Status, encoded);
    return fail(Error::WithPayload(std::move(text), brainclient::HTTPError{.Status = resp->Status, .Body = encoded}));
  }
  return AttachmentBlob{.Data = std::move(encoded),
                        .MimeType = resp->Header.get("Content-Type"),
                        .Filename = filenameFromDisposition(resp->Header.get("Content-Disposition"))};
}

Result<brainclient::SpeechConfigResponse> Client::SpeechConfig(const Context& ctx) const {
  return transport().SpeechConfig(ctx);
}

Result<brainclient::SpeechTranscript> Client::Transcribe(const Context& ctx, std::string_view audio,
                                                         std::string_view filename, std::string_view language) const {
  return transport().Transcribe(ctx, audio, filename, language);
}

Result<brainclient::SpeechSpeakJob> Client::Speak(const Context& ctx, std::string_view text, std::string_view voice,
                                                  std::string_view format) const {
  return transport().Speak(ctx, text, voice, format);
}

Status Client::SpeakOrdered(const Context& ctx, std::string_view text, std::string_view voice,
                            std::string_view format, std::chrono::milliseconds poll,
                            const brainclient::SpeakPartFunc& fn) const {
  return transport().SpeakOrdered(ctx, text, voice, format, poll, fn);
}

namespace {

// The name a service gives a download is a name, never a place: directories in it
// ("../../.bashrc", "C:\\x\\y") are dropped, and "." or ".." leave no name at all.
std::string baseName(std::string_view name) {
  if (auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (name == "." || name == "..") return "";
  return std::string(name);
}

}  // namespace

std::string filenameFromDisposition(std::string_view header) {
  constexpr std::string_view quoted = "filename=\"";
  if (auto at = header.find(quoted); at != std::string_view::npos) {
    auto rest = header.substr(at + quoted.size());
    if (auto end = rest.find('"'); end != std::string_view::npos) return baseName(rest.substr(0, end));
  }
  constexpr std::string_view bare = "filename=";
  if (auto at = header.find(bare); at != std::string_view::npos) return baseName(header.substr(at + bare.size()));
  return "";
}

std::string base64Encode(std::string_view data) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
  for (; i + 3 <= data.size(); i += 3) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (auto left = data.size() - i; left > 0) {
    unsigned v = byte(i) << 16;
    if (left == 2) v |= byte(i + 1) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += left == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace velk::brainapi
