/*
 * Sends desktop notifications to the freedesktop Notifications service over D-Bus and turns the
 * service's signals back into clicks. show() drops a key it has seen before or any notification
 * while the window is active, then connects once through connection(), which also subscribes to
 * signals and reads the service's capabilities. Within a group only one Notify call is in flight;
 * a newer notification waiting behind it is parked, then sent replacing the one just shown.
 * withdraw() and onSignal() update the same groups under mu_, and a click reaches
 * options_.activated with its key, action and activation token.
 */
#include "shell/notifier.hpp"

#include <algorithm>
#include <utility>

#include "base/log.hpp"

namespace velk::shell {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Each blocking call waits at most this long, so a stuck service holds show() for seconds, not
// forever.
constexpr int kCallTimeoutMs = 5000;

// Owns the GError a GLib call fills in and frees it at scope end; text() gives a fallback when no
// error was set.
struct GErrorText {
  GError* err = nullptr;
  ~GErrorText() {
    if (err) g_error_free(err);
  }
  const char* text() const { return err ? err->message : "unknown error"; }
};

}  // namespace

// Counts characters, not bytes, after making the text valid UTF-8. With limit 3, "abc" stays "abc"
// because the loop reaches the terminator first, while "abcd" becomes "abc…". Control characters
// become spaces, except line feeds when keepLineFeeds is set.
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

// Logs one line per Notifier, however many calls fail.
void Notifier::unavailable(const char* why) {
  std::lock_guard lock(mu_);
  if (reported_) return;
  reported_ = true;
  log::linef("velk-zuzo: desktop notifications unavailable: %s", why);
}

GDBusConnection* Notifier::connection() {
  // The first caller connects and reads the capabilities while any other caller waits. A failure
  // leaves bus_ null for the rest of the run, so every later show() returns false.
  std::call_once(connectOnce_, [this] {
    GErrorText e;
    // An empty address means the shared session bus; any other address gets its own connection,
    // authenticating as a client of a message bus.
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
    // If the capabilities call fails, both flags stay false: the body is sent as plain text and no
    // extra buttons are offered.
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
        if (std::string_view(cap) == "actions") actions_ = true;
      }
      g_variant_iter_free(it);
      g_variant_unref(caps);
    }
  });
  return bus_;
}

bool Notifier::show(Notification n) {
  // The key is recorded before the window and bus checks, so a key refused because the window was
  // active is never shown later in the run.
  if (n.group.empty()) n.group = n.key;
  {
    std::lock_guard lock(mu_);
    if (!seen_.insert(n.key).second) return false;
  }
  if (options_.windowActive && options_.windowActive()) return false;
  GDBusConnection* bus = connection();
  if (bus == nullptr) return false;

  const std::string group = n.group;
  std::uint32_t replaces = 0;
  {
    std::lock_guard lock(mu_);
    // The group's sending field holds the key in flight. A newer notification only overwrites the
    // parked one, so at most the latest waits, and true is returned before it is shown.
    Group& g = groups_[group];
    if (!g.sending.empty()) {
      g.next = std::move(n);
      return true;
    }
    g.sending = n.key;
    // The group's id is the notification still on screen, or 0 when a new one should appear.
    replaces = g.id;
  }
  bool shown = false;
  // Each Notify call runs outside the lock; afterwards the id is recorded and any notification
  // parked meanwhile is sent next, replacing the one just shown.
  for (;;) {
    std::uint32_t id = notify(bus, n, replaces);
    std::uint32_t stale = 0;
    {
      std::lock_guard lock(mu_);
      Group& g = groups_[group];
      if (id != 0) {
        g.key = n.key;
        g.id = id;
        shown = true;
      }
      // closeWhenShown was set by withdraw() while this key was in flight. If nothing is parked,
      // the id just received is closed once the lock is released.
      if (g.closeWhenShown && !g.next) stale = std::exchange(g.id, 0u);
      g.closeWhenShown = false;
      if (!g.next) {
        g.sending.clear();
        // A group with nothing on screen and nothing in flight is dropped, so its next
        // notification starts fresh with replaces 0.
        if (g.id == 0) groups_.erase(group);
        if (stale == 0) return shown;
      } else {
        n = std::move(*g.next);
        g.next.reset();
        g.sending = n.key;
        replaces = g.id;
      }
    }
    if (stale != 0) {
      close(stale);
      return shown;
    }
  }
}

