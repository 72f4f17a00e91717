// Prints: calls per second of ListConversations through the client (kept-alive
// connections) and of a raw libcurl keep-alive loop doing the same GET, their ratio
// (goal: the client within 1.2x of raw libcurl per call); decoding throughput of that
// reply and of a 2,000-turn conversation snapshot, straight from the text beside the
// generic path (parse, then from_json) and beside the two parsers alone (the floor of
// any decoder built on them); fetching the history through the client against a raw
// libcurl fetch and one parse; and PlainText throughput.

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <simdjson.h>

#include "base/heap.hpp"
#include "brainapi/client.hpp"
#include "history.hpp"
#include "paired.hpp"
#include "support/fake_brain.hpp"
#include "types/types.hpp"

using namespace velk;
using bench::numbered;
using bench::rawFetchAndParseRate;
using bench::simdjsonParse;
using bench::snapshot;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string conversationList(int n) {
  types::ConversationList list;
  for (int i = 0; i < n; ++i) {
    list.Conversations.push_back(types::ConversationListItem{
        .ID = numbered("01HZX", i), .Name = numbered("Conversation ", i),
        .UpdatedAt = Time::FromUnix(1717000000 + i, 0, 7200), .TurnCount = i, .Mode = "code"});
  }
  return json::Ordered(list).dump();
}

size_t sink(char*, size_t size, size_t n, void* user) {
  *static_cast<size_t*>(user) += size * n;
  return size * n;
}

double rawCurlRate(const std::string& url, int calls) {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "Authorization: Bearer tok");
  size_t bytes = 0;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &bytes);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    if (curl_easy_perform(h) != CURLE_OK) std::fprintf(stderr, "raw libcurl call failed\n");
  }
  double rate = calls / secondsSince(start);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return rate;
}

// MB/s of `fn` run over `text` `reps` times, median of alternating rounds shared
// with the other figures of the same table.
struct Rates {
  std::vector<double> v;
  double median() const { return bench::spreadOf(v).median; }
};

template <class Fn>
double mbPerSecond(const std::string& text, int reps, Fn&& fn) {
  auto t = Clock::now();
  for (int i = 0; i < reps; ++i) {
    if (!fn(text)) {
      std::fprintf(stderr, "decode failed\n");
      std::exit(1);
    }
  }
  return reps * text.size() / 1e6 / secondsSince(t);
}

// The parsers alone beside the decoders: simdjson's DOM (bench::simdjsonParse) and
// RapidJSON's SAX reader with a handler that does nothing, with the flags json::parse uses.
bool rapidjsonScan(const std::string& text) {
  rapidjson::MemoryStream in(text.data(), text.size());
  rapidjson::BaseReaderHandler<> nothing;
  rapidjson::Reader reader;
  constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag |
                             rapidjson::kParseNumbersAsStringsFlag;
  return !reader.Parse<flags>(in, nothing).IsError();
}

bool nlohmannParse(const std::string& text) {
  return !json::Ordered::parse(text, nullptr, false).is_discarded();
}

// One table: each decoder over the same text, in alternating rounds.
template <class T>
void decodeTable(const char* title, const std::string& text, int reps) {
  Rates fast, generic, simd, rapid, tree, own;
  for (int round = 0; round < 7; ++round) {
    auto f = [&] { fast.v.push_back(mbPerSecond(text, reps, [](const std::string& t) { return types::Decode<T>(t).has_value(); })); };
    auto g = [&] {
      generic.v.push_back(mbPerSecond(text, reps, [](const std::string& t) { return types::DecodeGeneric<T>(t).has_value(); }));
    };
    if (round % 2 == 0) {
      f(), g();
    } else {
      g(), f();
    }
    simd.v.push_back(mbPerSecond(text, reps, simdjsonParse));
    rapid.v.push_back(mbPerSecond(text, reps, rapidjsonScan));
    tree.v.push_back(mbPerSecond(text, reps, [](const std::string& t) { return json::parse<json::Ordered>(t).has_value(); }));
    own.v.push_back(mbPerSecond(text, reps, nlohmannParse));
  }
  std::printf("%s (%zu bytes; MB/s of JSON, median of 7 alternating rounds)\n", title, text.size());
  std::printf("  decode straight from the text: %7.1f MB/s (%7.1f us each; goal >= 300 MB/s)\n", fast.median(),
              text.size() / fast.median());
  std::printf("  generic path (baseline):       %7.1f MB/s (%7.1f us each)\n", generic.median(),
              text.size() / generic.median());
  std::printf("  simdjson DOM parse alone:      %7.1f MB/s\n", simd.median());
  std::printf("  RapidJSON SAX, empty handler:  %7.1f MB/s\n", rapid.median());
  std::printf("  json::parse, RapidJSON's tree: %7.1f MB/s\n", tree.median());
  std::printf("  nlohmann's own parser's tree:  %7.1f MB/s\n", own.median());
}

