/*
 * Registers the operations the page may call on the shell bridge. Each `bind` pairs the name the
 * page uses with the `App` member function that serves it, invoked on this `App`. In every line
 * shown the name string matches the method's own name, so renaming a method here changes what the
 * page must call.
 */
#include "app/app.hpp"

namespace velk::app {

// The order is the page's list of operations (frontend/src/lib/bridge.ts).
void App::bind(shell::Bridge& bridge) {
  // Every handler is bound to the raw `this` pointer, so bridge calls reach this `App` object for
  // as long as the bridge keeps them.
  bridge.bind("GetSession", this, &App::GetSession);
  bridge.bind("AppInfo", this, &App::AppInfo);
  bridge.bind("LogFrontendError", this, &App::LogFrontendError);
  bridge.bind("GetConversations", this, &App::GetConversations);
  bridge.bind("GetModelProfiles", this, &App::GetModelProfiles);
  bridge.bind("SetConversationMode", this, &App::SetConversationMode);
  bridge.bind("SetConversationProfile", this, &App::SetConversationProfile);
  // `CreateConversation` takes a mode, while `CreateACPConversation` takes a bridge id of the kind
  // `GetACPBridges` lists and refuses an empty one. Both subscribe to the new conversation.
  bridge.bind("CreateConversation", this, &App::CreateConversation);
  bridge.bind("CreateACPConversation", this, &App::CreateACPConversation);
  bridge.bind("GetACPBridges", this, &App::GetACPBridges);
  bridge.bind("GetLocalWorkers", this, &App::GetLocalWorkers);
  // The worker id passed here is one of those listed by `GetLocalWorkers`; the service call's
  // status comes back to the page unchanged.
  bridge.bind("AttachConversation", this, &App::AttachConversation);
  bridge.bind("GetConversationWorkerStatus", this, &App::GetConversationWorkerStatus);
  bridge.bind("ListConversationFiles", this, &App::ListConversationFiles);
  // `OpenConversation` adds the conversation to the open set and subscribes it on the relay;
  // `UnsubscribeConversation` removes it again and always reports success.
  bridge.bind("OpenConversation", this, &App::OpenConversation);
  bridge.bind("UnsubscribeConversation", this, &App::UnsubscribeConversation);
  bridge.bind("GetStoredConversations", this, &App::GetStoredConversations);
  bridge.bind("OpenStoredConversation", this, &App::OpenStoredConversation);
  bridge.bind("SetLocalMemory", this, &App::SetLocalMemory);
  bridge.bind("ForgetLocalCopies", this, &App::ForgetLocalCopies);
  bridge.bind("GetTokenUsage", this, &App::GetTokenUsage);
  bridge.bind("SearchConversations", this, &App::SearchConversations);
  bridge.bind("GetSearchCoverage", this, &App::GetSearchCoverage);
  bridge.bind("IndexConversation", this, &App::IndexConversation);
  bridge.bind("SendTurn", this, &App::SendTurn);
  bridge.bind("SendTurnWithAttachments", this, &App::SendTurnWithAttachments);
  bridge.bind("SendClarificationAnswer", this, &App::SendClarificationAnswer);
  bridge.bind("SendCancelTurn", this, &App::SendCancelTurn);
  // `UploadAttachment` and `SniffAttachment` only accept paths that passed through
  // `PickAttachmentPath` or were given to the window. `DownloadAttachment` takes an attachment id
  // and reads no local file.
  bridge.bind("UploadAttachment", this, &App::UploadAttachment);
  bridge.bind("PickAttachmentPath", this, &App::PickAttachmentPath);
  bridge.bind("SniffAttachment", this, &App::SniffAttachment);
  bridge.bind("DownloadAttachment", this, &App::DownloadAttachment);
  bridge.bind("UploadAttachmentWithProgress", this, &App::UploadAttachmentWithProgress);
  bridge.bind("DownloadAttachmentWithProgress", this, &App::DownloadAttachmentWithProgress);
  bridge.bind("UploadPastedFile", this, &App::UploadPastedFile);
  bridge.bind("CancelTransfer", this, &App::CancelTransfer);
  bridge.bind("ExportConversation", this, &App::ExportConversation);
  bridge.bind("GetSpeechConfig", this, &App::GetSpeechConfig);
  bridge.bind("StartDictation", this, &App::StartDictation);
  bridge.bind("StopDictation", this, &App::StopDictation);
  bridge.bind("CancelDictation", this, &App::CancelDictation);
  bridge.bind("SpeakText", this, &App::SpeakText);
  bridge.bind("CancelSpeech", this, &App::CancelSpeech);
  bridge.bind("StartTalk", this, &App::StartTalk);
  bridge.bind("StopTalk", this, &App::StopTalk);
  bridge.bind("TranscribeUtterance", this, &App::TranscribeUtterance);
  bridge.bind("GetUserProfile", this, &App::GetUserProfile);
  bridge.bind("UpdateUserProfile", this, &App::UpdateUserProfile);
  bridge.bind("ListMemories", this, &App::ListMemories);
  bridge.bind("CreateMemory", this, &App::CreateMemory);
  bridge.bind("UpdateMemory", this, &App::UpdateMemory);
  bridge.bind("DeleteMemory", this, &App::DeleteMemory);
  bridge.bind("ListUserPolicy", this, &App::ListUserPolicy);
  bridge.bind("SetUserPolicyAutoApprove", this, &App::SetUserPolicyAutoApprove);
  bridge.bind("DeleteUserPolicy", this, &App::DeleteUserPolicy);
  bridge.bind("ListModelProfileDetails", this, &App::ListModelProfileDetails);
  bridge.bind("SaveModelProfile", this, &App::SaveModelProfile);
  bridge.bind("DeleteModelProfile", this, &App::DeleteModelProfile);
  bridge.bind("ListProfileOptions", this, &App::ListProfileOptions);
  bridge.bind("GetUserActiveProfile", this, &App::GetUserActiveProfile);
  bridge.bind("SetUserActiveProfile", this, &App::SetUserActiveProfile);
  bridge.bind("ShowNotification", this, &App::ShowNotification);
  bridge.bind("WithdrawNotification", this, &App::WithdrawNotification);
  bridge.bind("SendInputAgain", this, &App::SendInputAgain);
  bridge.bind("LoadPageState", this, &App::LoadPageState);
  bridge.bind("SavePageState", this, &App::SavePageState);
  bridge.bind("GetConnection", this, &App::GetConnection);
  bridge.bind("SetWindowAttention", this, &App::SetWindowAttention);
  bridge.bind("GetAppearance", this, &App::GetAppearance);
  bridge.bind("SetWindowAppearance", this, &App::SetWindowAppearance);
}

}  // namespace velk::app
