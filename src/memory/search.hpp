#pragma once
// Searching the local memory: how its text is prepared for the full-text index, how a
// user's search text becomes a query the index cannot misread, and how a snippet comes
// back as plain text with the matched words' places. Pure text work; the statements
// are the store's.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::memory {

/// What an indexed row holds; its index row id is the source row's id * 4 + the kind.
enum class SearchKind : int { Question = 0, Answer = 1, Tool = 2, Name = 3 };
const char* kindName(SearchKind k);

/// The text as indexed and shown in snippets: the snippet markers (U+0001, U+0002) and
/// other control characters but line breaks and tabs become spaces.
std::string indexText(std::string_view text);
/// What the index tokenizer alone would not find: each word that splits further at a
/// camelCase boundary ("durableName" → "durable Name") or between CJK characters (each
/// its own word), in its split form, one per line; empty when there is none. Snake,
/// kebab, dotted and slashed identifiers need nothing: the tokenizer splits them.
std::string identifierWords(std::string_view text);

/// A user's search text as a full-text query: `match` is an FTS5 expression of quoted
/// strings only (so it always parses), empty when nothing searchable is left.
struct SearchQuery {
  std::string match;
  int kind = -1;     // a SearchKind from "in:…", or -1 for every kind
  std::string mode;  // from "mode:…", empty for every mode
};
/// Bare words, "quoted phrases", prefix* and -exclusions; "in:tools", "in:answers",
/// "in:questions", "in:names" and "mode:<mode>" filter. Anything else, an unbalanced
/// quote or a lone operator included, is searched as the plain words it holds.
SearchQuery parseSearch(std::string_view text);
/// The same text as plain words only, for when the parsed form is refused anyway.
std::string plainWords(std::string_view text);

/// A snippet as SQLite's snippet() gave it with U+0001/U+0002 around each match: the
/// plain text, and the matches as [start, end) in UTF-16 code units (the page's unit).
struct Snippet {
  std::string text;
  std::vector<std::pair<std::int64_t, std::int64_t>> marks;
};
Snippet parseSnippet(std::string_view marked);

}  // namespace velk::memory
