#pragma once
// Whether the desktop prefers light or dark: the freedesktop settings portal
// (`org.freedesktop.appearance` `color-scheme`), watched for changes, and where it has no
// answer, the GTK theme in force. GIO only, so it is tested without a display.

#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>

namespace velk::shell {

/// What the portal says of `color-scheme`.
enum class PortalScheme {
  Pending,       // not answered yet
  Dark,          // 1: prefers dark
  Light,         // 2: prefers light
  NoPreference,  // 0: the desktop leaves it to the application (and its GTK theme)
  Unavailable,   // no portal, no such setting, or an answer that is not one of the above
};

/// The portal's value (a uint32, in as many variant wrappings as the portal's version
/// puts around it) as a scheme; anything else is Unavailable.
PortalScheme portalSchemeOf(GVariant* value);

/// True when the GTK theme in force is dark: `GTK_THEME` (a name with an optional
/// ":variant", which wins over the settings), else the theme's name (a dark variant such
/// as "Adwaita-dark") or `gtk-application-prefer-dark-theme`.
bool gtkThemeIsDark(std::string_view gtkThemeEnv, std::string_view themeName, bool preferDark);

/// Follows the portal's `color-scheme` on the session bus (or `busAddress`). Never blocks:
/// it connects, reads and listens asynchronously on the thread-default main context of the
/// thread that made it, which is where `changed` runs: once the first answer (or failure)
/// is in, and again on every change, a portal that goes away (Unavailable) or comes back.
/// A portal that does not answer within `timeoutMs` counts as Unavailable until it speaks.
class PortalWatcher {
 public:
  struct Options {
    std::string busAddress;  // empty: the user's session bus
    int timeoutMs = 3000;
    std::function<void(PortalScheme)> changed;
  };

  explicit PortalWatcher(Options options);
  ~PortalWatcher();
  PortalWatcher(const PortalWatcher&) = delete;
  PortalWatcher& operator=(const PortalWatcher&) = delete;

 private:
  void connected(GDBusConnection* bus);
  void read(bool readOne);
  void answered(GVariant* value, bool readOne, GError* err);
  void report(PortalScheme s);

  const Options options_;
  GCancellable* cancel_;            // ends every pending call when the watcher goes
  GDBusConnection* bus_ = nullptr;  // from the first connect on
  guint signal_ = 0;
  guint watch_ = 0;
  unsigned generation_ = 0;         // a read answered after a newer one started is dropped
  PortalScheme last_ = PortalScheme::Pending;
};

}  // namespace velk::shell
