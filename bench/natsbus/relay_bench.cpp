// How fast events travel from the bus to the page callback through the relay, next
// to a bare cnats subscriber on the same server in the same run (the ceiling).
//
//   core:      N activity events published back to back on core subjects
//   jetstream: N attention events stored first, then consumed by a fresh consumer
//              (alternating rounds, one conversation each); beside the bare push
//              consumer, a bare pull consumer fetching the relay's batch of 500 at a
//              time shows what pulling itself costs
//   paced:     1,000 events/s for two seconds on each path, latency publish -> emit
//
// Goals: relay core rate and stored replay rate >= 70% of the bare subscriber's;
// p99 < 2 ms at 1,000 events/s.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/format.hpp"
#include "base/heap.hpp"
#include "base/log.hpp"
#include "natsbus/natsbus.hpp"
#include "paired.hpp"
#include "relay/relay.hpp"
#include "support/nats_server.hpp"

using namespace velk;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::string eventData(int i) {
  char buf[160];
  std::snprintf(buf, sizeof buf,
                R"({"event_id":"e%d","event_type":"activity.step","conversation_id":"c1","payload":{"t":%lld}})", i,
                static_cast<long long>(nowNs()));
  return buf;
}

std::int64_t stampOf(std::string_view data) {
  auto at = data.find("\"t\":");
  return at == std::string_view::npos ? 0 : std::strtoll(data.data() + at + 4, nullptr, 10);
}

// The page reads the stamp from the envelope in whichever form the relay hands it on.
std::int64_t stampOf(const relay::Payload& p) {
  if (!p.value) return stampOf(p.text);
  auto& payload = (*p.value)["payload"];
  return payload.is_object() && payload.contains("t") ? payload["t"].get<std::int64_t>() : 0;
}

// Receipt times and latencies of one run.
struct Sink {
  std::mutex mu;  // guards latencies, last
  std::condition_variable cv;
  std::vector<double> latencies;  // ms
  Clock::time_point last;
  std::size_t target = 0;  // the waiter is woken only when this many arrived
  void hit(std::int64_t stamp) {
    auto now = nowNs();
    std::lock_guard lock(mu);
    latencies.push_back(static_cast<double>(now - stamp) / 1e6);
    last = Clock::now();
    if (latencies.size() == target) cv.notify_all();
  }
  bool waitFor(std::size_t n, std::chrono::seconds limit) {
    std::unique_lock lock(mu);
    target = n;
    return cv.wait_for(lock, limit, [&] { return latencies.size() >= n; });
  }
  void reset(std::size_t expect) {
    std::lock_guard lock(mu);
    latencies.clear();
    latencies.reserve(expect);
    target = expect;
  }
};

struct Stats {
  double rate = 0, p50 = 0, p99 = 0;
  std::size_t got = 0;
};

Stats stats(Sink& s, Clock::time_point start) {
  std::lock_guard lock(s.mu);
  Stats out;
  out.got = s.latencies.size();
  if (out.got == 0) return out;
  auto secs = std::chrono::duration<double>(s.last - start).count();
  out.rate = secs > 0 ? static_cast<double>(out.got) / secs : 0;
  auto v = s.latencies;
  std::sort(v.begin(), v.end());
  out.p50 = v[v.size() / 2];
  out.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  return out;
}

void print(const char* what, const char* who, const Stats& s, std::size_t expected) {
  std::printf("%-28s %-6s %8zu/%-8zu %12.0f ev/s   p50 %7.3f ms   p99 %7.3f ms\n", what, who, s.got, expected, s.rate,
              s.p50, s.p99);
}

void onBare(natsConnection*, natsSubscription*, natsMsg* m, void* closure) {
  static_cast<Sink*>(closure)->hit(stampOf(std::string_view(natsMsg_GetData(m), natsMsg_GetDataLength(m))));
  natsMsg_Destroy(m);
}

// The bare consumers' options: the attention stream, from where `policy` says.
jsSubOptions attentionOptions(jsDeliverPolicy policy) {
  jsSubOptions so;
  jsSubOptions_Init(&so);
  so.Stream = "VELK_ATTENTION";
  so.Config.DeliverPolicy = policy;
  return so;
}

