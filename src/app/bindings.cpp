#include "app/app.hpp"

namespace velk::app {

namespace {

using shell::ArgType;
constexpr ArgType T = ArgType::Text, B = ArgType::Bool, L = ArgType::List, O = ArgType::Object;

// Operations whose bodies arrive with their families. Each answers its readiness
// check first, as the finished operation will.
struct Pending {
  const char* name;
  std::vector<ArgType> args;
  bool hasResult;
  bool needsSession;
};

const Pending kPending[] = {
    {"GetConversations", {}, true, true},
    {"GetModelProfiles", {}, true, true},
    {"SetConversationMode", {T, T}, false, true},
    {"SetConversationProfile", {T, T}, false, true},
    {"CreateConversation", {T}, true, true},
    {"CreateACPConversation", {T}, true, true},
    {"GetACPBridges", {}, true, true},
    {"GetLocalWorkers", {}, true, true},
    {"AttachConversation", {T, T}, false, true},
    {"GetConversationWorkerStatus", {T}, true, true},
    {"ListConversationFiles", {T, T}, true, true},
    {"OpenConversation", {T}, true, true},
    {"UnsubscribeConversation", {T}, false, false},
    {"SendTurn", {T, T, B}, false, true},
    {"SendTurnWithAttachments", {T, T, L, B}, false, true},
    {"SendClarificationAnswer", {T, T, T}, false, true},
    {"SendCancelTurn", {T}, false, true},
    {"UploadAttachment", {T}, true, true},
    {"PickAttachmentPath", {}, true, true},
    {"SniffAttachment", {T}, true, false},
    {"DownloadAttachment", {T}, true, true},
    {"GetSpeechConfig", {}, true, true},
    {"StartDictation", {}, false, true},
    {"StopDictation", {}, true, true},
    {"CancelDictation", {}, false, false},
    {"SpeakText", {T, T}, false, true},
    {"CancelSpeech", {}, false, false},
    {"GetUserProfile", {}, true, true},
    {"UpdateUserProfile", {T, T}, false, true},
    {"ListMemories", {}, true, true},
    {"CreateMemory", {T, T}, true, true},
    {"UpdateMemory", {T, T}, false, true},
    {"DeleteMemory", {T}, false, true},
    {"ListUserPolicy", {}, true, true},
    {"SetUserPolicyAutoApprove", {T, B}, false, true},
    {"DeleteUserPolicy", {T}, false, true},
    {"ListModelProfileDetails", {}, true, true},
    {"SaveModelProfile", {T, T, O}, false, true},
    {"DeleteModelProfile", {T}, false, true},
    {"ListProfileOptions", {}, true, true},
    {"GetUserActiveProfile", {}, true, true},
    {"SetUserActiveProfile", {T}, false, true},
};

}  // namespace

void App::bind(shell::Bridge& bridge) {
  bridge.bind("GetSession", this, &App::GetSession);
  bridge.bind("AppInfo", this, &App::AppInfo);
  bridge.bind("LogFrontendError", this, &App::LogFrontendError);
  for (const Pending& p : kPending) {
    bridge.add({p.name, p.args, p.hasResult, [this, needs = p.needsSession](const nlohmann::ordered_json&) -> Result<nlohmann::ordered_json> {
                  if (auto reason = notReady(); needs && !reason.empty()) return fail(reason);
                  return fail("not available in this build");
                }});
  }
}

}  // namespace velk::app
