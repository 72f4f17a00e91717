#pragma once
// Conversation subjects: velk.conv.{user id}.{conversation id}.{kind}[.{channel}].

#include <string>
#include <string_view>

namespace velk::natsbus {

std::string SubjectInput(std::string_view userID, std::string_view convID);
std::string SubjectAttention(std::string_view userID, std::string_view convID);
std::string SubjectActivity(std::string_view userID, std::string_view convID, std::string_view channelID);
std::string SubjectSubagent(std::string_view userID, std::string_view convID, std::string_view channelID);
std::string SubjectActivityBroadcast(std::string_view userID, std::string_view convID);
std::string SubjectSubagentBroadcast(std::string_view userID, std::string_view convID);

struct ConversationSubject {
  std::string userID;
  std::string convID;
  bool ok = false;
};

/// The user and conversation ids of a conversation subject; ok only for at least
/// five tokens starting "velk", "conv" with non-empty third and fourth tokens.
ConversationSubject ParseConversationSubject(std::string_view subject);

}  // namespace velk::natsbus
