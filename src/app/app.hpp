#pragma once
// The application object: the one object bound to the page. It owns the session, the
// conversation event relay, the microphone and the player; the start-up fills it
// while the page may already be calling.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/attachments.hpp"
#include "app/connection.hpp"
#include "app/conversations.hpp"
#include "app/page_state.hpp"
#include "app/published.hpp"
#include "app/records.hpp"
#include "app/settings.hpp"
#include "app/unconfirmed.hpp"
#include "app/transfers.hpp"
#include "app/voice.hpp"
#include "audio/capture.hpp"
#include "audio/far_end.hpp"
#include "audio/listen.hpp"
#include "audio/play.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "shell/bridge.hpp"
#include "shell/host.hpp"
#include "types/conversation_events.hpp"

namespace velk::config {
struct Session;
class SessionFileWatch;
}
namespace velk::usersession {
struct Config;
}
namespace velk::relay {
class Manager;
struct Payload;
}
namespace velk::memory {
class Memory;
}
namespace velk::brainapi {
class Client;
struct TransferOptions;
}
namespace velk::shell {
class WindowState;
}

namespace velk::app {

inline constexpr const char* kNotSignedIn = "not signed in — run: velk login";

class App {
 public:
  explicit App(std::string configDir);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  /// Registers every bound operation on `bridge`, in the page's order.
  void bind(shell::Bridge& bridge);

  /// How long one read-aloud may go on starting parts (kSpeakTimeout; tests shorten it).
  /// Set before the first SpeakText.
  std::chrono::milliseconds speakTimeout = kSpeakTimeout;
  /// Where the local memory's folder goes: $XDG_DATA_HOME (else ~/.local/share) when
  /// empty. Set before the start-up.
  std::string dataHome;

  // Lifecycle callbacks of the window shell (lifecycle.cpp).
  void startup(std::shared_ptr<shell::Host> host);
  void shutdown(std::shared_ptr<shell::Host> host);

  // The application as a whole (app.cpp).
  Result<SessionStatus> GetSession();
  /// Which links are down now; every change also arrives as "velk:connection".
  Result<ConnectionStatus> GetConnection();
  Result<std::string> AppInfo();
  Status LogFrontendError(const std::string& source, const std::string& message);

  /// Where the page's state is kept; set before the window runs (may stay null).
  void useWindowState(shell::WindowState* state);

  // The page's saved state (page_state.cpp): panes, drafts and preferences, kept on
  // this computer with the window's size and place.
  Result<PageState> LoadPageState();
  Status SavePageState(const PageState& state);

  // Desktop notifications (app.cpp): the page says what waits for the user, the shell
  // decides whether the desktop shows it. `actions` alternates a button's id and its
  // label; the window's title and urgency say how many conversations wait.
  Result<bool> ShowNotification(const std::string& key, const std::string& group, const std::string& title,
                                const std::string& body, const std::vector<std::string>& actions);
  Status WithdrawNotification(const std::string& key);
  Status SetWindowAttention(const std::string& title, bool urgent);

  // Light or dark (app.cpp): what the desktop prefers, and the page's choice handed to
  // the window's own decorations and dialogs ("light" or "dark").
  Result<shell::SystemAppearance> GetAppearance();
  Status SetWindowAppearance(const std::string& scheme);

  // Conversations (conversations.cpp).
  Result<std::vector<Conversation>> GetConversations();
  Result<std::vector<ModelProfile>> GetModelProfiles();
  Status SetConversationMode(const std::string& convID, const std::string& mode);
  Status SetConversationProfile(const std::string& convID, const std::string& profileID);
  Result<Conversation> CreateConversation(const std::string& mode);
  Result<Conversation> CreateACPConversation(const std::string& bridgeID);
  Result<std::vector<ACPBridge>> GetACPBridges();
  Result<std::vector<LocalWorker>> GetLocalWorkers();
  Status AttachConversation(const std::string& convID, const std::string& workerID);
  Result<ConversationWorkerStatus> GetConversationWorkerStatus(const std::string& convID);
  Result<std::string> ListConversationFiles(const std::string& convID, const std::string& path);
  Result<ChatHistory> OpenConversation(const std::string& convID);
  Status UnsubscribeConversation(const std::string& convID);

