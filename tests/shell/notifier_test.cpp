// Desktop notifications against a real dbus-daemon and the test's notification service
// (notification_server), which reports every call it gets as one JSON line.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/private_bus.hpp"
#include "support/logcapture.hpp"
#include "shell/notifier.hpp"

namespace velk::shell {
namespace {

using Json = nlohmann::json;
constexpr const char* kAppID = "io.velk.Test";

using velk::testing::PrivateBus;
// Initialised at namespace scope, so the private bus is set up once, before any test runs, and
// every Service and Notifier here reaches it through PrivateBus::address().
const auto* const kBus = velk::testing::usePrivateBus();

// Runs the notification_server process, writing commands to its stdin and reading from its stdout
// one JSON line per call it got, so each test can check exactly what the Notifier sent and in what
// order.
class Service {
 public:
  // With markup false the server is started with --plain, and with actions false it is started
  // with --no-actions; the tests then expect an unescaped body and only the default action.
  explicit Service(bool markup = true, bool actions = true) {
    GError* err = nullptr;
    std::vector<const char*> argv{NOTIFICATION_SERVER_BIN};
    if (!markup) argv.push_back("--plain");
    if (!actions) argv.push_back("--no-actions");
    // g_subprocess_newv needs argv to end with a null entry.
    argv.push_back(nullptr);
    proc_ = g_subprocess_newv(argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &err);
    if (proc_ == nullptr) throw std::runtime_error(err->message);
    out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(proc_));
    // The constructor blocks until the first line arrives, and that line must be exactly
    // {"ready":true}, so no test calls the Notifier before the server says it is ready.
    if (next() != Json{{"ready", true}}) throw std::runtime_error("notification_server did not start");
  }
  ~Service() {
    // Closing stdin comes first, then the wait for the process to exit, and only after that are
    // the stream and process unreferenced.
    g_output_stream_close(g_subprocess_get_stdin_pipe(proc_), nullptr, nullptr);
    g_subprocess_wait(proc_, nullptr, nullptr);
    g_object_unref(out_);
    g_object_unref(proc_);
  }
  /// The next call the service got; blocks until it comes.
  Json next() {
    // This returns null at end of stream or on a read error; next() then gives JSON null, so a
    // server that died compares unequal instead of blocking forever. A line that is not JSON makes
    // Json::parse throw.
    gchar* line = g_data_input_stream_read_line_utf8(out_, nullptr, nullptr, nullptr);
    if (line == nullptr) return nullptr;
    Json j = Json::parse(line);
    g_free(line);
    return j;
  }
  void command(const std::string& line) {
    std::string cmd = line + "\n";
    g_output_stream_write_all(g_subprocess_get_stdin_pipe(proc_), cmd.data(), cmd.size(), nullptr, nullptr, nullptr);
  }
  void click(unsigned id, const std::string& action = "") {
    // An empty action sends a body click as "click <id>"; otherwise it sends a button press, so
    // click(7, "allow") writes "action 7 allow".
    std::string cmd = (action.empty() ? "click " + std::to_string(id) : "action " + std::to_string(id) + " " + action) + "\n";
    g_output_stream_write_all(g_subprocess_get_stdin_pipe(proc_), cmd.data(), cmd.size(), nullptr, nullptr, nullptr);
  }

