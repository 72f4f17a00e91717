// A desktop notification service for tests: owns org.freedesktop.Notifications on the
// session bus (DBUS_SESSION_BUS_ADDRESS), writes one JSON line per call to standard
// output, and takes commands on standard input:
//   click ID          the user clicks notification ID (ActivationToken "token-ID",
//                     ActionInvoked "default", then NotificationClosed)
//   action ID NAME    the same for the button NAME
//   hold              answers no Notify until "release" (a service that hangs)
//   release           answers the Notify calls held
// With --plain it does not advertise body markup, with --no-actions no buttons. It prints {"ready":true} once it owns
// the name, and ends when standard input closes.
#include <gio/gio.h>

#include "test_peer.hpp"

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kXml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg direction="out" type="as"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
</interface></node>)";

bool plain = false;
bool noActions = false;
bool holding = false;
std::vector<std::pair<GDBusMethodInvocation*, guint32>> held;  // Notify calls not answered yet
guint32 nextID = 0;
GDBusConnection* bus = nullptr;

void print(const nlohmann::ordered_json& j) {
  std::string line = j.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void signal(const char* name, GVariant* params) {
  g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, name, params, nullptr);
}

void call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
          GDBusMethodInvocation* inv, gpointer) {
  std::string m = method;
  if (m == "GetCapabilities") {
    const char* caps[4] = {"body", nullptr, nullptr, nullptr};
    int n = 1;
    if (!plain) caps[n++] = "body-markup";
    if (!noActions) caps[n++] = "actions";
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "test", "velk", "1", "1.2"));
  } else if (m == "Notify") {
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter* actions;
    GVariant* hints;
    gint32 timeout;
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    guint32 id = replaces != 0 ? replaces : ++nextID;
    nlohmann::ordered_json rec{{"method", "Notify"}, {"id", id}, {"replaces_id", replaces}, {"app_name", app}, {"app_icon", icon},
                               {"summary", summary}, {"body", body}, {"actions", nlohmann::json::array()}};
    const char* a;
    while (g_variant_iter_loop(actions, "&s", &a)) rec["actions"].push_back(a);
    g_variant_iter_free(actions);
    const char* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) rec["desktop_entry"] = entry;
    g_variant_unref(hints);
    print(rec);  // written before the reply, so a caller that got its id finds the line
    if (holding) {
      held.emplace_back(inv, id);
      return;
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
  } else if (m == "CloseNotification") {
    guint32 id;
    g_variant_get(params, "(u)", &id);
    print({{"method", "CloseNotification"}, {"id", id}});
    g_dbus_method_invocation_return_value(inv, nullptr);
    signal("NotificationClosed", g_variant_new("(uu)", id, 3u));
  } else {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    plain = plain || std::string(argv[i]) == "--plain";
    noActions = noActions || std::string(argv[i]) == "--no-actions";
  }
  bus = velk::testpeer::serve("notification_server", kXml, kPath, kName, call);
  if (bus == nullptr) return 1;
  print({{"ready", true}});

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Commands are read on a thread of their own and handed to the loop, which ends when
  // they do, so the reader has returned by the time it is joined.
  std::jthread reader([loop] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "hold" || line == "release") {
        g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer p) -> gboolean {
          holding = p != nullptr;
          if (!holding) {
            for (auto [inv, id] : held) g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
            held.clear();
          }
          print({{"command", holding ? "hold" : "release"}});
          return G_SOURCE_REMOVE;
        }, line == "hold" ? GINT_TO_POINTER(1) : nullptr, nullptr);
        continue;
      }
      unsigned id = 0;
      char name[64] = "default";
      if (std::sscanf(line.c_str(), "click %u", &id) == 1 || std::sscanf(line.c_str(), "action %u %63s", &id, name) == 2) {
        velk::testpeer::onLoop([id, action = std::string(name)] {
          signal("ActivationToken", g_variant_new("(us)", id, ("token-" + std::to_string(id)).c_str()));
          signal("ActionInvoked", g_variant_new("(us)", id, action.c_str()));
          signal("NotificationClosed", g_variant_new("(uu)", id, 2u));
        });
      }
    }
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  reader.join();
  g_main_loop_unref(loop);
  return 0;
}