  // The local memory (stored.cpp): what this window saw, read at once and without the
  // service; empty when the memory is off.
  Result<StoredList> GetStoredConversations();
  Result<StoredConversation> OpenStoredConversation(const std::string& convID);
  /// The Preferences' choices: keep local copies or not, and for how long ("30d", "1y"
  /// or "forever").
  Status SetLocalMemory(bool keep, const std::string& keepFor);
  /// Deletes the memory's file at once; a new, empty one follows while copies are kept.
  Status ForgetLocalCopies();
  /// Tokens in and out by day and model over the last 30 days, as this window saw them.
  Result<std::vector<TokenUsage>> GetTokenUsage();
  /// The newest matches of the user's search text across everything the memory holds
  /// (search.cpp); none while the memory is off.
  Result<SearchResults> SearchConversations(const std::string& text);
  /// What the search's background crawl has left to fetch.
  Result<SearchCoverage> GetSearchCoverage();
  /// Fetches a conversation's history into the memory, without opening it (the crawl).
  Status IndexConversation(const std::string& convID);

  // Turn input (turns.cpp).
  Status SendTurn(const std::string& convID, const std::string& text, bool voice);
  Status SendTurnWithAttachments(const std::string& convID, const std::string& text, const std::vector<types::AttachmentRef>& refs,
                                 bool voice);
  Status SendClarificationAnswer(const std::string& convID, const std::string& clarificationID,
                                 const std::string& answer);
  Status SendCancelTurn(const std::string& convID);
  /// Publishes again an input whose earlier publication was not confirmed (the page
  /// has its id from that failure's detail), under the same input id.
  Status SendInputAgain(const std::string& inputID);

  // Attachments (attachments.cpp).
  Result<types::AttachmentRef> UploadAttachment(const std::string& filePath);
  Result<std::string> PickAttachmentPath();
  Result<AttachmentSniff> SniffAttachment(const std::string& filePath);
  Result<AttachmentDownload> DownloadAttachment(const std::string& id);

  // Transfers the page follows and can cancel (transfers.cpp): progress arrives as
  // "velk:transfer" events carrying the page's transfer id.
  Result<types::AttachmentRef> UploadAttachmentWithProgress(const std::string& filePath, const std::string& transferID);
  Result<AttachmentDownload> DownloadAttachmentWithProgress(const std::string& id, const std::string& transferID);
  Result<types::AttachmentRef> UploadPastedFile(const std::string& token, const std::string& transferID);
  Status CancelTransfer(const std::string& transferID);

  // Export (export.cpp): the page's Markdown of a conversation, written whole to the
  // place the user picks in a save dialog proposing `name`; the path, or "" when the
  // user cancelled.
  Result<std::string> ExportConversation(const std::string& name, const std::string& markdown);

  // Voice (voice.cpp).
  Result<SpeechConfigStatus> GetSpeechConfig();
  Status StartDictation();
  Result<SpeechTranscriptResult> StopDictation();
  Status CancelDictation();
  Status SpeakText(const std::string& text, const std::string& voice);
  Status CancelSpeech();

  // Talk mode (talk.cpp): hands-free listening that reports what it hears as
  // "velk:talk" events, stops a read-aloud the user speaks over, and keeps the last
  // utterance for TranscribeUtterance.
  Status StartTalk(int pauseMs);
  Status StopTalk();
  Result<SpeechTranscriptResult> TranscribeUtterance();

  // Settings (settings.cpp).
  Result<SettingsUserProfile> GetUserProfile();
  Status UpdateUserProfile(const std::string& displayName, const std::string& timezone);
  Result<std::vector<SettingsMemory>> ListMemories();
  Result<std::string> CreateMemory(const std::string& mtype, const std::string& content);
  Status UpdateMemory(const std::string& id, const std::string& content);
  Status DeleteMemory(const std::string& id);
  Result<std::vector<SettingsPolicy>> ListUserPolicy();
  Status SetUserPolicyAutoApprove(const std::string& id, bool enabled);
  Status DeleteUserPolicy(const std::string& id);
  Result<std::vector<SettingsProfileDetail>> ListModelProfileDetails();
  Status SaveModelProfile(const std::string& id, const std::string& name,
                          const std::map<std::string, std::string>& overrides);
  Status DeleteModelProfile(const std::string& id);
  Result<std::vector<SettingsRoleOption>> ListProfileOptions();
  Result<SettingsActiveProfile> GetUserActiveProfile();
  Status SetUserActiveProfile(const std::string& profileID);

