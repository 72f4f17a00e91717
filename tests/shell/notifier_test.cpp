// Desktop notifications against a real dbus-daemon and the test's notification service
// (notification_server), which reports every call it gets as one JSON line.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "support/logcapture.hpp"
#include "shell/notifier.hpp"

namespace velk::shell {
namespace {

using Json = nlohmann::json;
constexpr const char* kAppID = "io.velk.Test";

// One private session bus for the whole suite; every test gets its own service.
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
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

class Service {
 public:
  explicit Service(bool markup = true) {
    GError* err = nullptr;
    const char* argv[] = {NOTIFICATION_SERVER_BIN, markup ? nullptr : "--plain", nullptr};
    proc_ = g_subprocess_newv(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &err);
    if (proc_ == nullptr) throw std::runtime_error(err->message);
    out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(proc_));
    if (next() != Json{{"ready", true}}) throw std::runtime_error("notification_server did not start");
  }
  ~Service() {
    g_output_stream_close(g_subprocess_get_stdin_pipe(proc_), nullptr, nullptr);
    g_subprocess_wait(proc_, nullptr, nullptr);
    g_object_unref(out_);
    g_object_unref(proc_);
  }
  /// The next call the service got; blocks until it comes.
  Json next() {
    gchar* line = g_data_input_stream_read_line_utf8(out_, nullptr, nullptr, nullptr);
    if (line == nullptr) return nullptr;
    Json j = Json::parse(line);
    g_free(line);
    return j;
  }
  void click(unsigned id) {
    std::string cmd = "click " + std::to_string(id) + "\n";
    g_output_stream_write_all(g_subprocess_get_stdin_pipe(proc_), cmd.data(), cmd.size(), nullptr, nullptr, nullptr);
  }

