// Prints: OpenConversation of a 2,000-turn conversation through the bridge, as far as
// the reply text handed to WebKit, against fetching the same bytes with raw libcurl
// and parsing them once (goal <= 2x); the steps of that call in one thread (decoding
// the snapshot, mapping it to the page's record, writing the reply); and a batch of
// relayed events written into the script that delivers them, against copying their
// bytes once.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/conversations.hpp"
#include "base/format.hpp"
#include "base/heap.hpp"
#include "history.hpp"
#include "paired.hpp"
#include "shell/bridge.hpp"
#include "shell/event_batch.hpp"
#include "shell/host.hpp"
#include "support/fake_brain.hpp"
#include "support/fake_issuer.hpp"
#include "support/scratch.hpp"
#include "types/codec.hpp"
#include "usersession/config.hpp"

using namespace velk;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The window as the App sees it, minus the window: events are dropped.
class NoWindow final : public shell::Host {
 public:
  const Context& context() const override { return ctx_; }
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  Result<std::string> openFileDialog(const std::string&, const std::vector<shell::FileFilter>&) override {
    return std::string();
  }

 private:
  Context ctx_ = Context::Background();
};

// Seconds per run of `fn`, the best of `reps` (the floor of a step in one thread).
template <class Fn>
double bestSeconds(int reps, Fn&& fn) {
  double best = 1e9;
  for (int i = 0; i < reps; ++i) {
    auto t = Clock::now();
    fn();
    best = std::min(best, secondsSince(t));
  }
  return best;
}

std::string envelope(int i) {
  // An activity step as the agent publishes it: a tool call with a few arguments.
  return strfmt(R"({"event_id":"01J%08d","event_type":"activity.tool_call","conversation_id":"01HZXCONV",)"
                R"("activity_channel_id":"ch-1","payload":{"turn_id":"t%d","tool":"read_file","arguments":)"
                R"({"path":"src/app/conversations.cpp","offset":%d,"limit":200},"summary":"Reading \"conversations.cpp\"\n",)"
                R"("started_at":"2026-01-01T00:00:00.123Z"}})",
                i, i, i * 10);
}

}  // namespace

