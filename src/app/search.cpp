// Search across the local memory: the page's search view asks with the user's text as
// typed; the memory parses it, so no text of the user's is ever SQL or a query operator.

#include "app/app.hpp"
#include "base/json.hpp"
#include "brainapi/client.hpp"
#include "memory/memory.hpp"

namespace velk::app {

namespace {

// The newest matches: enough for screens of groups; more is a sign the words should be
// narrowed.
constexpr std::int64_t kMaxHits = 200;
// The crawl asks again after these; the list's order may have changed meanwhile.
constexpr std::int64_t kPendingAtOnce = 50;

}  // namespace

void write(json::Writer& w, const SearchHit& v) {
  w.beginObject().field("conversation_id", v.conversation_id).field("name", v.name).field("turn_id", v.turn_id);
  w.field("kind", v.kind).field("at", v.at).field("snippet", v.snippet).key("marks").beginArray();
  for (const auto& [start, end] : v.marks) w.beginArray().value(start).value(end).endArray();
  w.endArray().endObject();
}

void write(json::Writer& w, const SearchResults& v) {
  w.beginObject().field("hits", v.hits).field("rebuilding", v.rebuilding).endObject();
}

void write(json::Writer& w, const SearchCoverage& v) {
  w.beginObject().field("total", v.total).field("indexed", v.indexed).field("pending", v.pending).endObject();
}

Result<SearchCoverage> App::GetSearchCoverage() {
  SearchCoverage out;
  auto m = memory_.get();
  if (!m) return out;
  auto c = m->coverage(kPendingAtOnce);
  return SearchCoverage{c.total, c.kept, std::move(c.pending)};
}

Status App::IndexConversation(const std::string& convID) {
  auto r = ready();
  if (!r) return fail(r.error());
  if (convID.empty()) return fail("empty conversation id");
  if (!memory_.get()) return {};
  auto snap = r->brain->GetHistory(r->ctx, convID);
  if (!snap) return fail(snap.error());
  keepHistory(convID, historyFromSnapshot(std::move(*snap)));
  return {};
}

Result<SearchResults> App::SearchConversations(const std::string& text) {
  SearchResults out;
  auto m = memory_.get();
  if (!m) return out;
  auto found = m->search(text, kMaxHits);
  out.rebuilding = found.rebuilding;
  out.hits.reserve(found.hits.size());
  for (auto& h : found.hits) {
    out.hits.push_back(SearchHit{std::move(h.conversation_id), std::move(h.name), std::move(h.turn_id),
                                 memory::kindName(h.kind), std::move(h.at), std::move(h.snippet.text),
                                 std::move(h.snippet.marks)});
  }
  return out;
}

}  // namespace velk::app
