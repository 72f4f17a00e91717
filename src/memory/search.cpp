/*
 * Turns stored text and a user's search text into forms for an FTS5 index, and turns its snippets
 * back into plain text. parseSearch reads the search text token by token: spaces separate tokens,
 * and it recognises quotes, trailing stars, a leading minus and the "in:" and "mode:" filters.
 * Each term then goes through quoted. That keeps only runs of word characters (eachWord), splits
 * them at camelCase and CJK boundaries (splitWord) and caps their size, so the finished expression
 * holds only quoted strings. plainWords reuses quoted without the operators. Every function is
 * pure and shares no state.
 */
#include "memory/search.hpp"

#include <cctype>

namespace velk::memory {

namespace {

// A long paste is searched by its first words; the rest would only slow the query.
constexpr std::size_t kMaxTerms = 32;
constexpr std::size_t kMaxTermBytes = 200;

/// Decodes the code point at `i` (advancing it); a malformed byte counts as itself.
char32_t next(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The length comes from the lead byte: 0xE4 gives (0xE4 >> 4) == 0xe, so 3 bytes. A lead byte
  // that is not valid, or a sequence cut off by the end of the text, becomes 1 byte holding its
  // own value. Continuation bytes are not checked.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 1;
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  i += len;
  return cp;
}

bool isCJK(char32_t c) {
  return (c >= 0x3040 && c <= 0x30ff) || (c >= 0x3400 && c <= 0x4dbf) || (c >= 0x4e00 && c <= 0x9fff) ||
         (c >= 0xf900 && c <= 0xfaff) || (c >= 0x20000 && c <= 0x2ffff);
}

/// Symbols, punctuation and emoji: never part of a word for the index tokenizer.
bool isSymbol(char32_t c) {
  // The range 0x80–0xbf also catches a stray continuation byte that next() returned as itself, so
  // such a byte never joins a word.
  return (c >= 0x80 && c <= 0xbf) || c == 0xd7 || c == 0xf7 || (c >= 0x2000 && c <= 0x2bff) ||
         (c >= 0x3000 && c <= 0x303f) || (c >= 0xfe00 && c <= 0xfe0f) || (c >= 0xff00 && c <= 0xff0f) ||
         (c >= 0x1f000 && c <= 0x1faff) || c >= 0xe0000;
}

bool isWordChar(char32_t c) { return c < 0x80 ? std::isalnum(static_cast<int>(c)) != 0 : !isSymbol(c); }
bool isUpper(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char32_t c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }
// Every control character counts as a separator, which matches indexText turning them into spaces.
bool isSpace(char32_t c) { return c == ' ' || c < 0x20 || c == 0x7f; }

/// `word` with a space at each camelCase boundary and around each CJK character.
std::string splitWord(std::string_view word) {
  std::string out;
  char32_t prev = 0;
  bool prevCJK = false;
  for (std::size_t i = 0; i < word.size();) {
    const std::size_t at = i;
    const char32_t c = next(word, i);
    std::size_t peekAt = i;
    const char32_t after = i < word.size() ? next(word, peekAt) : 0;
    const bool cjk = isCJK(c);
    bool cut = false;
    if (!out.empty()) {
      // "durableName" is cut before 'N' (lower, then upper), and "v2Api" before 'A' (digit, then
      // upper). In "HTTPServer" the cut falls only before 'S', because 'S' is upper, follows 'P'
      // and is followed by lower 'e'. The result is "HTTP Server".
      cut = cjk || prevCJK || (isUpper(c) && (isLower(prev) || isDigit(prev))) ||
            (isUpper(c) && isUpper(prev) && isLower(after));
    }
    if (cut && out.back() != ' ') out += ' ';
    out.append(word.substr(at, i - at));
    prev = c;
    prevCJK = cjk;
  }
  return out;
}

/// Calls `fn` with each run of word characters in `text`.
template <class Fn>
void eachWord(std::string_view text, Fn fn) {
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const bool word = isWordChar(next(text, i));
    if (word && start == std::string_view::npos) start = at;
    if (!word && start != std::string_view::npos) {
      fn(text.substr(start, at - start));
      start = std::string_view::npos;
    }
  }
  // A word that runs to the end of the text has no separator after it, so it is reported here.
  if (start != std::string_view::npos) fn(text.substr(start));
}

bool hasWord(std::string_view text) {
  bool any = false;
  eachWord(text, [&](std::string_view) { any = true; });
  return any;
}

/// Cuts at a character boundary at most `max` bytes in.
std::string_view cut(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80) --end;
  return s.substr(0, end);
}

/// One term as an FTS5 string: quoted, so no text of the user's is ever an operator;
/// the tokenizer turns a string of several words into a phrase.
std::string quoted(std::string_view term, bool prefix) {
  std::string out = "\"";
  // Punctuation inside a term is dropped and its word runs are joined by spaces, so "foo-bar"
  // becomes "foo bar" and the tokenizer reads it as a phrase.
  eachWord(cut(term, kMaxTermBytes), [&](std::string_view w) {
    if (out.size() > 1) out += ' ';
    for (char c : splitWord(w)) {
      out += c;
      if (c == '"') out += '"';
    }
  });
  out += '"';
  // FTS5 reads `"term" *` as a prefix query.
  if (prefix) out += " *";
  return out;
}

