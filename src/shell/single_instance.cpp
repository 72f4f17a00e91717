/*
 * Claims a well-known name for one configuration on the session bus, or else asks the name's
 * current owner to raise its window. claim opens a private connection to the bus address, which it
 * finds without starting a bus. It registers the Present object, then asks for the name without
 * queueing. If the name is taken, it takes the object down and calls Present on the owner; when
 * the owner has just gone it tries again, up to three times. handleCall answers Present and passes
 * the token to the onPresent callback. release undoes the object, the name and the connection, in
 * that order; the destructor calls it, and a second call does nothing beyond clearing the
 * callback.
 */
#include "shell/single_instance.hpp"

#include <cstdlib>
#include <memory>

#include "base/log.hpp"

namespace velk::shell {

namespace {

constexpr const char* kPath = "/io/velk/Zuzo/Instance";
constexpr const char* kInterface = "io.velk.Zuzo.Instance";
constexpr const char* kIntrospection =
    "<node><interface name='io.velk.Zuzo.Instance'>"
    "<method name='Present'><arg type='s' name='activation_token' direction='in'/></method>"
    "</interface></node>";
constexpr int kCallTimeoutMs = 5000;
// RequestName's flag and answers (the bus's own numbers).
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// Returns the error's message and frees the error, so the caller must not touch `err` afterwards;
// a null error reads "failed".
std::string takeMessage(GError* err) {
  std::string text = err ? err->message : "failed";
  if (err) g_error_free(err);
  return text;
}

// The session bus's address without starting a bus: a desktop session always names
// one, and a bus launched on demand would outlive this process.
std::string sessionAddress() {
  // For example, with XDG_RUNTIME_DIR=/run/user/1000 and a socket at /run/user/1000/bus, this
  // returns "unix:path=/run/user/1000/bus"; escaping leaves these characters unchanged.
  const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (env != nullptr && *env != '\0') return env;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  std::unique_ptr<gchar, decltype(&g_free)> socket(g_build_filename(runtime, "bus", nullptr), g_free);
  if (!g_file_test(socket.get(), G_FILE_TEST_EXISTS)) return {};
  std::unique_ptr<gchar, decltype(&g_free)> escaped(g_dbus_address_escape_value(socket.get()), g_free);
  return std::string("unix:path=") + escaped.get();
}

}  // namespace

std::string instanceName(const std::string& appId, const std::string& configDir) {
  // The digest is hex SHA-256, and only its first 12 characters are used.
  std::unique_ptr<gchar, decltype(&g_free)> digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, configDir.c_str(), -1),
                                                   g_free);
  // A name's elements may not begin with a digit: the digest follows a letter.
  return appId + ".Instance.c" + std::string(digest.get(), 12);
}

SingleInstance::SingleInstance(std::string name, std::string busAddress)
    : name_(std::move(name)), address_(std::move(busAddress)) {}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::handleCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                                GDBusMethodInvocation* invocation, gpointer self) {
  auto* me = static_cast<SingleInstance*>(self);
  if (g_strcmp0(method, "Present") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    return;
  }
  // "&s" borrows the string from `params`, so it is copied into `t` before the reply is sent.
  const char* token = nullptr;
  g_variant_get(params, "(&s)", &token);
  std::string t = token ? token : "";
  // The reply goes out before the callback runs, so a slow raise cannot push the caller's blocking
  // Present past its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (me->present_) me->present_(t);
}

SingleInstance::Outcome SingleInstance::claim(const std::string& activationToken) {
  // An address given to the constructor wins; an empty result means running unguarded.
  if (address_.empty()) address_ = sessionAddress();
  if (address_.empty()) {
    log::line("velk-zuzo: no session bus; a second window of this configuration is not prevented");
    return Outcome::Alone;
  }
  GError* err = nullptr;
  // A message-bus connection sends Hello and gets a unique name, which RequestName needs. A
  // private connection, unlike the shared one, can be closed by release.
  auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  bus_ = g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, &err);
  if (bus_ == nullptr) {
    log::linef("velk-zuzo: session bus: %s; a second window of this configuration is not prevented", takeMessage(err));
    return Outcome::Alone;
  }
  g_dbus_connection_set_exit_on_close(bus_, FALSE);

  // The owner that is about to close may give the name up between our two calls: then
  // it is ours on the next try.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The object is in place before the name is ours, so a start right after us finds it.
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&SingleInstance::handleCall, nullptr, nullptr, {}};
    // `this` is the user data, so the object must be unregistered before this instance goes;
    // release does that.
    object_ = g_dbus_connection_register_object(bus_, kPath, info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);

    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "RequestName", g_variant_new("(su)", name_.c_str(), kDoNotQueue),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
    if (reply == nullptr) {
      log::linef("velk-zuzo: session bus: %s; a second window of this configuration is not prevented", takeMessage(err));
      release();
      return Outcome::Alone;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // An answer of already-owner also counts as First, so a repeated claim still succeeds.
    if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
      owner_ = true;
      return Outcome::First;
    }
    // The object comes down before Present is called, so a process that does not own the name
    // never serves Present.
    g_dbus_connection_unregister_object(bus_, object_);
    object_ = 0;

    // NO_AUTO_START keeps the bus from launching anything to serve the name. Only a live owner can
    // answer.
    reply = g_dbus_connection_call_sync(bus_, name_.c_str(), kPath, kInterface, "Present",
                                        g_variant_new("(s)", activationToken.c_str()), nullptr,
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &err);
    if (reply != nullptr) {
      g_variant_unref(reply);
      release();
      return Outcome::Raised;
    }
    // Either error means the owner gave the name up after RequestName; the loop then asks for the
    // name again.
    bool gone = g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    std::string why = takeMessage(err);
    // takeMessage freed the error. `err` must be null again before the next call that may set it.
    err = nullptr;
    // Any other failure, such as the 5000 ms timeout, gives Alone instead of a second try.
    if (!gone) {
      log::linef("velk-zuzo: the window already running for this configuration does not answer (%s); opening another", why);
      release();
      return Outcome::Alone;
    }
  }
  release();
  return Outcome::Alone;
}

void SingleInstance::release() {
  // The callback is cleared first, even without a bus, so nothing is presented after release.
  present_ = nullptr;
  if (bus_ == nullptr) return;
  if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
  object_ = 0;
  if (owner_) {
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "ReleaseName", g_variant_new("(s)", name_.c_str()), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    owner_ = false;
  }
  // Closing synchronously flushes ReleaseName before the connection goes. With `bus_` null, a
  // later release skips all bus work.
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
  bus_ = nullptr;
}

}  // namespace velk::shell