// Returns the service's id for the notification, or 0 when the call failed.
std::uint32_t Notifier::notify(GDBusConnection* bus, const Notification& n, std::uint32_t replaces) {
  std::string summary = notificationText(n.title, kNotificationTitleLimit, false);
  std::string text = notificationText(n.body, kNotificationBodyLimit, true);
  if (bodyMarkup_) {
    gchar* escaped = g_markup_escape_text(text.c_str(), -1);
    text = escaped;
    g_free(escaped);
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The "default" action is the click on the body and is always sent, with "Show" as its label.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Show");
  // A service without buttons would show none anyway; the body's click still opens.
  for (const auto& a : actions_ ? n.actions : std::vector<NotificationAction>{}) {
    // Empty ids and "default" are skipped so a button cannot pose as the body's click.
    if (a.id.empty() || a.id == "default") continue;
    g_variant_builder_add(&actions, "s", a.id.c_str());
    g_variant_builder_add(&actions, "s", notificationText(a.label, kNotificationTitleLimit, false).c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(options_.appId.c_str()));
  // In the notification spec, urgency 1 is normal and expire timeout -1 leaves the display time to
  // the server.
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  GVariant* params = g_variant_new("(susssasa{sv}i)", options_.appName.c_str(), replaces, options_.appId.c_str(),
                                   summary.c_str(), text.c_str(), &actions, &hints, -1);

  GErrorText e;
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, kService, "Notify", params,
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                nullptr, &e.err);
  if (reply == nullptr) {
    unavailable(e.text());
    return 0;
  }
  std::uint32_t id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  return id;
}

// The call is sent without waiting for a reply, so closing never blocks.
void Notifier::close(std::uint32_t id) {
  // Only called for an id the service gave, so the connection exists.
  g_dbus_connection_call(bus_, kService, kPath, kService, "CloseNotification", g_variant_new("(u)", id), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
}

void Notifier::withdraw(const std::string& key) {
  std::uint32_t id = 0;
  {
    std::lock_guard lock(mu_);
    for (auto it = groups_.begin(); it != groups_.end(); ++it) {
      Group& g = it->second;
      // A parked notification is dropped, and one in flight is marked so show() closes it as soon
      // as it has an id.
      if (g.next && g.next->key == key) g.next.reset();
      if (g.sending == key) g.closeWhenShown = true;
      if (g.key == key && g.id != 0) {
        id = std::exchange(g.id, 0u);
        g.key.clear();
        // The loop stops right after an erase, so the invalidated iterator is never advanced.
        if (g.sending.empty()) groups_.erase(it);
        break;
      }
    }
  }
  if (id != 0) close(id);
}

// Signals whose id belongs to no group, such as notifications of other clients, change nothing and
// call no one.
void Notifier::onSignal(const char* signal, GVariant* params) {
  std::string_view name = signal;
  std::uint32_t id = 0;
  std::string key, action, token;
  // A notification is one group's while it is up; a click or a close ends that.
  auto groupOf = [this](std::uint32_t id) {
    return std::ranges::find_if(groups_, [id](const auto& entry) { return entry.second.id == id; });
  };
  auto forget = [this](std::map<std::string, Group>::iterator it) {
    it->second.id = 0;
    it->second.key.clear();
    if (it->second.sending.empty()) groups_.erase(it);
  };
  if (name == "ActivationToken" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    // Sent just before the click it belongs to.
    const char* t = nullptr;
    g_variant_get(params, "(u&s)", &id, &t);
    std::lock_guard lock(mu_);
    // Tokens are kept only for ids of our groups, and are dropped on the click or close that
    // follows.
    if (groupOf(id) != groups_.end()) tokens_[id] = t;
  } else if (name == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    const char* a = nullptr;
    g_variant_get(params, "(u&s)", &id, &a);
    std::lock_guard lock(mu_);
    // A second click on the same notification finds nothing: an answer goes out once.
    if (auto it = groupOf(id); it != groups_.end()) {
      key = it->second.key;
      action = a;
      forget(it);
    }
    if (auto it = tokens_.find(id); it != tokens_.end()) {
      token = std::move(it->second);
      tokens_.erase(it);
    }
  } else if (name == "NotificationClosed" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get(params, "(uu)", &id, nullptr);
    std::lock_guard lock(mu_);
    if (auto it = groupOf(id); it != groups_.end()) forget(it);
    tokens_.erase(id);
  }
  // The callback runs outside the lock, and only for a click matched to one of our groups.
  if (!key.empty() && options_.activated) options_.activated(key, action, token);
}

}  // namespace velk::shell