int kindOf(std::string_view name) {
  if (name == "questions" || name == "question") return static_cast<int>(SearchKind::Question);
  if (name == "answers" || name == "answer") return static_cast<int>(SearchKind::Answer);
  if (name == "tools" || name == "tool") return static_cast<int>(SearchKind::Tool);
  if (name == "names" || name == "name" || name == "titles") return static_cast<int>(SearchKind::Name);
  return -1;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

const char* kindName(SearchKind k) {
  switch (k) {
    case SearchKind::Question: return "question";
    case SearchKind::Answer: return "answer";
    case SearchKind::Tool: return "tool";
    case SearchKind::Name: return "name";
  }
  // Reached only for a value outside the four kinds.
  return "";
}

std::string indexText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Each byte of a multibyte UTF-8 character is 0x80 or above, so only ASCII control bytes are
    // replaced.
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7f) c = ' ';
  }
  return out;
}

std::string identifierWords(std::string_view text) {
  std::string out;
  eachWord(text, [&](std::string_view w) {
    std::string split = splitWord(w);
    // When splitWord added no space, the tokenizer already finds this word, so it is not repeated.
    if (split.size() == w.size()) return;
    if (!out.empty()) out += '\n';
    out += split;
  });
  return out;
}

SearchQuery parseSearch(std::string_view text) {
  SearchQuery q;
  std::vector<std::string> include, exclude;
  const auto add = [&](std::string_view term, bool negative, bool prefix) {
    // A term with no word character, such as "***", is ignored. The 32-term cap counts inclusions
    // and exclusions together.
    if (!hasWord(term) || include.size() + exclude.size() >= kMaxTerms) return;
    (negative ? exclude : include).push_back(quoted(term, prefix));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (isSpace(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    // A minus followed by a space or by the end of the text is not an exclusion. It becomes the
    // word "-", which add drops.
    bool negative = text[i] == '-' && i + 1 < text.size() && !isSpace(static_cast<unsigned char>(text[i + 1]));
    std::size_t at = negative ? i + 1 : i;
    if (text[at] == '"') {
      const std::size_t close = text.find('"', at + 1);
      if (close != std::string_view::npos) {
        // `"a b"*` makes a prefix phrase; i then moves past both the quote and the star.
        const bool prefix = close + 1 < text.size() && text[close + 1] == '*';
        add(text.substr(at + 1, close - at - 1), negative, prefix);
        i = close + 1 + (prefix ? 1 : 0);
        continue;
      }
      // The quote is skipped, and the rest of the token up to the next space is read as a bare
      // word.
      ++at;  // unbalanced: the words after it are plain words
    }
    std::size_t end = at;
    while (end < text.size() && !isSpace(static_cast<unsigned char>(text[end]))) ++end;
    std::string_view word = text.substr(at, end - at);
    i = end;
    // An unknown filter such as "in:foo" is not a filter; it is searched as the words "in foo".
    // When a filter appears more than once, the last one wins.
    if (!negative && word.starts_with("in:") && kindOf(lower(word.substr(3))) >= 0) {
      q.kind = kindOf(lower(word.substr(3)));
      continue;
    }
    if (!negative && word.starts_with("mode:") && hasWord(word.substr(5))) {
      q.mode = lower(word.substr(5));
      continue;
    }
    bool prefix = false;
    while (!word.empty() && word.back() == '*') {
      word.remove_suffix(1);
      prefix = true;
    }
    add(word, negative, prefix);
  }
  // The kind and mode filters are kept even when match is empty.
  if (include.empty()) return q;  // exclusions alone find nothing
  q.match.push_back('(');
  // `foo -bar "a b"*` gives `("foo" "a b" *) NOT "bar"`, where FTS5 joins the included terms with
  // AND.
  for (std::size_t k = 0; k < include.size(); ++k) q.match += (k ? " " : "") + include[k];
  q.match += ")";
  for (const auto& e : exclude) q.match += " NOT " + e;
  return q;
}

std::string plainWords(std::string_view text) {
  std::string out;
  std::size_t n = 0;
  eachWord(text, [&](std::string_view w) {
    // Words after the 32nd are skipped but still counted.
    if (n++ >= kMaxTerms) return;
    if (!out.empty()) out += ' ';
    out += quoted(w, false);
  });
  return out;
}

Snippet parseSnippet(std::string_view marked) {
  Snippet s;
  s.text.reserve(marked.size());
  std::int64_t units = 0, start = -1;
  for (char c : marked) {
    if (c == '\x01') {
      start = units;
      continue;
    }
    if (c == '\x02') {
      // A mark that is empty or that has no opening marker is dropped.
      if (start >= 0 && units > start) s.marks.emplace_back(start, units);
      start = -1;
      continue;
    }
    const auto b = static_cast<unsigned char>(c);
    // A lead byte of 0xF0 or above begins a 4-byte character, which UTF-16 stores as a surrogate
    // pair. For "é\x01ab\x02", é counts as 1 unit and the mark is (1, 3).
    if ((b & 0xc0) != 0x80) units += b >= 0xf0 ? 2 : 1;
    s.text += c;
  }
  return s;
}

}  // namespace velk::memory