 private:
  GSubprocess* proc_ = nullptr;
  GDataInputStream* out_ = nullptr;
};

struct Window {
  bool active = false;
  std::vector<std::string> clicked;
};

Notifier::Options optionsFor(Window& w, std::string address = PrivateBus::address()) {
  return {.appId = kAppID,
          .appName = "velk-zuzo",
          .busAddress = std::move(address),
          .windowActive = [&w] { return w.active; },
          .activated = [&w](const std::string& key, const std::string& token) { w.clicked.push_back(key + " " + token); }};
}

// Clicks arrive as bus signals on the default main context; run it until one is seen.
bool waitForClick(Window& w) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (w.clicked.empty() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return !w.clicked.empty();
}

TEST(Notifier, OneNotificationPerKeyWhileTheWindowIsInactive) {
  Service service;
  Window w;
  Notifier n(optionsFor(w));

  ASSERT_TRUE(n.show("clarification:c1:q1", "Refactor the relay", "Waiting for your approval to run bash"));
  Json shown = service.next();
  EXPECT_EQ(shown["app_name"], "velk-zuzo");
  EXPECT_EQ(shown["app_icon"], kAppID);
  EXPECT_EQ(shown["desktop_entry"], kAppID);
  EXPECT_EQ(shown["summary"], "Refactor the relay");
  EXPECT_EQ(shown["body"], "Waiting for your approval to run bash");
  EXPECT_EQ(shown["actions"], (Json{"default", "Show"}));

  // A replay of the same clarification, and one that came while the user looked at the
  // window, show nothing, not even later.
  EXPECT_FALSE(n.show("clarification:c1:q1", "Refactor the relay", "again"));
  w.active = true;
  EXPECT_FALSE(n.show("clarification:c1:q2", "Refactor the relay", "seen in the window"));
  w.active = false;
  EXPECT_FALSE(n.show("clarification:c1:q2", "Refactor the relay", "seen in the window"));
  ASSERT_TRUE(n.show("barrier", "barrier", ""));
  EXPECT_EQ(service.next()["summary"], "barrier");
}

TEST(Notifier, WithdrawClosesOnlyWhatIsUp) {
  Service service;
  Window w;
  Notifier n(optionsFor(w));
  ASSERT_TRUE(n.show("k1", "one", ""));
  unsigned id = service.next()["id"];

  n.withdraw("unknown");
  n.withdraw("k1");
  EXPECT_EQ(service.next(), (Json{{"method", "CloseNotification"}, {"id", id}}));
  n.withdraw("k1");  // already withdrawn: nothing goes out
  ASSERT_TRUE(n.show("barrier", "barrier", ""));
  EXPECT_EQ(service.next()["method"], "Notify");
}

TEST(Notifier, AClickReportsItsKeyAndActivationToken) {
  Service service;
  Window w;
  Notifier n(optionsFor(w));
  ASSERT_TRUE(n.show("k1", "one", ""));
  ASSERT_TRUE(n.show("k2", "two", ""));
  service.next();
  unsigned second = service.next()["id"];
  service.click(second);
  ASSERT_TRUE(waitForClick(w));
  EXPECT_EQ(w.clicked, std::vector<std::string>{"k2 token-" + std::to_string(second)});
}

TEST(Notifier, TextIsEscapedAndCut) {
  const std::string longName(10 * 1024, 'n');
  struct Case {
    bool markup;
    std::string title, body, wantSummary, wantBody;
  } cases[] = {
      // The summary is plain text everywhere; the body is escaped only for a service
      // that reads markup in it.
      {true, "<b>Tom & Jerry</b>", "<i>bash</i> & co", "<b>Tom & Jerry</b>", "&lt;i&gt;bash&lt;/i&gt; &amp; co"},
      {false, "<b>Tom & Jerry</b>", "<i>bash</i> & co", "<b>Tom & Jerry</b>", "<i>bash</i> & co"},
      {true, longName, "", std::string(kNotificationTitleLimit, 'n') + "…", ""},
      {true, "bell\a tab\t\x1b[31mred", "line\nnext\r\x7f", "bell  tab  [31mred", "line\nnext  "},
  };
  for (auto& c : cases) {
    Service service(c.markup);
    Window w;
    Notifier n(optionsFor(w));
    ASSERT_TRUE(n.show("k", c.title, c.body));
    Json shown = service.next();
    EXPECT_EQ(shown["summary"], c.wantSummary) << c.title.substr(0, 40);
    EXPECT_EQ(shown["body"], c.wantBody) << c.body;
  }
}

TEST(Notifier, NotificationTextRepairsAndCounts) {
  struct Case {
    std::string in;
    std::size_t limit;
    bool keepLineFeeds;
    std::string want;
  } cases[] = {
      {"", 5, false, ""},
      {"héllo", 5, false, "héllo"},   // counted in characters, not bytes
      {"héllo!", 5, false, "héllo…"},
      {"a\xff" "b", 5, false, "a\uFFFDb"},  // invalid UTF-8 repaired
      {"a\nb", 5, false, "a b"},
      {"a\nb", 5, true, "a\nb"},
      {"a\u0085b", 5, true, "a b"},  // C1 control
  };
  for (auto& c : cases) EXPECT_EQ(notificationText(c.in, c.limit, c.keepLineFeeds), c.want) << c.in;
}

TEST(Notifier, MissingServiceOrBusIsLoggedOnce) {
  for (std::string address : {PrivateBus::address(), std::string("unix:path=/nonexistent/velk-test-bus")}) {
    testing::LogCapture logs;
    Window w;
    Notifier n(optionsFor(w, address));
    EXPECT_FALSE(n.show("k1", "one", ""));
    EXPECT_FALSE(n.show("k2", "two", ""));
    n.withdraw("k1");
    auto lines = logs.messages();
    ASSERT_EQ(lines.size(), 1u) << logs.all();
    EXPECT_TRUE(lines[0].starts_with("velk-zuzo: desktop notifications unavailable: ")) << lines[0];
  }
}

}  // namespace
}  // namespace velk::shell
