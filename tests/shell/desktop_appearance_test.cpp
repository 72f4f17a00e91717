// The desktop's light or dark preference: the portal's values as they come off the bus,
// the GTK theme's names, and the watcher against a portal of the test's own (fake_portal)
// on a private session bus: answers, changes, garbage, an old portal, a slow one and one
// that goes away.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/desktop_appearance.hpp"
#include "support/private_bus.hpp"

namespace velk::shell {
namespace {

using velk::testing::PrivateBus;
const auto* const kBus = velk::testing::usePrivateBus();

class Portal {
 public:
  explicit Portal(std::vector<std::string> args) {
    std::vector<const char*> argv{FAKE_PORTAL_BIN};
    for (auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* err = nullptr;
    proc_ = g_subprocess_newv(argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &err);
    if (proc_ == nullptr) throw std::runtime_error(err->message);
    out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(proc_));
    if (line() != "ready") throw std::runtime_error("fake_portal did not start");
  }
  ~Portal() { stop(); }
  /// Sends a command and waits until the portal has carried it out.
  void command(const std::string& cmd) {
    std::string text = cmd + "\n";
    g_output_stream_write_all(g_subprocess_get_stdin_pipe(proc_), text.data(), text.size(), nullptr, nullptr, nullptr);
    EXPECT_EQ(line(), "done " + cmd);
  }
  /// Ends the portal; its name is gone from the bus once this returns.
  void stop() {
    if (proc_ == nullptr) return;
    g_output_stream_close(g_subprocess_get_stdin_pipe(proc_), nullptr, nullptr);
    g_subprocess_wait(proc_, nullptr, nullptr);
    g_object_unref(out_);
    g_object_unref(proc_);
    proc_ = nullptr;
  }

