// Light or dark: the window tells the page what the desktop prefers (the settings portal,
// else the GTK theme in force), and takes the page's choice for its own decorations and
// dialogs. Nothing here waits on the bus: the portal is read and followed asynchronously.
#include <cstdlib>

#include "shell/main_loop.hpp"
#include "shell/shell.hpp"

namespace velk::shell {

namespace {

const char* envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool themeInForceIsDark(GtkSettings* settings, bool preferDark) {
  gchar* name = nullptr;
  g_object_get(settings, "gtk-theme-name", &name, nullptr);
  bool dark = gtkThemeIsDark(envOrEmpty("GTK_THEME"), name ? name : "", preferDark);
  g_free(name);
  return dark;
}

}  // namespace

void Shell::followAppearance() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  // Read before the window sets its own preference on the same settings.
  gboolean preferDark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
  gtkPreferDark_ = preferDark;
  gtkDark_ = themeInForceIsDark(settings, gtkPreferDark_);
  themeNotify_ = g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(+[](GtkSettings* s, GParamSpec*, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    shell->gtkDark_ = themeInForceIsDark(s, shell->gtkPreferDark_);
    shell->appearanceChanged();
  }), this);
  appearanceChanged();
  portal_ = std::make_unique<PortalWatcher>(PortalWatcher::Options{
      .busAddress = {},
      .timeoutMs = 3000,
      .changed = [this](PortalScheme s) {
        portalScheme_ = s;
        appearanceChanged();
      },
  });
}

void Shell::stopFollowingAppearance() {
  portal_.reset();
  if (themeNotify_ != 0) g_signal_handler_disconnect(gtk_settings_get_default(), themeNotify_);
  themeNotify_ = 0;
}

void Shell::appearanceChanged() {
  SystemAppearance now;
  switch (portalScheme_) {
    case PortalScheme::Dark: now = {"dark", "portal"}; break;
    case PortalScheme::Light: now = {"light", "portal"}; break;
    case PortalScheme::Pending: now = {gtkDark_ ? "dark" : "light", "pending"}; break;
    case PortalScheme::NoPreference:
    case PortalScheme::Unavailable: now = {gtkDark_ ? "dark" : "light", "gtk"}; break;
  }
  {
    std::lock_guard lock(appearanceMu_);
    if (now == appearance_) return;
    appearance_ = now;
  }
  if (now.source != "pending") emit("velk:appearance", nlohmann::ordered_json(now));
}

SystemAppearance Shell::appearance() const {
  std::lock_guard lock(appearanceMu_);
  return appearance_;
}

void Shell::setWindowAppearance(bool dark) {
  onMainThread([dark] {
    if (GtkSettings* settings = gtk_settings_get_default()) {
      g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    }
  });
}

}  // namespace velk::shell