int main() {
  keepFreedHeap();  // as the program's own main does
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int rounds = 7;

  // The App signed in against loopback fakes, without a bus: the call's only wait is
  // the brain service.
  testing::FakeBrain brain;
  testing::FakeIssuer issuer;
  testing::TempDir dir;
  brain.reply("POST", "/api/activity-channels",
              testing::Reply::JSON(R"({"activity_channel_id":"ch","registered_at":"2026-01-01T00:00:00Z"})"));
  const std::string snap = bench::snapshot(2000);
  brain.reply("GET", "/api/conversations/c", testing::Reply::JSON(snap));
  usersession::Config session;
  session.BrainURL = brain.url();
  session.Issuer = issuer.url();
  session.ClientID = issuer.clientID;
  session.AccessToken = "tok";
  session.RefreshToken = "rt";
  session.Expiry = Time::Now().add(std::chrono::hours(1));
  session.UserID = "u";
  if (auto st = usersession::SaveTo(dir / "config.json", session); !st) {
    std::fprintf(stderr, "session: %s\n", st.error().text().c_str());
    return 1;
  }
  app::App app(dir.path());
  app.dataHome = dir.path() + "/data";
  auto host = std::make_shared<NoWindow>();
  app.startup(host);
  shell::Bridge bridge;
  app.bind(bridge);

  const std::string call = R"({"op":"OpenConversation","args":["c"]})";
  std::size_t replyBytes = 0;
  auto open = [&](int calls) {
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
      auto reply = bridge.dispatch(call);
      if (!reply.starts_with(R"({"ok":true)")) std::fprintf(stderr, "OpenConversation failed: %.200s\n", reply.c_str());
      replyBytes = reply.size();
    }
    return calls / secondsSince(start);
  };
  const std::string url = brain.url() + "/api/conversations/c?include=active_task";
  open(2), bench::rawFetchAndParseRate(url, 2);  // warm-up
  std::vector<double> ours, raw, ratios;
  for (int round = 0; round < rounds; ++round) {
    double o = 0, r = 0;
    bench::inTurn(round, [&] { r = bench::rawFetchAndParseRate(url, 10); }, [&] { o = open(10); });
    ours.push_back(o), raw.push_back(r), ratios.push_back(r / o);
  }
  std::printf("OpenConversation of 2000 turns (%zu bytes fetched, %zu-byte reply to WebKit), median of %d rounds\n",
              snap.size(), replyBytes, rounds);
  std::printf("  raw libcurl fetch + one parse:  %7.2f ms\n", 1e3 / bench::spreadOf(raw).median);
  std::printf("  bridge call to the reply text:  %7.2f ms\n", 1e3 / bench::spreadOf(ours).median);
  std::printf("  bridge/raw time: %s (goal <= 2x)\n", bench::ratioText(ratios).c_str());

  // Reopening the same conversation from the local memory, which every open above kept,
  // against opening it from the service.
  const std::string storedCall = R"({"op":"OpenStoredConversation","args":["c"]})";
  std::size_t storedBytes = 0;
  auto openStored = [&](int calls) {
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
      auto reply = bridge.dispatch(storedCall);
      if (reply.find(R"("turn_id":"t1999")") == std::string::npos) std::fprintf(stderr, "stored copy incomplete: %.200s\n", reply.c_str());
      storedBytes = reply.size();
    }
    return calls / secondsSince(start);
  };
  std::vector<double> stored, service, storedRatios;
  for (int round = 0; round < rounds; ++round) {
    double m = 0, o = 0;
    bench::inTurn(round, [&] { m = openStored(10); }, [&] { o = open(10); });
    stored.push_back(m), service.push_back(o), storedRatios.push_back(o / m);
  }
  std::printf("Reopening those 2000 turns (%zu-byte reply), median of %d rounds\n", storedBytes, rounds);
  std::printf("  from the service (OpenConversation):      %7.2f ms\n", 1e3 / bench::spreadOf(service).median);
  std::printf("  from the memory (OpenStoredConversation): %7.2f ms\n", 1e3 / bench::spreadOf(stored).median);
  std::printf("  memory/service time: %s (goal <= 0.2x)\n", bench::ratioText(storedRatios).c_str());

  // The same call's steps, each alone in this thread.
  auto decoded = types::Decode<types::ConversationSnapshot>(snap);
  auto history = app::historyFromSnapshot(*decoded);
  std::string text;
  double parseS = bestSeconds(20, [&] { bench::simdjsonParse(snap); });
  double decodeS = bestSeconds(20, [&] { (void)types::Decode<types::ConversationSnapshot>(snap); });
  double mapS = bestSeconds(20, [&] { (void)app::historyFromSnapshot(*types::Decode<types::ConversationSnapshot>(snap)); });
  double writeS = bestSeconds(20, [&] { text = json::toText(history); });
  std::printf("  steps, best of 20 in one thread:\n");
  std::printf("    simdjson parse alone (floor):  %6.2f ms\n", parseS * 1e3);
  std::printf("    decode the snapshot:           %6.2f ms\n", decodeS * 1e3);
  std::printf("    decode and map to the page's:  %6.2f ms\n", mapS * 1e3);
  std::printf("    write the reply text:          %6.2f ms (%zu bytes, %.0f MB/s)\n", writeS * 1e3, text.size(),
              text.size() / writeS / 1e6);

  // Events: 1,000 relayed envelopes, as one flush of a busy second delivers them.
  std::vector<std::string> envelopes;
  std::size_t eventBytes = 0;
  for (int i = 0; i < 1000; ++i) eventBytes += envelopes.emplace_back(envelope(i)).size();
  std::vector<double> batchRates, copyRates, batchRatios;
  std::size_t scriptBytes = 0, copied = 0;
  for (int round = 0; round < rounds; ++round) {
    double b = 0, c = 0;
    bench::inTurn(
        round,
        [&] {
          auto t = Clock::now();
          for (int rep = 0; rep < 50; ++rep) {
            std::string all;
            for (const auto& e : envelopes) all += e;
            copied += all.size();
          }
          c = 50 / secondsSince(t);
        },
        [&] {
          auto t = Clock::now();
          shell::EventBatch batch;
          for (int rep = 0; rep < 50; ++rep) {
            for (const auto& e : envelopes) batch.add("velk:activity", e);
            scriptBytes = batch.take().size();
          }
          b = 50 / secondsSince(t);
        });
    batchRates.push_back(b), copyRates.push_back(c), batchRatios.push_back(c / b);
  }
  std::printf("A batch of 1000 relayed events (%zu bytes of envelopes, %zu-byte script), median of %d rounds\n",
              eventBytes, scriptBytes, rounds);
  std::printf("  their bytes copied once (floor): %7.3f ms\n", 1e3 / bench::spreadOf(copyRates).median);
  std::printf("  written into the script:         %7.3f ms (%.0f MB/s)\n", 1e3 / bench::spreadOf(batchRates).median,
              eventBytes * bench::spreadOf(batchRates).median / 1e6);
  std::printf("  script/copy time: %s\n", bench::ratioText(batchRatios).c_str());

  app.shutdown(host);
  return copied == 0;
}