 private:
  GSubprocess* proc_ = nullptr;
  GDataInputStream* out_ = nullptr;
};

// The window as the Notifier sees it through its two callbacks: active answers windowActive, and
// clicked collects every activation report.
struct Window {
  bool active = false;
  std::vector<std::string> clicked;
};

// Both lambdas capture w by reference, so the Window must outlive the Notifier. The address can be
// overridden so a test can point at a bus that does not exist.
Notifier::Options optionsFor(Window& w, std::string address = PrivateBus::address()) {
  return {.appId = kAppID,
          .appName = "velk-zuzo",
          .busAddress = std::move(address),
          .windowActive = [&w] { return w.active; },
          .activated = [&w](const std::string& key, const std::string& action, const std::string& token) {
            // Each report is recorded as "key action token"; a body click on notification 5 for
            // key k2 is recorded as "k2 default token-5".
            w.clicked.push_back(key + " " + action + " " + token);
          }};
}

// Clicks arrive as bus signals on the default main context; run it until one is seen.
bool waitForClick(Window& w) {
  // The context is iterated without blocking (FALSE), so this loop spins, dispatching bus signals,
  // until a click is recorded or ten seconds pass.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (w.clicked.empty() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return !w.clicked.empty();
}

// show returns true only when a Notify went out. Each key is shown at most once, and a key refused
// while the window was active stays refused.
TEST(Notifier, OneNotificationPerKeyWhileTheWindowIsInactive) {
  Service service;
  Window w;
  Notifier n(optionsFor(w));

  ASSERT_TRUE(n.show({.key = "clarification:c1:q1", .title = "Refactor the relay", .body = "Waiting for your approval to run bash"}));
  Json shown = service.next();
  EXPECT_EQ(shown["app_name"], "velk-zuzo");
  EXPECT_EQ(shown["app_icon"], kAppID);
  EXPECT_EQ(shown["desktop_entry"], kAppID);
  EXPECT_EQ(shown["summary"], "Refactor the relay");
  EXPECT_EQ(shown["body"], "Waiting for your approval to run bash");
  EXPECT_EQ(shown["actions"], (Json{"default", "Show"}));

  // A replay of the same clarification, and one that came while the user looked at the
  // window, show nothing, not even later.
  EXPECT_FALSE(n.show({.key = "clarification:c1:q1", .title = "Refactor the relay", .body = "again"}));
  w.active = true;
  EXPECT_FALSE(n.show({.key = "clarification:c1:q2", .title = "Refactor the relay", .body = "seen in the window"}));
  w.active = false;
  // q2 was refused while the window was active, so it is refused again once the window is
  // inactive.
  EXPECT_FALSE(n.show({.key = "clarification:c1:q2", .title = "Refactor the relay", .body = "seen in the window"}));
  // Refused shows send nothing, so the next line the server reports must be this Notify; any stray
  // call would be read first and fail the check.
  ASSERT_TRUE(n.show({.key = "barrier", .title = "barrier", .body = ""}));
  EXPECT_EQ(service.next()["summary"], "barrier");
}

TEST(Notifier, WithdrawClosesOnlyWhatIsUp) {
  Service service;
  Window w;
  Notifier n(optionsFor(w));
  ASSERT_TRUE(n.show({.key = "k1", .title = "one", .body = ""}));
  // This is the id the server assigned; the CloseNotification for k1 must carry it.
  unsigned id = service.next()["id"];

  n.withdraw("unknown");
  n.withdraw("k1");
  EXPECT_EQ(service.next(), (Json{{"method", "CloseNotification"}, {"id", id}}));
  // The barrier Notify that follows proves that neither this withdraw nor the one for the unknown
  // key put a call on the bus.
  n.withdraw("k1");  // already withdrawn: nothing goes out
  ASSERT_TRUE(n.show({.key = "barrier", .title = "barrier", .body = ""}));
  EXPECT_EQ(service.next()["method"], "Notify");
}

TEST(Notifier, AClickReportsItsKeyAndActivationToken) {
  Service service;
  Window w;
  Notifier n(optionsFor(w));
  ASSERT_TRUE(n.show({.key = "k1", .title = "one", .body = ""}));
  ASSERT_TRUE(n.show({.key = "k2", .title = "two", .body = ""}));
  // This discards k1's Notify, so the next line is k2's and gives the id to click.
  service.next();
  unsigned second = service.next()["id"];
  service.click(second);
  ASSERT_TRUE(waitForClick(w));
  EXPECT_EQ(w.clicked, std::vector<std::string>{"k2 default token-" + std::to_string(second)});
}

// Waits until `count` clicks were heard.
bool waitForClicks(Window& w, std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (w.clicked.size() < count && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return w.clicked.size() >= count;
}

// These are pairs of action id and label. On the wire they follow "default", "Show" as a flat list
// of id, label, id, label.
const std::vector<NotificationAction> kApprovalActions{{"allow", "Allow once"}, {"deny", "Deny"}, {"open", "Open"}};

TEST(Notifier, ButtonsAreOfferedAndEachAnswersOnce) {
  Service service;
  Window w;
  Notifier n(optionsFor(w));
  // Different groups keep the two notifications from replacing each other.
  ASSERT_TRUE(n.show({.key = "a1", .group = "c1", .title = "one", .body = "", .actions = kApprovalActions}));
  Json shown = service.next();
  EXPECT_EQ(shown["actions"], (Json{"default", "Show", "allow", "Allow once", "deny", "Deny", "open", "Open"}));
  ASSERT_TRUE(n.show({.key = "a2", .group = "c2", .title = "two", .body = "", .actions = kApprovalActions}));
  unsigned first = shown["id"], second = service.next()["id"];

  // The same button delivered twice answers once; the click on the other one is the barrier.
  service.click(first, "allow");
  service.click(first, "allow");
  service.click(second, "deny");
  // The deny click is written after both allow clicks, so once two reports are in, the duplicate
  // allow has already been delivered and must have been dropped.
  ASSERT_TRUE(waitForClicks(w, 2));
  EXPECT_EQ(w.clicked, (std::vector<std::string>{"a1 allow token-" + std::to_string(first),
                                                 "a2 deny token-" + std::to_string(second)}));
}

TEST(Notifier, AServiceWithoutButtonsGetsOnlyTheBodyClick) {
  // Markup stays on and buttons are off, so the Notifier offers only the default action even
  // though the notification asks for three buttons.
  Service service(true, false);
  Window w;
  Notifier n(optionsFor(w));
  ASSERT_TRUE(n.show({.key = "a1", .group = "c1", .title = "one", .body = "", .actions = kApprovalActions}));
  Json shown = service.next();
  EXPECT_EQ(shown["actions"], (Json{"default", "Show"}));
  service.click(shown["id"]);
  ASSERT_TRUE(waitForClick(w));
  EXPECT_EQ(w.clicked[0], "a1 default token-" + std::to_string(unsigned(shown["id"])));
}

// A second show in the same group names the group's current notification id in replaces_id, and a
// notification in a new group uses 0.
TEST(Notifier, OneNotificationPerGroupIsReplaced) {
  Service service;
  Window w;
  Notifier n(optionsFor(w));
  ASSERT_TRUE(n.show({.key = "q1", .group = "c1", .title = "first question", .body = ""}));
  Json first = service.next();
  EXPECT_EQ(first["replaces_id"], 0);
  ASSERT_TRUE(n.show({.key = "q2", .group = "c1", .title = "second question", .body = ""}));
  Json second = service.next();
  EXPECT_EQ(second["replaces_id"], first["id"]);
  ASSERT_TRUE(n.show({.key = "q3", .group = "c2", .title = "another conversation", .body = ""}));
  EXPECT_EQ(service.next()["replaces_id"], 0);

  // The replaced one is not up any more: withdrawing it leaves the newer alone.
  n.withdraw("q1");
  // Withdrawing q1 sends nothing because q2 replaced it; only q2's close goes out, carrying the id
  // it shares with the replaced one.
  n.withdraw("q2");
  EXPECT_EQ(service.next(), (Json{{"method", "CloseNotification"}, {"id", second["id"]}}));
  // Once closed, the group starts afresh.
  ASSERT_TRUE(n.show({.key = "q4", .group = "c1", .title = "third question", .body = ""}));
  // After the close, group c1 has nothing up, so q4 replaces nothing.
  EXPECT_EQ(service.next()["replaces_id"], 0);
}

TEST(Notifier, AFloodForOneConversationWaitsInOneSlotWhileTheServiceHangs) {
  Service service;
  Window w;
  Notifier n(optionsFor(w));
  // The first show connects to the bus and reads the server's capabilities, so the shows timed
  // below do not wait on that setup.
  ASSERT_TRUE(n.show({.key = "warm-up", .title = "", .body = ""}));  // connected, capabilities read
  service.next();
  // The server reports each command as a line; the test relies on it leaving Notify unanswered
  // between "hold" and "release".
  service.command("hold");
  ASSERT_EQ(service.next()["command"], "hold");

  // The first call hangs on its thread; the flood behind it returns at once and only the
  // newest is kept for when the service answers.
  std::jthread first([&n] { n.show({.key = "q0", .group = "c1", .title = "question 0", .body = ""}); });
  Json held = service.next();
  ASSERT_EQ(held["summary"], "question 0");
  // All fifty shows return true while q0 is still unanswered, and each one overwrites the single
  // pending slot for group c1.
  for (int i = 1; i <= 50; ++i) {
    EXPECT_TRUE(n.show({.key = "q" + std::to_string(i), .group = "c1", .title = "question " + std::to_string(i), .body = ""}));
  }
  service.command("release");
  ASSERT_EQ(service.next()["command"], "release");
  // After the release only q50 is sent, and it replaces the held q0 by its id; q1 through q49
  // never reach the bus.
  Json newest = service.next();
  EXPECT_EQ(newest["summary"], "question 50");
  EXPECT_EQ(newest["replaces_id"], held["id"]);
  first.join();

  // Nothing else went out for the group: the next call is the barrier's.
  ASSERT_TRUE(n.show({.key = "barrier", .title = "barrier", .body = ""}));
  EXPECT_EQ(service.next()["summary"], "barrier");
}

TEST(Notifier, TextIsEscapedAndCut) {
  const std::string longName(10 * 1024, 'n');
  // Each control character becomes one space, tab included, while a line feed survives only in the
  // body: "bell\a tab" becomes "bell  tab", and the body's "\r\x7f" becomes two spaces.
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
    // Each case starts its own server, because markup support is fixed when the server starts.
    Service service(c.markup);
    Window w;
    Notifier n(optionsFor(w));
    ASSERT_TRUE(n.show({.key = "k", .title = c.title, .body = c.body}));
    Json shown = service.next();
    EXPECT_EQ(shown["summary"], c.wantSummary) << c.title.substr(0, 40);
    EXPECT_EQ(shown["body"], c.wantBody) << c.body;
  }
}

TEST(Notifier, NotificationTextRepairsAndCounts) {
  // A limit counts characters and an overflow is cut to the limit plus "…", so "héllo!" (6
  // characters) becomes "héllo…". An invalid byte becomes U+FFFD, and a C1 control becomes a space
  // even when line feeds are kept.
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
  // The first address is the private bus with no notification server running, and the second names
  // no bus at all. In both cases each show fails, withdraw is silent, and exactly one line is
  // logged.
  for (std::string address : {PrivateBus::address(), std::string("unix:path=/nonexistent/velk-test-bus")}) {
    testing::LogCapture logs;
    Window w;
    Notifier n(optionsFor(w, address));
    EXPECT_FALSE(n.show({.key = "k1", .title = "one", .body = ""}));
    EXPECT_FALSE(n.show({.key = "k2", .title = "two", .body = ""}));
    n.withdraw("k1");
    auto lines = logs.messages();
    ASSERT_EQ(lines.size(), 1u) << logs.all();
    EXPECT_TRUE(lines[0].starts_with("velk-zuzo: desktop notifications unavailable: ")) << lines[0];
  }
}

}  // namespace
}  // namespace velk::shell
