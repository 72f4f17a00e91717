// What the tests' own D-Bus peers (the notification service, the settings portal) share:
// serving one object under a well-known name, and handing the commands their reader thread
// reads to the main loop.
#pragma once

#include <gio/gio.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace velk::testpeer {

/// Connects to the session bus, serves `xml`'s first interface at `path` through `call` and
/// owns `name`; null (the reason printed, prefixed by `peer`) when any step fails.
inline GDBusConnection* serve(const char* peer, const char* xml, const char* path, const char* name,
                              GDBusInterfaceMethodCallFunc call) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  GVariant* owned = nullptr;
  if (bus != nullptr) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    GDBusInterfaceVTable vtable{call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, path, node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(node);  // the registration holds the interface it serves
    owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "RequestName", g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
                                        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  }
  if (owned == nullptr) {
    std::fprintf(stderr, "%s: %s\n", peer, err->message);
    return nullptr;
  }
  g_variant_unref(owned);
  return bus;
}

/// Runs `work` on the default main context's loop, after any work handed over before it.
/// The work travels through a mutex of ours as well as GLib's idle queue: GLib is not built
/// for ThreadSanitizer, so its own locks order nothing it can see, and whatever the reader
/// wrote would look raced by the loop that reads it.
inline void onLoop(std::function<void()> work) {
  static std::mutex mu;                           // guards queue
  static std::deque<std::function<void()>> queue;  // one entry per idle source added below
  {
    std::lock_guard lock(mu);
    queue.push_back(std::move(work));
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer) -> gboolean {
        std::function<void()> next;
        {
          std::lock_guard lock(mu);
          next = std::move(queue.front());
          queue.pop_front();
        }
        next();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

}  // namespace velk::testpeer
