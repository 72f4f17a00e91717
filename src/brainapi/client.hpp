#pragma once
// The typed client of the brain service: one operation per REST endpoint, attachment
// upload and download, and the speech operations, each over a transport carrying the
// client's bearer token.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "brainclient/brainclient.hpp"
#include "httpclient/httpclient.hpp"
#include "brainclient/speech.hpp"
#include "oauth2/token.hpp"
#include "types/codec.hpp"
#include "types/types.hpp"

namespace velk::brainapi {

/// A named set of model choices per role.
struct ModelProfile {
  std::string ID;
  std::string Name;
  std::optional<std::map<std::string, std::string>> Overrides;  // role -> model; null when absent
  Time CreatedAt;
  Time UpdatedAt;
};
VELK_TYPES_JSON(ModelProfile);

/// One memory the service keeps for the user.
struct MemoryItem {
  std::string ID;
  std::string Type;
  std::string Content;
  std::string Title;
  Time CreatedAt;
  Time UpdatedAt;
};
VELK_TYPES_JSON(MemoryItem);

/// One stored tool approval rule of the user.
struct UserToolPolicyEntry {
  std::string ID;
  std::string RepoURL;
  std::string ToolName;
  std::string MatchType;
  std::string MatchPattern;
  bool AutoApprove = false;
  Time CreatedAt;
};
VELK_TYPES_JSON(UserToolPolicyEntry);

struct ActiveProfile {
  std::string ProfileID;
  std::string Name;
};
VELK_TYPES_JSON(ActiveProfile);

struct UserProfile {
  std::string DisplayName;  // omitted when empty
  std::string Timezone;     // omitted when empty; an IANA zone name
};
VELK_TYPES_JSON(UserProfile);

/// The choices for one model role.
struct ModelRoleOption {
  std::string Role;
  std::string DefaultModel;
  std::optional<std::vector<std::string>> Options;  // absent or null: none; [] stays an empty list
};
VELK_TYPES_JSON(ModelRoleOption);

/// A downloaded attachment (in memory only).
struct AttachmentBlob {
  std::string Data;      // the bytes in standard base64 with padding
  std::string MimeType;  // the reply's Content-Type as sent; "" when absent
  std::string Filename;  // from Content-Disposition; "" when none is found
};

/// Whole-exchange limit of each operation.
inline constexpr std::chrono::seconds OperationTimeout{60};

/// The brain service client. Not changed after construction; safe to use from several
/// threads at once. All operations share one HTTP client, so connections are kept
/// alive across operations.
class Client {
 public:
  /// `baseURL` without a trailing "/". `http` absent: a client of the client's own
  /// with OperationTimeout per exchange.
  Client(std::string baseURL, std::shared_ptr<oauth2::TokenSource> tokens,
         std::shared_ptr<httpclient::HTTPClient> http = nullptr);

  const std::string BaseURL;
  const std::shared_ptr<oauth2::TokenSource> Tokens;
  const std::shared_ptr<httpclient::HTTPClient> HTTP;

  // Conversations.
  Result<std::string> MintActivityChannel(const Context& ctx) const;
  Result<types::ConversationList> ListConversations(const Context& ctx) const;
  /// An empty mode posts the JSON literal null.
  Result<types::ConversationCreated> CreateConversation(const Context& ctx, const std::string& mode) const;
  Result<types::ConversationCreated> CreateACPConversation(const Context& ctx, const std::string& bridgeID) const;
  Result<types::ConversationSnapshot> GetHistory(const Context& ctx, const std::string& conversationID) const;
  Result<types::ConversationStatus> GetConversationStatus(const Context& ctx, const std::string& conversationID) const;
  Status SetConversationMode(const Context& ctx, const std::string& conversationID, const std::string& mode) const;
  Status SetConversationProfile(const Context& ctx, const std::string& conversationID,
                                const std::string& profileID) const;
  Status AttachConversation(const Context& ctx, const std::string& conversationID, const std::string& workerID) const;
  /// The service's listing of the conversation's workspace, passed on unchanged.
  Result<std::string> ListConversationFiles(const Context& ctx, const std::string& conversationID,
                                            const std::string& path) const;

  // Workers and bridges.
  Result<types::LocalWorkerList> ListLocalWorkers(const Context& ctx) const;
  Result<types::ACPBridgeList> ListACPBridges(const Context& ctx) const;

  // Memories.
  Result<std::vector<MemoryItem>> ListMemories(const Context& ctx) const;
  /// The new memory's id.
  Result<std::string> CreateMemory(const Context& ctx, const std::string& type, const std::string& content) const;
  Status UpdateMemory(const Context& ctx, const std::string& memoryID, const std::string& content) const;
  Status DeleteMemory(const Context& ctx, const std::string& memoryID) const;

  // Tool policy.
  Result<std::vector<UserToolPolicyEntry>> ListUserPolicy(const Context& ctx) const;
  Result<UserToolPolicyEntry> SetUserPolicyAutoApprove(const Context& ctx, const std::string& policyID,
                                                       bool enabled) const;
  Status DeleteUserPolicy(const Context& ctx, const std::string& policyID) const;

  // Model profiles. Empty overrides are sent as null.
  Result<std::vector<ModelProfile>> ListModelProfiles(const Context& ctx) const;
  Result<ModelProfile> CreateModelProfile(const Context& ctx, const std::string& name,
                                          const std::map<std::string, std::string>& overrides) const;
  Result<ModelProfile> UpdateModelProfile(const Context& ctx, const std::string& profileID, const std::string& name,
                                          const std::map<std::string, std::string>& overrides) const;
  Status DeleteModelProfile(const Context& ctx, const std::string& profileID) const;
  Result<std::vector<ModelRoleOption>> ListProfileOptions(const Context& ctx) const;
  Result<ActiveProfile> GetUserActiveProfile(const Context& ctx) const;
  Status SetUserActiveProfile(const Context& ctx, const std::string& profileID) const;

  // The user's profile.
  Result<UserProfile> GetUserProfile(const Context& ctx) const;
  Result<UserProfile> UpdateUserProfile(const Context& ctx, const std::string& displayName,
                                        const std::string& timezone) const;

  // Attachments.
  /// Uploads the file as the multipart part "file" named after its base name.
  Result<types::AttachmentUploaded> UploadAttachment(const Context& ctx, const std::string& path) const;
  Result<AttachmentBlob> GetAttachment(const Context& ctx, const std::string& attachmentID) const;

  // Speech, over the same per-operation transport.
  Result<brainclient::SpeechConfigResponse> SpeechConfig(const Context& ctx) const;
  Result<brainclient::SpeechTranscript> Transcribe(const Context& ctx, std::string_view audio,
                                                   std::string_view filename, std::string_view language) const;
  Result<brainclient::SpeechSpeakJob> Speak(const Context& ctx, std::string_view text, std::string_view voice,
                                            std::string_view format) const;
  Status SpeakOrdered(const Context& ctx, std::string_view text, std::string_view voice, std::string_view format,
                      std::chrono::milliseconds poll, const brainclient::SpeakPartFunc& fn) const;

  /// The transport of one operation: the base URL, the bearer authorizer over Tokens
  /// and the shared HTTP client.
  brainclient::Transport transport() const;

 private:
  std::shared_ptr<brainclient::Authorizer> auth_;
};

/// The file name in a Content-Disposition value: the text between filename=" and the
/// next quote, else everything after the first filename=, else ""; cut to its base
/// name ("" for "." and "..").
std::string filenameFromDisposition(std::string_view header);

/// Standard base64 (RFC 4648, section 4) with padding.
std::string base64Encode(std::string_view data);

}  // namespace velk::brainapi