  /// Files dropped on the window or pasted into it (main thread): the local regular
  /// files among them count as chosen by the user, and the page hears of them and of
  /// what was refused ("velk:files").
  void filesGiven(const shell::FilesGiven& given);
  /// A picture pasted into the window (main thread): kept in memory under a token the
  /// page can upload ("velk:files" with `pasted`), named "pasted-image-<local time>.png".
  void pastedImage(std::string png);

  /// The page-event callback handed to the relay; drops events until the window exists.
  void emit(std::string_view name, const nlohmann::ordered_json& payload);
  /// Tells the page the sign-in state changed: "velk:session" with GetSession's record.
  void emitSession();
  /// A page event whose payload is JSON text the caller knows to be one object.
  void emitText(std::string_view name, std::string_view json);

 private:
  /// What an operation on the service needs, checked and taken in one step.
  struct Ready {
    Context ctx;                              // the call's base context
    std::shared_ptr<brainapi::Client> brain;  // the session's service client, never null
  };
  /// The base context and the service client once a session is loaded; kNotSignedIn before.
  Result<Ready> ready() const;
  /// The brain service's transcript of a WAV recording.
  Result<SpeechTranscriptResult> transcribe(const Ready& r, const std::string& wav);
  /// What the listener heard, as the page's "velk:talk" events (listener thread).
  void onHeard(audio::ListenEvent&& e);
  /// GetSession's record, without its log line.
  SessionStatus sessionStatus() const;
  /// The shell's context once the window exists, a background context before.
  Context baseCtx() const;

  /// Subscribes the relay to a conversation; "nats not connected" without a relay. The
  /// conversation is kept as open either way, for the relay made once the bus connects.
  Status subscribeConversation(const std::string& convID);
  /// Connects to the bus, trying again in the background while it cannot be reached,
  /// and makes the relay once connected, unless `s` is no longer the session by then
  /// (start-up thread, or the keeper's after a sign-in).
  void startRelay(const Context& ctx, const config::Session& s, const std::string& origin);

  // Sign-in while the window runs (signin.cpp).
  /// Assembles the session from the file under a context of its own (ended when the
  /// session is retired), publishes it with a new origin id and mints its activity
  /// channel; null (logged) when the file gives none. The relay is the caller's next step.
  std::shared_ptr<const config::Session> signIn(const Context& shellCtx);
  /// The current session's context (a background one before the first sign-in).
  Context sessionContext();
  /// Mints the activity channel when the session has none yet, and hands it to the
  /// relay; `startup` tells whether a failure is the start-up's to log.
  void mintChannel(const Context& ctx, const config::Session& s, bool startup);
  /// Takes the session down for another user's: its relay, open conversations and
  /// channel go, its waits end; the page hears "not signed in" until the next one.
  void retire();
  /// The keeper: runs the session file's changes and the brain service's returns, one
  /// at a time, until stopKeeper() or the shell's context ends.
  void keep(const Context& ctx);
  void sessionFileChanged(const Context& ctx, const usersession::Config& file);
  void stopKeeper();
  /// The relay an input goes out on: "nats not connected" without one, and the
  /// no-channel text when the input needs the activity channel and minting it failed.
  Result<std::shared_ptr<relay::Manager>> inputRelay(bool needsChannel) const;
  /// Publishes `env` on `relay` with the current access token as bearer, waiting at
  /// most kPublishTimeout for the bus. An unknown outcome keeps the input for
  /// SendInputAgain and gives the page its id as the error's detail.
  Status publishInput(const relay::Manager& relay, const std::string& convID, const types::InputEnvelope& env);
  /// Transfer options that report progress as "velk:transfer" events of `transferID`.
  brainapi::TransferOptions transferProgress(const std::string& transferID, bool upload);
  /// The memory's folder for this configuration directory and user; empty without one.
  std::string memoryDir(const std::string& userID) const;
  /// Opens the memory of this configuration directory and user unless copies are not kept.
  void openMemory(const std::string& userID);
  /// Closes the memory (its queue written, its thread joined); call under memoryMu_.
  void closeMemory();
  /// What the memory keeps as it goes by: the list, a history, a relayed event.
  void keepList(const std::vector<Conversation>& rows);
  void keepHistory(const std::string& convID, const ChatHistory& h);
  void keepEvent(std::string_view name, const relay::Payload& p);
  /// Refuses a path the page may not read: one the user did not pick in this run's
  /// file dialog, or one inside the session directory.
  Status mayRead(const std::string& filePath) const;

