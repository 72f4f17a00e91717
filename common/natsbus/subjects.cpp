/*
 * Builds conversation subjects of the form velk.conv.<user>.<conv>.<kind>[.<channel>] and reads
 * the user and conversation ids back out of one. The broadcast builders are the channel forms with
 * the channel "broadcast".
 */
#include "natsbus/subjects.hpp"

#include <vector>

#include "base/format.hpp"

namespace velk::natsbus {

std::string SubjectInput(std::string_view userID, std::string_view convID) {
  return strfmt("velk.conv.%s.%s.input", userID, convID);
}

std::string SubjectAttention(std::string_view userID, std::string_view convID) {
  return strfmt("velk.conv.%s.%s.attention", userID, convID);
}

std::string SubjectActivity(std::string_view userID, std::string_view convID, std::string_view channelID) {
  return strfmt("velk.conv.%s.%s.activity.%s", userID, convID, channelID);
}

std::string SubjectSubagent(std::string_view userID, std::string_view convID, std::string_view channelID) {
  return strfmt("velk.conv.%s.%s.subagent.%s", userID, convID, channelID);
}

std::string SubjectActivityBroadcast(std::string_view userID, std::string_view convID) {
  return SubjectActivity(userID, convID, "broadcast");
}

std::string SubjectSubagentBroadcast(std::string_view userID, std::string_view convID) {
  return SubjectSubagent(userID, convID, "broadcast");
}

ConversationSubject ParseConversationSubject(std::string_view subject) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  // Splits on every dot and keeps empty tokens, so "velk.conv.u1.c9.input" yields five tokens and
  // "a..b" yields three.
  for (;;) {
    auto dot = subject.find('.', start);
    tokens.push_back(subject.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Anything else gives the default result with ok false; for example, "velk.conv.u1..input" fails
  // because its fourth token is empty.
  if (tokens.size() < 5 || tokens[0] != "velk" || tokens[1] != "conv" || tokens[2].empty() || tokens[3].empty()) {
    return {};
  }
  // The kind and any channel tokens are not checked.
  return {std::string(tokens[2]), std::string(tokens[3]), true};
}

}  // namespace velk::natsbus
