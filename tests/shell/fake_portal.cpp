// A settings portal for tests: owns org.freedesktop.portal.Desktop on the session bus
// (DBUS_SESSION_BUS_ADDRESS) and serves org.freedesktop.appearance color-scheme through
// ReadOne and Read. The first argument is the value in GVariant text ("uint32 1",
// "'dusk'"); with --old it has no ReadOne, as portals before it, and Read wraps the value
// twice. Commands on standard input:
//   set VALUE   the value changes (GVariant text); SettingChanged follows
//   delay MS    later answers wait MS milliseconds
// It prints "ready" once it owns the name, and ends (giving the name up) when standard
// input closes.
#include <gio/gio.h>

#include "test_peer.hpp"

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kXml = R"(<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>)";

GDBusConnection* bus = nullptr;
GVariant* value = nullptr;  // main loop only
bool old = false;
guint delayMs = 0;           // main loop only

GVariant* parse(const std::string& text) {
  GError* err = nullptr;
  GVariant* v = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, &err);
  if (v == nullptr) {
    std::fprintf(stderr, "fake_portal: %s\n", err->message);
    g_error_free(err);
    return g_variant_ref_sink(g_variant_new_string(text.c_str()));
  }
  return g_variant_ref_sink(v);
}

void answer(GDBusMethodInvocation* inv, const std::string& method) {
  if (method == "ReadOne" && !old) {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
  } else if (method == "Read") {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", g_variant_new_variant(value)));
  } else {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method.c_str());
  }
}

void call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
          GDBusMethodInvocation* inv, gpointer) {
  const char *ns, *key;
  g_variant_get(params, "(&s&s)", &ns, &key);
  if (std::string(ns) != "org.freedesktop.appearance" || std::string(key) != "color-scheme") {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
    return;
  }
  if (delayMs == 0) {
    answer(inv, method);
    return;
  }
  struct Later {
    GDBusMethodInvocation* inv;
    std::string method;
  };
  g_timeout_add_full(G_PRIORITY_DEFAULT, delayMs, +[](gpointer p) -> gboolean {
    auto* l = static_cast<Later*>(p);
    answer(l->inv, l->method);
    delete l;
    return G_SOURCE_REMOVE;
  }, new Later{inv, method}, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  std::string initial = "uint32 0";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--old") old = true;
    else initial = a;
  }
  value = parse(initial);
  bus = velk::testpeer::serve("fake_portal", kXml, kPath, kName, call);
  if (bus == nullptr) return 1;
  std::printf("ready\n");
  std::fflush(stdout);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Commands are read on a thread of their own and handed to the loop, which ends when
  // they do, so the reader has returned by the time it is joined.
  std::jthread reader([loop] {
    std::string line;
    while (std::getline(std::cin, line)) {
      velk::testpeer::onLoop([c = line] {
        if (c.starts_with("set ")) {
          g_variant_unref(value);
          value = parse(c.substr(4));
          g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, "SettingChanged",
                                        g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", value), nullptr);
          g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        } else if (c.starts_with("delay ")) {
          delayMs = static_cast<guint>(std::stoul(c.substr(6)));
        }
        std::printf("done %s\n", c.c_str());
        std::fflush(stdout);
      });
    }
    velk::testpeer::onLoop([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  reader.join();
  g_main_loop_unref(loop);
  return 0;
}