double historyRate(const brainapi::Client& c, int calls) {
  auto ctx = Context::Background();
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    auto r = c.GetHistory(ctx, "c");
    if (!r) std::fprintf(stderr, "history call failed: %s\n", r.error().text().c_str());
  }
  return calls / secondsSince(start);
}

double clientRate(const brainapi::Client& c, int calls) {
  auto ctx = Context::Background();
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    auto r = c.ListConversations(ctx);
    if (!r) std::fprintf(stderr, "client call failed: %s\n", r.error().text().c_str());
  }
  return calls / secondsSince(start);
}

double transportRate(const brainapi::Client& c, int calls) {
  auto ctx = Context::Background();
  auto tr = c.transport();
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    if (!tr.Do(ctx, "GET", "/api/conversations")) std::fprintf(stderr, "transport call failed\n");
  }
  return calls / secondsSince(start);
}

}  // namespace

int main() {
  keepFreedHeap();  // as the program's own main does
  curl_global_init(CURL_GLOBAL_DEFAULT);
  testing::FakeBrain brain;
  auto body = conversationList(20);
  brain.reply("GET", "/api/conversations", testing::Reply::JSON(body));
  brainapi::Client client(brain.url(), std::make_shared<oauth2::StaticTokenSource>(oauth2::Token{.AccessToken = "tok"}));

  const int calls = 2000;
  const int rounds = 7;
  clientRate(client, 100);  // warm-up: connection, magic of first calls
  rawCurlRate(brain.url() + "/api/conversations", 100);
  // Alternating rounds, each side first in turn, so drift and bursts of other work
  // land on both; the ratio is taken per round.
  std::vector<double> raw, ours, bare, ratios;
  for (int round = 0; round < rounds; ++round) {
    double r = 0, o = 0;
    if (round % 2 == 0) {
      r = rawCurlRate(brain.url() + "/api/conversations", calls);
      o = clientRate(client, calls);
    } else {
      o = clientRate(client, calls);
      r = rawCurlRate(brain.url() + "/api/conversations", calls);
    }
    raw.push_back(r);
    ours.push_back(o);
    ratios.push_back(r / o);
    bare.push_back(transportRate(client, calls));
  }
  auto show = [](const char* what, const std::vector<double>& rates) {
    auto s = bench::spreadOf(rates);
    std::printf("  %-24s %8.0f calls/s  (%6.1f us/call; %.0f–%.0f calls/s)\n", what, s.median, 1e6 / s.median, s.min,
                s.max);
  };
  std::printf("ListConversations (%zu-byte reply, %d sequential calls, median of %d alternating rounds)\n",
              body.size(), calls, rounds);
  show("raw libcurl keep-alive:", raw);
  show("brainapi.Client:", ours);
  show("transport, reply unread:", bare);
  std::printf("  client/raw time per call: %s (goal <= 1.2x)\n", bench::ratioText(ratios).c_str());
  auto snap = snapshot(2000);
  decodeTable<types::ConversationList>("ListConversations reply", body, 2000);
  decodeTable<types::ConversationSnapshot>("ConversationSnapshot of 2000 turns", snap, 3);

  // The history as the window opens it: fetched and decoded by the client, against
  // the same bytes fetched by raw libcurl and parsed once.
  brain.reply("GET", "/api/conversations/c", testing::Reply::JSON(snap));
  const std::string historyURL = brain.url() + "/api/conversations/c?include=active_task";
  historyRate(client, 2);
  rawFetchAndParseRate(historyURL, 2);
  std::vector<double> historyRatios, ourHistory, rawHistory;
  for (int round = 0; round < rounds; ++round) {
    double r = 0, o = 0;
    if (round % 2 == 0) {
      r = rawFetchAndParseRate(historyURL, 10);
      o = historyRate(client, 10);
    } else {
      o = historyRate(client, 10);
      r = rawFetchAndParseRate(historyURL, 10);
    }
    rawHistory.push_back(r);
    ourHistory.push_back(o);
    historyRatios.push_back(r / o);
  }
  std::printf("History of 2000 turns (%zu bytes), median of %d alternating rounds\n", snap.size(), rounds);
  std::printf("  raw libcurl fetch + one parse: %7.2f ms\n", 1e3 / bench::spreadOf(rawHistory).median);
  std::printf("  brainapi.Client GetHistory:    %7.2f ms\n", 1e3 / bench::spreadOf(ourHistory).median);
  std::printf("  client/raw time: %s (goal <= 2x)\n", bench::ratioText(historyRatios).c_str());

  auto decoded = types::Decode<types::ConversationSnapshot>(snap);
  const int reps = 10;
  auto start = Clock::now();
  std::size_t textBytes = 0;
  for (int i = 0; i < reps; ++i) {
    for (const auto& t : decoded->Turns) textBytes += types::PlainText(*t.Answer).size();
  }
  double plainMBs = textBytes / 1e6 / secondsSince(start);

  std::printf("PlainText: %7.1f MB/s of text (%zu turns)\n", plainMBs, decoded->Turns.size());
  return 0;
}