// cnats's own JetStream subscription: a push consumer of its own, acked after the callback.
natsSubscription* bareConsumer(const natsbus::Bus& bus, const std::string& subject, Sink& sink,
                               jsDeliverPolicy policy) {
  natsSubscription* sub = nullptr;
  jsSubOptions so = attentionOptions(policy);
  js_Subscribe(&sub, bus.JetStream(), subject.c_str(), onBare, &sink, nullptr, &so, nullptr);
  return sub;
}

// cnats's own pull subscription, drained by Fetch calls of 500 (the relay's batch),
// each message acked after the callback, as the relay's consumer does.
void barePullReplay(const natsbus::Bus& bus, const std::string& subject, const std::string& durable, Sink& sink,
                    std::size_t n) {
  natsSubscription* sub = nullptr;
  jsSubOptions so = attentionOptions(js_DeliverAll);
  if (js_PullSubscribe(&sub, bus.JetStream(), subject.c_str(), durable.c_str(), nullptr, &so, nullptr) != NATS_OK) {
    std::fprintf(stderr, "bare pull subscribe failed\n");
    return;
  }
  for (std::size_t got = 0; got < n;) {
    natsMsgList list{};
    if (natsSubscription_Fetch(&list, sub, 500, 5000, nullptr) != NATS_OK) break;
    for (int i = 0; i < list.Count; ++i) {
      natsMsg* m = list.Msgs[i];
      sink.hit(stampOf(std::string_view(natsMsg_GetData(m), natsMsg_GetDataLength(m))));
      natsMsg_Ack(m, nullptr);
    }
    got += static_cast<std::size_t>(list.Count);
    natsMsgList_Destroy(&list);
  }
  natsSubscription_Unsubscribe(sub);
  natsSubscription_Destroy(sub);
}

Context deadline(std::chrono::milliseconds d) {
  return Context::WithTimeout(Context::Background(), d).first;  // ends at its deadline
}

void flush(const natsbus::Bus& b) { natsConnection_FlushTimeout(b.Conn(), 5000); }

}  // namespace

