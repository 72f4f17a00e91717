#pragma once
// An App against loopback peers: a fake brain service, a fake issuer, the test
// binary's nats-server and a session file in a scratch directory, with a window
// host that records page events and answers the file dialog as told; and the page's
// side of it, calls through the bridge table as the page makes them.

#include <gtest/gtest.h>

#include <nats/nats.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "base/format.hpp"
#include "base/time.hpp"
#include "natsbus/subjects.hpp"
#include "shell/bridge.hpp"
#include "shell/host.hpp"
#include "support/bus.hpp"
#include "support/fake_brain.hpp"
#include "support/fake_issuer.hpp"
#include "support/logcapture.hpp"
#include "support/nats_server.hpp"
#include "support/scratch.hpp"
#include "usersession/config.hpp"

namespace velk::testing {

using Json = nlohmann::ordered_json;

/// The window as the App sees it.
class FakeHost final : public shell::Host {
 public:
  struct Event {
    std::string name;
    Json payload;
  };
  struct Dialog {
    std::string title;
    std::vector<shell::FileFilter> filters;
  };

  FakeHost() {
    auto [c, cancel] = Context::WithCancel(Context::Background());
    ctx_ = c;
    cancel_ = cancel;
  }
  ~FakeHost() override { cancel_(); }
  /// The window closes: its context ends.
  void close() { cancel_(); }

  const Context& context() const override { return ctx_; }
  void emit(std::string_view name, const Json& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), payload});
  }
  Result<std::string> openFileDialog(const std::string& title, const std::vector<shell::FileFilter>& filters) override {
    std::lock_guard lock(mu_);
    dialogs_.push_back({title, filters});
    return dialogAnswer;
  }

  Result<std::string> saveFileDialog(const std::string& title, const std::string& name) override {
    std::lock_guard lock(mu_);
    dialogs_.push_back({title + ": " + name, {}});
    return saveAnswer;
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Dialog> dialogs() const {
    std::lock_guard lock(mu_);
    return dialogs_;
  }
  Result<std::string> dialogAnswer = std::string();
  Result<std::string> saveAnswer = std::string();

 private:
  mutable std::mutex mu_;  // guards events_ and dialogs_
  std::vector<Event> events_;
  std::vector<Dialog> dialogs_;
  Context ctx_;
  CancelFunc cancel_;
};

inline constexpr const char* kAccessToken = "at-secret-7f3a";
inline constexpr const char* kRefreshToken = "rt-secret-91bc";

/// One signed-in user's world. The session file names the fake peers; `natsURL`
/// decides whether the bus is reachable.
struct AppWorld {
  FakeBrain brain;
  FakeIssuer issuer;
  TempDir dir;
  std::string user = uniqueName("u");
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::unique_ptr<app::App> app;
  natsbus::Bus agent;  // the agent side's own connection

  AppWorld() {
    brain.reply("POST", "/api/activity-channels",
                Reply::JSON(R"({"activity_channel_id":"ch-app","registered_at":"2026-01-01T00:00:00Z"})"));
    app = std::make_unique<app::App>(dir.path());
    app->dataHome = dir / "data";  // the local memory stays in the test's directory
  }
  ~AppWorld() {
    if (app) app->shutdown(host);
    agent.Close();
  }

  /// Writes the session file; an empty `natsURL` leaves the bus unset.
  void writeSession(const std::string& natsURL, Time expiry = Time::Now().add(std::chrono::hours(1))) {
    usersession::Config c;
    c.BrainURL = brain.url();
    c.NATSURL = natsURL;
    c.Issuer = issuer.url();
    c.ClientID = issuer.clientID;
    c.AccessToken = kAccessToken;
    c.RefreshToken = kRefreshToken;
    c.Expiry = expiry;
    c.UserID = user;
    ASSERT_TRUE(usersession::SaveTo(dir / "config.json", c));
  }
  /// A session on the shared nats-server, and the agent side's connection to it.
  void writeRunningSession() {
    agent = connectTestBus();
    writeSession(NatsServer::Shared().url());
  }

  void start() { app->startup(host); }

  /// The latest input published on the conversation's input subject, with its
  /// Authorization header.
  struct Input {
    Json envelope;
    std::string authorization;
    std::uint64_t seq = 0;
  };
  std::optional<Input> lastInput(const std::string& convID) {
    natsMsg* msg = nullptr;
    jsErrCode jerr{};
    auto subject = natsbus::SubjectInput(user, convID);
    if (js_GetLastMsg(&msg, agent.JetStream(), "VELK_INPUT", subject.c_str(), nullptr, &jerr) != NATS_OK) {
      return std::nullopt;
    }
    Input in;
    in.envelope = Json::parse(std::string(natsMsg_GetData(msg), natsMsg_GetDataLength(msg)));
    const char* auth = nullptr;
    if (natsMsgHeader_Get(msg, "Authorization", &auth) == NATS_OK && auth) in.authorization = auth;
    in.seq = natsMsg_GetSequence(msg);
    natsMsg_Destroy(msg);
    return in;
  }
};

/// One page call: the reply as the page's bridge would see it.
struct Page {
  shell::Bridge bridge;
  explicit Page(app::App& app) { app.bind(bridge); }
  Json call(const std::string& op, Json args = Json::array()) const {
    Json msg = {{"op", op}, {"args", std::move(args)}};
    return Json::parse(bridge.dispatch(msg.dump()));
  }
  /// The rejection text, or "" when the call succeeded.
  std::string error(const std::string& op, Json args = Json::array()) const {
    auto r = call(op, std::move(args));
    return r["ok"].get<bool>() ? "" : r["error"].get<std::string>();
  }
};

inline constexpr const char* kHistory =
    R"({"id":"%s","user_id":"u","name":"Talk","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z","turns":[]})";

/// The running App as the page drives it. Each test writes the session it needs and
/// starts the App; every test then checks that no secret reached the log.
struct AppTest : ::testing::Test {
  LogCapture logs;  // declared first: outlives the world's shutdown
  AppWorld w;
  std::unique_ptr<Page> page = std::make_unique<Page>(*w.app);

  void TearDown() override {
    // Neither the token nor the header that carries it is ever logged.
    for (const char* secret : {kAccessToken, kRefreshToken, "Bearer", "Authorization"}) {
      EXPECT_FALSE(logs.contains(secret)) << secret << " in the log:\n" << logs.all();
    }
  }
  int linesWith(std::string_view needle) const { return logs.count(needle); }
  void scriptHistory(const std::string& conv) {
    w.brain.reply("GET", "/api/conversations/" + conv, Reply::JSON(strfmt(kHistory, conv)));
  }
};

}  // namespace velk::testing
