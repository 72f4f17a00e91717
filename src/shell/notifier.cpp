#include "shell/notifier.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace velk::shell {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 5000;

struct GErrorText {
  GError* err = nullptr;
  ~GErrorText() {
    if (err) g_error_free(err);
  }
  const char* text() const { return err ? err->message : "unknown error"; }
};

}  // namespace

std::string notificationText(std::string_view text, std::size_t limit, bool keepLineFeeds) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out;
  std::size_t count = 0;
  for (const gchar* p = valid; *p != '\0' && count <= limit; p = g_utf8_next_char(p), ++count) {
    if (count == limit) {
      out += "…";
      break;
    }
    gunichar c = g_utf8_get_char(p);
    if (g_unichar_iscntrl(c) && !(keepLineFeeds && c == '\n')) {
      out += ' ';
    } else {
      out.append(p, g_utf8_next_char(p) - p);
    }
  }
  g_free(valid);
  return out;
}

Notifier::Notifier(Options options) : options_(std::move(options)) {}

Notifier::~Notifier() {
  if (bus_ == nullptr) return;
  if (signals_ != 0) g_dbus_connection_signal_unsubscribe(bus_, signals_);
  g_object_unref(bus_);
}

void Notifier::unavailable(const char* why) {
  std::lock_guard lock(mu_);
  if (reported_) return;
  reported_ = true;
  log::linef("velk-zuzo: desktop notifications unavailable: %s", why);
}

GDBusConnection* Notifier::connection() {
  std::call_once(connectOnce_, [this] {
    GErrorText e;
    if (options_.busAddress.empty()) {
      bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e.err);
    } else {
      auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
      bus_ = g_dbus_connection_new_for_address_sync(options_.busAddress.c_str(), flags, nullptr, nullptr, &e.err);
    }
    if (bus_ == nullptr) {
      unavailable(e.text());
      return;
    }
    // The service's signals go to every client; ours are picked out by id.
    signals_ = g_dbus_connection_signal_subscribe(
        bus_, kService, kService, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant* params,
            gpointer self) { static_cast<Notifier*>(self)->onSignal(signal, params); },
        this, nullptr);
    GErrorText capsErr;
    GVariant* caps = g_dbus_connection_call_sync(bus_, kService, kPath, kService, "GetCapabilities", nullptr,
                                                 G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                 nullptr, &capsErr.err);
    if (caps != nullptr) {
      GVariantIter* it = nullptr;
      const char* cap = nullptr;
      g_variant_get(caps, "(as)", &it);
      while (g_variant_iter_loop(it, "&s", &cap)) {
        if (std::string_view(cap) == "body-markup") bodyMarkup_ = true;
      }
      g_variant_iter_free(it);
      g_variant_unref(caps);
    }
  });
  return bus_;
}

bool Notifier::show(const std::string& key, const std::string& title, const std::string& body) {
  {
    std::lock_guard lock(mu_);
    if (!seen_.insert(key).second) return false;
  }
  if (options_.windowActive && options_.windowActive()) return false;
  GDBusConnection* bus = connection();
  if (bus == nullptr) return false;

  std::string summary = notificationText(title, kNotificationTitleLimit, false);
  std::string text = notificationText(body, kNotificationBodyLimit, true);
  if (bodyMarkup_) {
    gchar* escaped = g_markup_escape_text(text.c_str(), -1);
    text = escaped;
    g_free(escaped);
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Show");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(options_.appId.c_str()));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  GVariant* params = g_variant_new("(susssasa{sv}i)", options_.appName.c_str(), 0u, options_.appId.c_str(),
                                   summary.c_str(), text.c_str(), &actions, &hints, -1);

  GErrorText e;
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, kService, "Notify", params,
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                nullptr, &e.err);
  if (reply == nullptr) {
    unavailable(e.text());
    return false;
  }
  std::uint32_t id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  std::lock_guard lock(mu_);
  open_[key] = id;
  return true;
}

void Notifier::withdraw(const std::string& key) {
  std::uint32_t id = 0;
  {
    std::lock_guard lock(mu_);
    auto it = open_.find(key);
    if (it == open_.end()) return;
    id = it->second;
    open_.erase(it);
  }
  // open_ had the key, so the connection exists.
  g_dbus_connection_call(bus_, kService, kPath, kService, "CloseNotification", g_variant_new("(u)", id), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
}

void Notifier::onSignal(const char* signal, GVariant* params) {
  std::string_view name = signal;
  std::uint32_t id = 0;
  std::string key, token;
  if (name == "ActivationToken" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    // Sent just before the click it belongs to.
    const char* t = nullptr;
    g_variant_get(params, "(u&s)", &id, &t);
    std::lock_guard lock(mu_);
    if (std::ranges::any_of(open_, [id](const auto& entry) { return entry.second == id; })) tokens_[id] = t;
  } else if (name == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    const char* action = nullptr;
    g_variant_get(params, "(u&s)", &id, &action);
    std::lock_guard lock(mu_);
    for (auto& [k, open] : open_) {
      if (open == id) key = k;
    }
    if (auto it = tokens_.find(id); it != tokens_.end()) {
      token = std::move(it->second);
      tokens_.erase(it);
    }
  } else if (name == "NotificationClosed" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get(params, "(uu)", &id, nullptr);
    std::lock_guard lock(mu_);
    std::erase_if(open_, [id](const auto& entry) { return entry.second == id; });
    tokens_.erase(id);
  }
  if (!key.empty() && options_.activated) options_.activated(key, token);
}

}  // namespace velk::shell