int main(int argc, char** argv) {
  keepFreedHeap();  // as the program's own main does
  const int coreN = argc > 1 ? std::atoi(argv[1]) : 50000;
  // Stored replays long enough (a tenth of a second) that a round is not decided by a
  // millisecond of other work on the machine.
  const int jsN = argc > 2 ? std::atoi(argv[2]) : 20000;
  log::setSink([](std::string_view) {});  // the bus's records would drown the table

  testing::NatsServer server;
  if (auto st = server.Start(); !st) {
    std::fprintf(stderr, "nats-server: %s\n", st.error().text().c_str());
    return 1;
  }
  auto agent = natsbus::Connect({.URL = server.url(), .Name = "bench-agent"});
  auto relayBus = natsbus::Connect({.URL = server.url(), .Name = "bench-relay"});
  auto bareBus = natsbus::Connect({.URL = server.url(), .Name = "bench-bare"});
  if (!agent || !relayBus || !bareBus || !agent->EnsureStreams(deadline(10s))) {
    std::fprintf(stderr, "cannot reach the bench server\n");
    return 1;
  }

  Sink relaySink, bareSink;
  relay::Manager relay(*relayBus, [&](std::string_view, const relay::Payload& p) { relaySink.hit(stampOf(p)); },
                       "ubench", "ORIGINBENCH", "ch");
  if (auto st = relay.Subscribe(deadline(10s), "c1"); !st) {
    std::fprintf(stderr, "relay subscribe: %s\n", st.error().text().c_str());
    return 1;
  }
  flush(*relayBus);
  const std::string activity = natsbus::SubjectActivity("ubench", "c1", "ch");
  const std::string bareSubject = natsbus::SubjectActivity("ubench", "bare", "ch");

  natsSubscription* bareSub = nullptr;
  natsConnection_Subscribe(&bareSub, bareBus->Conn(), bareSubject.c_str(), onBare, &bareSink);
  natsSubscription_SetPendingLimits(bareSub, -1, -1);
  flush(*bareBus);

  std::printf("relay vs bare cnats subscriber (nats-server %s, loopback)\n", server.url().c_str());
  std::printf("%-28s %-6s %17s %17s\n", "run", "who", "received", "rate");

  // Core, back to back.
  auto coreRun = [&](const std::string& subject, Sink& sink) {
    sink.reset(static_cast<std::size_t>(coreN));
    auto start = Clock::now();
    for (int i = 0; i < coreN; ++i) {
      auto d = eventData(i);
      natsConnection_Publish(agent->Conn(), subject.c_str(), d.data(), static_cast<int>(d.size()));
    }
    flush(*agent);
    sink.waitFor(static_cast<std::size_t>(coreN), 30s);
    return stats(sink, start);
  };
  // Alternating rounds, each side first in turn, so that a burst of other work on
  // the machine lands on both; the ratio is taken per round and the round with the
  // median rate stands for each side.
  const int rounds = 7;
  std::vector<Stats> bareRuns, relayRuns;
  std::vector<double> coreRatios;
  for (int round = 0; round < rounds; ++round) {
    Stats b, r;
    if (round % 2 == 0) {
      b = coreRun(bareSubject, bareSink);
      r = coreRun(activity, relaySink);
    } else {
      r = coreRun(activity, relaySink);
      b = coreRun(bareSubject, bareSink);
    }
    bareRuns.push_back(b);
    relayRuns.push_back(r);
    coreRatios.push_back(b.rate > 0 ? r.rate / b.rate : 0);
  }
  auto medianRun = [](std::vector<Stats> runs) {
    std::sort(runs.begin(), runs.end(), [](const Stats& a, const Stats& b) { return a.rate < b.rate; });
    return runs[runs.size() / 2];
  };
  Stats bareCore = medianRun(bareRuns), relayCore = medianRun(relayRuns);
  print("core back-to-back (median)", "bare", bareCore, coreN);
  print("core back-to-back (median)", "relay", relayCore, coreN);

  // JetStream: stored first, then drained by a new consumer, in alternating rounds
  // (each round its own conversation, so every consumer starts at the beginning).
  auto store = [&](const std::string& subject) {
    jsCtx* js = agent->JetStream();
    for (int i = 0; i < jsN; ++i) {
      auto d = eventData(i);
      js_PublishAsync(js, subject.c_str(), d.data(), static_cast<int>(d.size()), nullptr);
      if (i % 1000 == 999) js_PublishAsyncComplete(js, nullptr);
    }
    js_PublishAsyncComplete(js, nullptr);
  };
  auto bareReplay = [&](const std::string& subject) {
    bareSink.reset(static_cast<std::size_t>(jsN));
    auto start = Clock::now();
    natsSubscription* sub = bareConsumer(*bareBus, subject, bareSink, js_DeliverAll);
    bareSink.waitFor(static_cast<std::size_t>(jsN), 60s);
    auto s = stats(bareSink, start);
    natsSubscription_Unsubscribe(sub);
    natsSubscription_Destroy(sub);
    return s;
  };
  relay::Manager fresh(*relayBus, [&](std::string_view, const relay::Payload& p) { relaySink.hit(stampOf(p)); },
                       "ubench", "ORIGINFRESH", "ch");
  auto relayReplay = [&](const std::string& convID) {
    relaySink.reset(static_cast<std::size_t>(jsN));
    auto start = Clock::now();
    (void)fresh.Subscribe(deadline(10s), convID);
    relaySink.waitFor(static_cast<std::size_t>(jsN), 60s);
    return stats(relaySink, start);
  };
  auto barePull = [&](const std::string& conv) {
    bareSink.reset(static_cast<std::size_t>(jsN));
    auto start = Clock::now();
    barePullReplay(*bareBus, natsbus::SubjectAttention("ubench", conv), "pull-" + conv, bareSink,
                   static_cast<std::size_t>(jsN));
    return stats(bareSink, start);
  };
  std::vector<Stats> bareStoredRuns, pullStoredRuns, relayStoredRuns;
  std::vector<double> storedRatios, pullRatios;
  for (int round = 0; round < rounds; ++round) {
    const std::string bareConv = strfmt("bare%d", round), pullConv = strfmt("pull%d", round),
                      relayConv = strfmt("s%d", round);
    store(natsbus::SubjectAttention("ubench", bareConv));
    store(natsbus::SubjectAttention("ubench", pullConv));
    store(natsbus::SubjectAttention("ubench", relayConv));
    Stats b, p, r;
    bench::inTurn(
        round,
        [&] {
          b = bareReplay(natsbus::SubjectAttention("ubench", bareConv));
          p = barePull(pullConv);
        },
        [&] { r = relayReplay(relayConv); });
    bareStoredRuns.push_back(b);
    pullStoredRuns.push_back(p);
    relayStoredRuns.push_back(r);
    storedRatios.push_back(b.rate > 0 ? r.rate / b.rate : 0);
    pullRatios.push_back(p.rate > 0 ? r.rate / p.rate : 0);
    if (round + 1 < rounds) fresh.Unsubscribe(relayConv);  // the last one carries the live runs below
  }
  print("jetstream stored (median)", "bare", medianRun(bareStoredRuns), jsN);
  print("jetstream stored (median)", "pull", medianRun(pullStoredRuns), jsN);
  print("jetstream stored (median)", "relay", medianRun(relayStoredRuns), jsN);
  const std::string attention = natsbus::SubjectAttention("ubench", strfmt("s%d", rounds - 1));
  const std::string bareAttention = natsbus::SubjectAttention("ubench", strfmt("bare%d", rounds - 1));
  natsSubscription* bareJS = bareConsumer(*bareBus, bareAttention, bareSink, js_DeliverNew);
  flush(*relayBus);
  flush(*bareBus);

  // Paced: 1,000 events/s for two seconds; latency publish -> callback. The stored
  // replay above is consumed by now, so new attention events are live.
  const int pacedN = 2000;
  auto paced = [&](const std::string& subject, Sink& sink, bool js) {
    sink.reset(static_cast<std::size_t>(pacedN));
    auto begin = Clock::now();
    for (int i = 0; i < pacedN; ++i) {
      std::this_thread::sleep_until(begin + std::chrono::microseconds(1000) * i);
      auto d = eventData(i);
      if (js) {
        (void)agent->PublishJS(deadline(5s), subject, d);
      } else {
        natsConnection_Publish(agent->Conn(), subject.c_str(), d.data(), static_cast<int>(d.size()));
      }
    }
    sink.waitFor(static_cast<std::size_t>(pacedN), 30s);
    return stats(sink, begin);
  };
  auto bareCorePaced = paced(bareSubject, bareSink, false);
  print("core 1000/s", "bare", bareCorePaced, pacedN);
  auto relayCorePaced = paced(activity, relaySink, false);
  print("core 1000/s", "relay", relayCorePaced, pacedN);
  auto bareJSPaced = paced(bareAttention, bareSink, true);
  print("jetstream 1000/s", "bare", bareJSPaced, pacedN);
  auto relayJSPaced = paced(attention, relaySink, true);
  print("jetstream 1000/s", "relay", relayJSPaced, pacedN);

  std::printf("\nrelay/bare core rate: %s (goal >= 0.7x)\n", bench::ratioText(coreRatios).c_str());
  std::printf("relay/bare jetstream stored replay rate: %s (goal >= 0.7x)\n", bench::ratioText(storedRatios).c_str());
  std::printf("relay/bare pull consumer stored replay rate: %s (the same protocol)\n",
              bench::ratioText(pullRatios).c_str());
  std::printf("relay p99 at 1000/s: core %.3f ms, jetstream %.3f ms (goal < 2 ms; bare %.3f ms, %.3f ms)\n",
              relayCorePaced.p99, relayJSPaced.p99, bareCorePaced.p99, bareJSPaced.p99);

  natsSubscription_Unsubscribe(bareSub);
  natsSubscription_Destroy(bareSub);
  natsSubscription_Unsubscribe(bareJS);
  natsSubscription_Destroy(bareJS);
  fresh.Close();
  relay.Close();
  agent->Close();
  bareBus->Close();
  natsbus::AwaitClosed(15s);
  return 0;
}
