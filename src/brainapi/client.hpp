#pragma once
// The typed client of the brain service: one operation per REST endpoint, attachment
// upload and download, and the speech operations, each over a transport carrying the
// client's bearer token.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "brainapi/attachments.hpp"
#include "brainclient/brainclient.hpp"
#include "httpclient/httpclient.hpp"
#include "oauth2/token.hpp"
#include "speechclient/speechclient.hpp"
#include "types/types.hpp"

namespace velk::brainapi {

/// Whole-exchange limit of each operation.
inline constexpr std::chrono::seconds OperationTimeout{60};

/// How long an upload or download of a file may go without a byte moving; it has no
/// whole-exchange limit.
inline constexpr std::chrono::seconds TransferStall{60};

/// How an upload or download reports and ends.
struct TransferOptions {
  /// Called on the transfer's thread a few times a second while bytes move.
  std::function<void(const httpclient::Progress&)> OnProgress;
  std::chrono::milliseconds StallAfter = TransferStall;
};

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
  Result<std::vector<types::MemoryItem>> ListMemories(const Context& ctx) const;
  /// The new memory's id.
  Result<std::string> CreateMemory(const Context& ctx, const std::string& type, const std::string& content) const;
  Status UpdateMemory(const Context& ctx, const std::string& memoryID, const std::string& content) const;
  Status DeleteMemory(const Context& ctx, const std::string& memoryID) const;

  // Tool policy.
  Result<std::vector<types::UserToolPolicyEntry>> ListUserPolicy(const Context& ctx) const;
  Result<types::UserToolPolicyEntry> SetUserPolicyAutoApprove(const Context& ctx, const std::string& policyID,
                                                       bool enabled) const;
  Status DeleteUserPolicy(const Context& ctx, const std::string& policyID) const;

  // Model profiles. Empty overrides are sent as null.
  Result<std::vector<types::ModelProfile>> ListModelProfiles(const Context& ctx) const;
  Result<types::ModelProfile> CreateModelProfile(const Context& ctx, const std::string& name,
                                          const std::map<std::string, std::string>& overrides) const;
  Result<types::ModelProfile> UpdateModelProfile(const Context& ctx, const std::string& profileID, const std::string& name,
                                          const std::map<std::string, std::string>& overrides) const;
  Status DeleteModelProfile(const Context& ctx, const std::string& profileID) const;
  Result<std::vector<types::ModelRoleOption>> ListProfileOptions(const Context& ctx) const;
  Result<types::ActiveProfile> GetUserActiveProfile(const Context& ctx) const;
  Status SetUserActiveProfile(const Context& ctx, const std::string& profileID) const;

  // The user's profile.
  Result<types::UserProfile> GetUserProfile(const Context& ctx) const;
  Result<types::UserProfile> UpdateUserProfile(const Context& ctx, const std::string& displayName,
                                        const std::string& timezone) const;

  // Attachments.
  /// Uploads the file as the multipart part "file" named after its base name.
  Result<types::AttachmentUploaded> UploadAttachment(const Context& ctx, const std::string& path,
                                                     const TransferOptions& opts = {}) const;
  /// Uploads `bytes`, held by the caller, as the part "file" named `filename`.
  Result<types::AttachmentUploaded> UploadAttachmentBytes(const Context& ctx, const std::string& filename,
                                                          std::shared_ptr<const std::string> bytes,
                                                          const TransferOptions& opts = {}) const;
  Result<AttachmentBlob> GetAttachment(const Context& ctx, const std::string& attachmentID,
                                       const TransferOptions& opts = {}) const;

  // Speech, over the same per-operation transport.
  Result<types::SpeechConfigResponse> SpeechConfig(const Context& ctx) const;
  Result<types::SpeechTranscript> Transcribe(const Context& ctx, std::string_view audio,
                                                   std::string_view filename, std::string_view language) const;
  Result<types::SpeechSpeakJob> Speak(const Context& ctx, std::string_view text, std::string_view voice,
                                            std::string_view format) const;
  Status SpeakOrdered(const Context& ctx, std::string_view text, std::string_view voice, std::string_view format,
                      std::chrono::milliseconds poll, const speechclient::SpeakPartFunc& fn) const;

  /// The transport of one operation: the base URL, the bearer authorizer over Tokens
  /// and the shared HTTP client.
  brainclient::Transport transport() const;
  /// The speech client over this operation's transport.
  speechclient::Client speech() const;

 private:
  /// Posts the multipart body of one file, `size` bytes read by `content`, to the
  /// attachments endpoint.
  Result<types::AttachmentUploaded> uploadPart(const Context& ctx, const std::string& filename, std::uint64_t size,
                                               std::function<Result<std::size_t>(char*, std::size_t)> content,
                                               const TransferOptions& opts) const;

  std::shared_ptr<brainclient::Authorizer> auth_;
};

}  // namespace velk::brainapi
