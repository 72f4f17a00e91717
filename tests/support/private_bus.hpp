// One private session bus (GLib's test dbus-daemon) for a whole suite, so tests of D-Bus
// peers never touch the desktop's bus. Bringing it up also points DBUS_SESSION_BUS_ADDRESS
// at it, for the processes the tests start.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

namespace velk::testing {

class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  static std::string address() { return g_test_dbus_get_bus_address(bus_); }

 private:
  static inline GTestDBus* bus_ = nullptr;
};

/// Registers the suite's bus; call once per test binary, at namespace scope.
inline const ::testing::Environment* usePrivateBus() { return ::testing::AddGlobalTestEnvironment(new PrivateBus); }

}  // namespace velk::testing
