#pragma once
// Following the session file while the window runs: the sibling tool signs the user in
// again (or another user in) by replacing it, and the window picks that up by itself.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "usersession/config.hpp"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace velk::config {

/// How long the file must stay quiet before it is read: a writer that is not atomic
/// leaves it half-written between its writes.
inline constexpr std::chrono::milliseconds kSessionFileSettle{150};
/// A file that does not parse after it settled is read again this often, up to
/// kSessionFileRereads times (a later change starts again).
inline constexpr std::chrono::milliseconds kSessionFileReread{250};
inline constexpr int kSessionFileRereads = 40;

/// Watches the session file's directory (GIO's file monitor, on a thread and main
/// context of its own, so it needs no window). Each time the file has changed, settled
/// and parses with an access token, `changed` runs on the watch's thread with the
/// record; writes of this process's own refreshes count too. A file that is removed or
/// holds no access token is not reported.
class SessionFileWatch {
 public:
  using Changed = std::function<void(const usersession::Config&)>;

  SessionFileWatch(std::string path, Changed changed);
  /// Stops the watch and joins its thread; never from within `changed`.
  ~SessionFileWatch();
  SessionFileWatch(const SessionFileWatch&) = delete;
  SessionFileWatch& operator=(const SessionFileWatch&) = delete;

  /// False when the directory could not be watched (logged once); nothing is reported then.
  bool watching() const { return watching_; }

 private:
  struct State;
  const std::unique_ptr<State> state_;  // lives on the watch's thread once it runs
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool watching_ = false;
  std::thread thread_;
};

}  // namespace velk::config
