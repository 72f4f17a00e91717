#include "shell/desktop_appearance.hpp"

#include <algorithm>
#include <cctype>

namespace velk::shell {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

bool cancelled(GError* err) { return err != nullptr && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// Frees the error of a finished call and says whether its caller is still there to hear it.
bool stillWanted(GError* err) {
  bool wanted = !cancelled(err);
  if (err != nullptr) g_error_free(err);
  return wanted;
}

bool containsDark(std::string_view s) {
  std::string lower(s);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("dark") != std::string::npos;
}

// One read in flight; its answer counts only while no newer read started.
struct Read {
  PortalWatcher* watcher;
  unsigned generation;
  bool readOne;
};

}  // namespace

PortalScheme portalSchemeOf(GVariant* value) {
  if (value == nullptr) return PortalScheme::Unavailable;
  // ReadOne answers (v); the older Read answers (v) holding another v.
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT) ||
         (g_variant_is_of_type(v, G_VARIANT_TYPE_TUPLE) && g_variant_n_children(v) == 1)) {
    GVariant* inner = g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT) ? g_variant_get_variant(v) : g_variant_get_child_value(v, 0);
    g_variant_unref(v);
    v = inner;
  }
  PortalScheme s = PortalScheme::Unavailable;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
    switch (g_variant_get_uint32(v)) {
      case 0: s = PortalScheme::NoPreference; break;
      case 1: s = PortalScheme::Dark; break;
      case 2: s = PortalScheme::Light; break;
      default: break;
    }
  }
  g_variant_unref(v);
  return s;
}

bool gtkThemeIsDark(std::string_view gtkThemeEnv, std::string_view themeName, bool preferDark) {
  if (!gtkThemeEnv.empty()) {
    // "Name" or "Name:variant": the variable replaces the settings' theme and variant.
    auto colon = gtkThemeEnv.find(':');
    if (colon != std::string_view::npos) return gtkThemeEnv.substr(colon + 1) == "dark";
    return containsDark(gtkThemeEnv);
  }
  return preferDark || containsDark(themeName);
}

PortalWatcher::PortalWatcher(Options options) : options_(std::move(options)), cancel_(g_cancellable_new()) {
  // Each callback below first looks for the cancellation the destructor makes, and
  // touches the watcher only when there was none: the watcher is gone otherwise. The
  // two ways to the bus have callbacks of their own, so that neither asks the watcher
  // which way it went before knowing it still exists.
  if (options_.busAddress.empty()) {
    g_bus_get(G_BUS_TYPE_SESSION, cancel_, +[](GObject*, GAsyncResult* res, gpointer self) {
      GError* err = nullptr;
      GDBusConnection* bus = g_bus_get_finish(res, &err);
      if (stillWanted(err)) static_cast<PortalWatcher*>(self)->connected(bus);
    }, this);
  } else {
    auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    g_dbus_connection_new_for_address(
        options_.busAddress.c_str(), flags, nullptr, cancel_,
        +[](GObject*, GAsyncResult* res, gpointer self) {
          GError* err = nullptr;
          GDBusConnection* bus = g_dbus_connection_new_for_address_finish(res, &err);
          if (stillWanted(err)) static_cast<PortalWatcher*>(self)->connected(bus);
        },
        this);
  }
}

PortalWatcher::~PortalWatcher() {
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (bus_ != nullptr) {
    if (signal_ != 0) g_dbus_connection_signal_unsubscribe(bus_, signal_);
    g_object_unref(bus_);
  }
}

void PortalWatcher::connected(GDBusConnection* bus) {
  if (bus == nullptr) {
    report(PortalScheme::Unavailable);
    return;
  }
  bus_ = bus;
  signal_ = g_dbus_connection_signal_subscribe(
      bus_, kPortal, kSettings, "SettingChanged", kPath, kNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer self) {
        auto* w = static_cast<PortalWatcher*>(self);
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
        const char* key = nullptr;
        g_variant_get_child(params, 1, "&s", &key);
        if (std::string_view(key) != kKey) return;
        GVariant* value = g_variant_get_child_value(params, 2);
        ++w->generation_;  // a change outdates any read still on its way
        w->report(portalSchemeOf(value));
        g_variant_unref(value);
      },
      this, nullptr);
  // The portal may start on demand; whenever it (re)appears its value is read afresh,
  // and while it is gone the GTK theme decides.
  watch_ = g_bus_watch_name_on_connection(
      bus_, kPortal, G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
      +[](GDBusConnection*, const char*, const char*, gpointer self) { static_cast<PortalWatcher*>(self)->read(true); },
      +[](GDBusConnection*, const char*, gpointer self) {
        auto* w = static_cast<PortalWatcher*>(self);
        ++w->generation_;
        w->report(PortalScheme::Unavailable);
      },
      this, nullptr);
}

void PortalWatcher::read(bool readOne) {
  auto* r = new Read{this, ++generation_, readOne};
  g_dbus_connection_call(
      bus_, kPortal, kPath, kSettings, readOne ? "ReadOne" : "Read", g_variant_new("(ss)", kNamespace, kKey), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, options_.timeoutMs, cancel_,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Read*>(data);
        GError* err = nullptr;
        GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
        if (!cancelled(err) && r->generation == r->watcher->generation_) r->watcher->answered(value, r->readOne, err);
        if (value != nullptr) g_variant_unref(value);
        if (err != nullptr) g_error_free(err);
        delete r;
      },
      r);
}

void PortalWatcher::answered(GVariant* value, bool readOne, GError* err) {
  if (err != nullptr) {
    // A portal older than ReadOne has only Read.
    if (readOne && g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
      read(false);
      return;
    }
    report(PortalScheme::Unavailable);
    return;
  }
  report(portalSchemeOf(value));
}

void PortalWatcher::report(PortalScheme s) {
  if (s == last_) return;
  last_ = s;
  if (options_.changed) options_.changed(s);
}

}  // namespace velk::shell