  const std::string configDir_;
  shell::WindowState* windowState_ = nullptr;  // set before the window runs, then read-only; guards itself
  // Set by the start-up while calls may already run; `relay_` is cleared by the shutdown.
  Published<std::shared_ptr<shell::Host>> host_;            // the window shell
  Published<std::shared_ptr<const config::Session>> session_;
  Published<std::shared_ptr<relay::Manager>> relay_;        // the event relay, once the bus is connected
  Published<std::string> originID_;
  Published<std::string> channel_;  // the session's activity channel, once minted

  // Sign-in while the window runs. The App keeps every session it assembled until it
  // ends: a discovery retry's callback reads the session, so its last reference must
  // never go on the retry's own thread (which could not join itself).
  std::mutex signInMu_;  // guards sessions_, sessionCtx_ and sessionCancel_, and orders relay_ against a retirement
  std::vector<std::shared_ptr<const config::Session>> sessions_;
  Context sessionCtx_;        // the current session's: its refreshes, retries and relay
  CancelFunc sessionCancel_;  // ends sessionCtx_

  std::mutex keepMu_;  // guards the three below
  std::condition_variable keepWake_;
  std::shared_ptr<const usersession::Config> fileChanged_;  // the file's latest record not yet looked at
  bool brainBack_ = false;                                  // the brain service answered again
  bool keeperStop_ = false;
  std::unique_ptr<config::SessionFileWatch> watch_;  // set by startup, reset by stopKeeper
  std::jthread keeper_;                              // started by startup, joined by stopKeeper

  Published<std::shared_ptr<memory::Memory>> memory_;      // the local memory; null while off
  std::mutex relayMu_;            // held while a relayed event is kept and handed to the page, so both see one order
  std::mutex memoryMu_;           // orders opening, closing and forgetting the memory; guards the two below
  bool keepCopies_ = true;        // the Preferences' switch, on until the page says otherwise
  std::int64_t keepSeconds_ = 0;  // how long things are kept; 0: forever
  Connection connection_{[this](const ConnectionStatus& st) {
    emit("velk:connection", st);
    if (!st.brain_down) {
      {
        std::lock_guard lock(keepMu_);
        brainBack_ = true;
      }
      keepWake_.notify_all();
    }
  }};

  mutable std::mutex openMu_;     // guards open_
  std::set<std::string> open_;    // conversations the page has open, subscribed or not

  UnconfirmedInputs unconfirmed_;

  mutable std::mutex pickedMu_;     // guards picked_
  std::set<std::string> picked_;    // paths the user chose in the file dialog this run

  Transfers transfers_;

  /// A pasted picture waiting for its upload.
  struct Pasted {
    std::string token, filename;
    std::shared_ptr<const std::string> bytes;
  };
  static constexpr std::size_t kPastedKept = 16;  // older pastes are forgotten
  std::mutex pastedMu_;            // guards pasted_, pastedSeq_
  std::deque<Pasted> pasted_;
  std::uint64_t pastedSeq_ = 0;

  audio::FarEnd farEnd_;  // what the player plays, for the listener's echo canceller
  audio::Capture capture_;
  audio::Player player_;
  audio::Listener talk_{&farEnd_};
  std::mutex utteranceMu_;  // guards utterance_
  std::string utterance_;   // the last utterance heard in talk mode (WAV), until transcribed
  std::mutex speechMu_;      // guards speakCancel_ and makes the capture's start, stop and cancel sequences atomic
  CancelFunc speakCancel_;   // cancels the read-aloud now running; may be empty
};

}  // namespace velk::app
