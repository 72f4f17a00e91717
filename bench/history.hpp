// A long conversation as the service sends it, and the floor of receiving it: the
// same bytes fetched with a raw libcurl keep-alive handle and parsed once by simdjson.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include <curl/curl.h>
#include <simdjson.h>

#include "base/json.hpp"
#include "types/types.hpp"

namespace velk::bench {

// "text" + number + "tail"; spelt out because GCC 12 at -O3 wrongly warns (-Wrestrict)
// about the inlined operator+ on a literal and a temporary.
inline std::string numbered(std::string_view text, int i, std::string_view tail = {}) {
  std::string out(text);
  out += std::to_string(i);
  out += tail;
  return out;
}

/// A snapshot of `turns` answered turns (about 500 bytes each) in its wire form.
inline std::string snapshot(int turns) {
  types::ConversationSnapshot s{.ID = "c", .UserID = "u", .CreatedAt = Time::FromUnix(1717000000)};
  for (int i = 0; i < turns; ++i) {
    types::RichAnswer a{.Source = "agent"};
    a.Blocks.push_back({.Type = "paragraph", .Content = numbered("Here is what I found about item ", i, ".")});
    a.Blocks.push_back({.Type = "list", .Ordered = true,
                        .Items = {{{.Type = "paragraph", .Content = "first point"}},
                                  {{.Type = "paragraph", .Content = "second point"}}}});
    a.Blocks.push_back({.Type = "code", .Language = "go", .Lines = {"func main() {", "\tprintln(1)", "}"}});
    a.Blocks.push_back({.Type = "table", .Headers = {"name", "size"}, .Rows = {{"a.go", "12"}, {"b.go", "40"}}});
    s.Turns.push_back(types::TurnSummary{.ID = numbered("t", i), .TurnNumber = i + 1,
                                         .Question = numbered("What about item ", i, "?"), .Answer = a,
                                         .Source = "zuzo", .CreatedAt = Time::FromUnix(1717000000 + i)});
  }
  return json::Ordered(s).dump();
}

/// simdjson's DOM parse of the whole text (what the records' fast path runs on).
inline bool simdjsonParse(const std::string& text) {
  thread_local simdjson::dom::parser p;
  simdjson::dom::element root;
  return p.parse(text.data(), text.size()).get(root) == simdjson::SUCCESS;
}

/// Fetches and parses per second: `calls` GETs of `url` on one kept-alive handle, each
/// body collected and parsed once.
inline double rawFetchAndParseRate(const std::string& url, int calls) {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "Authorization: Bearer tok");
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(p, size * n);
    return size * n;
  });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    body.clear();
    if (curl_easy_perform(h) != CURLE_OK || !simdjsonParse(body)) std::fprintf(stderr, "raw fetch failed\n");
  }
  double rate = calls / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return rate;
}

}  // namespace velk::bench
