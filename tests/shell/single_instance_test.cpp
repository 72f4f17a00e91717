// One window per configuration directory, with real processes on a private session bus
// (a real dbus-daemon): the second start raises the first window and ends; another
// directory runs beside it; a closed window's name is free at once.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "shell/single_instance.hpp"
#include "support/private_bus.hpp"
#include "support/logcapture.hpp"
#include "support/scratch.hpp"

namespace velk::shell {
namespace {

const auto* const kBus = velk::testing::usePrivateBus();

// One start of the program, as the probe plays it.
class Start {
 public:
  Start(const std::string& name, const std::string& token) {
    GError* err = nullptr;
    const char* argv[] = {INSTANCE_PROBE_BIN, name.c_str(), token.c_str(), nullptr};
    proc_ = g_subprocess_newv(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &err);
    if (proc_ == nullptr) throw std::runtime_error(err->message);
    out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(proc_));
  }
  ~Start() {
    g_output_stream_close(g_subprocess_get_stdin_pipe(proc_), nullptr, nullptr);
    g_subprocess_wait(proc_, nullptr, nullptr);
    g_object_unref(out_);
    g_object_unref(proc_);
  }
  /// The next line the probe printed; blocks until it comes ("" when it ended).
  std::string next() {
    gchar* line = g_data_input_stream_read_line_utf8(out_, nullptr, nullptr, nullptr);
    std::string s = line ? line : "";
    g_free(line);
    return s;
  }
  void send(const std::string& command) {
    std::string line = command + "\n";
    g_output_stream_write_all(g_subprocess_get_stdin_pipe(proc_), line.data(), line.size(), nullptr, nullptr, nullptr);
  }
  /// Waits for the probe to end; its exit status.
  int exitStatus() {
    g_subprocess_wait(proc_, nullptr, nullptr);
    return g_subprocess_get_exit_status(proc_);
  }

 private:
  GSubprocess* proc_ = nullptr;
  GDataInputStream* out_ = nullptr;
};

TEST(SingleInstance, NamesPerConfigurationDirectory) {
  const std::string a = instanceName("io.velk.Zuzo", "/home/ada/.config/velk");
  EXPECT_TRUE(g_dbus_is_name(a.c_str()) && !g_dbus_is_unique_name(a.c_str())) << a;
  EXPECT_EQ(a, instanceName("io.velk.Zuzo", "/home/ada/.config/velk"));
  EXPECT_NE(a, instanceName("io.velk.Zuzo", "/home/ada/.config/velk-devorg"));
}

TEST(SingleInstance, TheSecondStartRaisesTheFirstWindow) {
  const std::string name = instanceName("io.velk.Test", testing::uniqueName("/cfg-"));
  Start first(name, "token-1");
  ASSERT_EQ(first.next(), "first");

  {
    Start second(name, "token-2");
    EXPECT_EQ(second.next(), "raised");
    EXPECT_EQ(second.exitStatus(), 0);
  }
  EXPECT_EQ(first.next(), "present token-2");

  // Another configuration directory is another user: it runs beside the first.
  Start other(instanceName("io.velk.Test", testing::uniqueName("/cfg-")), "token-3");
  EXPECT_EQ(other.next(), "first");

  // A closed window gives its name up at once: the next start runs.
  first.send("release");
  EXPECT_EQ(first.next(), "released");
  Start third(name, "token-4");
  EXPECT_EQ(third.next(), "first");
}

TEST(SingleInstance, WithoutASessionBusTheWindowRunsUnguarded) {
  testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  testing::LogCapture logs;
  SingleInstance instance(instanceName("io.velk.Test", "/cfg"));
  EXPECT_EQ(instance.claim(""), SingleInstance::Outcome::Alone);
  EXPECT_EQ(logs.count("velk-zuzo: no session bus; a second window of this configuration is not prevented"), 1);
}

}  // namespace
}  // namespace velk::shell
