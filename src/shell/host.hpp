#pragma once
// What the window shell gives the application once the window exists: the run's
// context, page events and the file dialog.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.hpp"
#include "base/error.hpp"

namespace velk::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;  // "*.*", "*.png", ...
};

/// Files the user gave the window outside the file dialog: dropped on it, or pasted
/// into it with the keyboard.
struct FilesGiven {
  std::string source;            // "drop" or "paste"
  double x = 0, y = 0;           // where a drop landed, in the page's pixels
  std::string uriList;           // a text/uri-list as the desktop handed it over
};

/// A button on a notification: `id` comes back with the click, `label` is shown.
struct NotificationAction {
  std::string id;
  std::string label;
};

struct Notification {
  std::string key;    // names what is notified; shown at most once a run
  std::string group;  // a newer notification of the same group replaces the one up; empty: the key
  std::string title;
  std::string body;
  /// Buttons besides the click on the body ("default"), offered only where the service
  /// advertises the "actions" capability.
  std::vector<NotificationAction> actions;
};

/// The desktop's light or dark preference as the window reads it.
struct SystemAppearance {
  std::string scheme = "dark";    // "light" or "dark"
  /// "portal" (the settings portal said so), "gtk" (no portal answer: the GTK theme in
  /// force decides) or "pending" (the portal has not answered yet; `scheme` is the GTK
  /// theme's meanwhile)
  std::string source = "pending";
  bool operator==(const SystemAppearance&) const = default;
};

inline void to_json(nlohmann::ordered_json& j, const SystemAppearance& a) {
  j = nlohmann::ordered_json{{"scheme", a.scheme}, {"source", a.source}};
}

class Host {
 public:
  virtual ~Host() = default;

  /// Ends when the window has closed.
  virtual const Context& context() const = 0;

  /// Queues the page event `name` with `payload`; any thread. Events reach the page
  /// in the order they were emitted.
  virtual void emit(std::string_view name, const nlohmann::ordered_json& payload) = 0;
  /// emit() for a payload already in JSON text form: `json` is one valid JSON value,
  /// passed to the page as it stands.
  virtual void emitText(std::string_view name, std::string_view json) {
    auto payload = nlohmann::ordered_json::parse(json.begin(), json.end());
    emit(name, payload);
  }

  /// Shows a modal open-file dialog and blocks the calling thread (never the main
  /// thread) until the user answers. The empty text means the user cancelled.
  virtual Result<std::string> openFileDialog(const std::string& title, const std::vector<FileFilter>& filters) = 0;

  /// Shows a modal save dialog proposing `name` in the folder last used, asking before
  /// an existing file is replaced; blocks like openFileDialog. The empty text means
  /// the user cancelled.
  virtual Result<std::string> saveFileDialog(const std::string& title, const std::string& name) {
    (void)title, (void)name;
    return fail("save dialog: not available");
  }

  /// Shows a desktop notification while the window is not the active one, once per
  /// key and run, in place of the one its group shows; a click emits
  /// "velk:notification" with the key and the action, and raises the window unless
  /// the action answers in its place. True when one was shown. Blocks, so never on the
  /// main thread.
  virtual bool notify(const Notification& n) {
    (void)n;
    return false;
  }

  /// Withdraws the notification shown for `key`, if it is still up; any thread.
  virtual void withdrawNotification(const std::string& key) { (void)key; }

  /// Titles the window and, when `urgent` and the window is not the active one, asks
  /// the desktop to flag it until the user comes back to it. Any thread.
  virtual void setAttention(const std::string& title, bool urgent) { (void)title, (void)urgent; }
  /// The desktop's preference now; any thread. Every change is also emitted as
  /// "velk:appearance" with the same record.
  virtual SystemAppearance appearance() const { return {}; }
  /// The window's own decorations and dialogs turn light or dark; any thread.
  virtual void setWindowAppearance(bool dark) { (void)dark; }
};

}  // namespace velk::shell