 private:
  std::string line() {
    gchar* l = g_data_input_stream_read_line_utf8(out_, nullptr, nullptr, nullptr);
    std::string s = l ? l : "";
    g_free(l);
    return s;
  }
  GSubprocess* proc_ = nullptr;
  GDataInputStream* out_ = nullptr;
};

// What the watcher reported, in order; the bus answers on the default main context,
// which the test runs until the expected count has come.
struct Seen {
  std::vector<PortalScheme> reports;
  bool waitFor(std::size_t n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reports.size() < n && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    return reports.size() >= n;
  }
};

PortalWatcher::Options optionsFor(Seen& seen, int timeoutMs = 3000) {
  return {.busAddress = PrivateBus::address(), .timeoutMs = timeoutMs,
          .changed = [&seen](PortalScheme s) { seen.reports.push_back(s); }};
}

GVariant* parsed(const char* text) { return g_variant_ref_sink(g_variant_parse(nullptr, text, nullptr, nullptr, nullptr)); }

TEST(PortalScheme, ValuesAsTheyComeOffTheBus) {
  struct Case {
    const char* value;
    PortalScheme want;
  };
  const Case cases[] = {
      {"uint32 0", PortalScheme::NoPreference},
      {"uint32 1", PortalScheme::Dark},
      {"uint32 2", PortalScheme::Light},
      {"uint32 3", PortalScheme::Unavailable},
      {"<uint32 1>", PortalScheme::Dark},        // ReadOne's variant
      {"<<uint32 2>>", PortalScheme::Light},     // Read's variant in a variant
      {"(<<uint32 1>>,)", PortalScheme::Dark},   // a reply tuple as it stands
      {"int32 1", PortalScheme::Unavailable},    // the right number in the wrong type
      {"'dark'", PortalScheme::Unavailable},
      {"<(uint32 1, uint32 2)>", PortalScheme::Unavailable},
  };
  for (const auto& c : cases) {
    GVariant* v = parsed(c.value);
    ASSERT_NE(v, nullptr) << c.value;
    EXPECT_EQ(portalSchemeOf(v), c.want) << c.value;
    g_variant_unref(v);
  }
  EXPECT_EQ(portalSchemeOf(nullptr), PortalScheme::Unavailable);
}

TEST(GtkTheme, DarkVariantsAndTheVariable) {
  struct Case {
    const char* env;
    const char* name;
    bool preferDark;
    bool dark;
  };
  const Case cases[] = {
      {"", "Adwaita", false, false},
      {"", "Adwaita", true, true},
      {"", "Adwaita-dark", false, true},
      {"", "Yaru-Dark", false, true},
      {"", "", false, false},
      {"Adwaita:dark", "Adwaita", false, true},
      {"Adwaita", "Adwaita-dark", true, false},  // the variable replaces the settings
      {"Adwaita:light", "", true, false},
      {"Arc-Dark", "Adwaita", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gtkThemeIsDark(c.env, c.name, c.preferDark), c.dark) << c.env << " | " << c.name << " | " << c.preferDark;
  }
}

TEST(PortalWatcher, ReadsTheValueThenFollowsItsChanges) {
  Portal portal({"uint32 1"});
  Seen seen;
  PortalWatcher w(optionsFor(seen));
  ASSERT_TRUE(seen.waitFor(1));
  EXPECT_EQ(seen.reports[0], PortalScheme::Dark);

  portal.command("set uint32 2");
  ASSERT_TRUE(seen.waitFor(2));
  EXPECT_EQ(seen.reports[1], PortalScheme::Light);
  portal.command("set uint32 0");
  ASSERT_TRUE(seen.waitFor(3));
  EXPECT_EQ(seen.reports[2], PortalScheme::NoPreference);
  // Garbage counts as no answer, and the next good value is followed again.
  portal.command("set 'night'");
  ASSERT_TRUE(seen.waitFor(4));
  EXPECT_EQ(seen.reports[3], PortalScheme::Unavailable);
  portal.command("set uint32 1");
  ASSERT_TRUE(seen.waitFor(5));
  EXPECT_EQ(seen.reports[4], PortalScheme::Dark);
}

TEST(PortalWatcher, GarbageAtStartAndAnOldPortal) {
  {
    Portal portal({"(uint32 1, 'x')"});
    Seen seen;
    PortalWatcher w(optionsFor(seen));
    ASSERT_TRUE(seen.waitFor(1));
    EXPECT_EQ(seen.reports[0], PortalScheme::Unavailable);
  }
  {
    Portal portal({"--old", "uint32 2"});
    Seen seen;
    PortalWatcher w(optionsFor(seen));
    ASSERT_TRUE(seen.waitFor(1));
    EXPECT_EQ(seen.reports[0], PortalScheme::Light);
  }
}

TEST(PortalWatcher, APortalThatGoesAwayAndComesBack) {
  Seen seen;
  PortalWatcher w(optionsFor(seen));
  // No portal on the bus at all.
  ASSERT_TRUE(seen.waitFor(1));
  EXPECT_EQ(seen.reports[0], PortalScheme::Unavailable);
  {
    Portal portal({"uint32 1"});
    ASSERT_TRUE(seen.waitFor(2));
    EXPECT_EQ(seen.reports[1], PortalScheme::Dark);
  }
  ASSERT_TRUE(seen.waitFor(3));
  EXPECT_EQ(seen.reports[2], PortalScheme::Unavailable);
}

TEST(PortalWatcher, ASlowPortalDoesNotHoldTheStartAndIsFollowedWhenItSpeaks) {
  Portal portal({"uint32 1"});
  portal.command("delay 3000");
  Seen seen;
  PortalWatcher w(optionsFor(seen, 300));
  // The read timed out into "no answer"; the GTK theme decides meanwhile.
  ASSERT_TRUE(seen.waitFor(1));
  EXPECT_EQ(seen.reports[0], PortalScheme::Unavailable);
  portal.command("set uint32 2");
  ASSERT_TRUE(seen.waitFor(2));
  EXPECT_EQ(seen.reports[1], PortalScheme::Light);
}

TEST(PortalWatcher, GoneBeforeTheAnswerCameIsSafe) {
  Portal portal({"uint32 1"});
  portal.command("delay 200");
  Seen gone, barrier;
  { PortalWatcher w(optionsFor(gone)); }
  // A second watcher's answer comes after whatever the first one had asked for.
  PortalWatcher w(optionsFor(barrier));
  ASSERT_TRUE(barrier.waitFor(1));
  EXPECT_EQ(barrier.reports[0], PortalScheme::Dark);
  EXPECT_TRUE(gone.reports.empty());
}

}  // namespace
}  // namespace velk::shell
