/*
 * Encodes and decodes rich answers as JSON and flattens an answer into plain text. Block has both
 * the template codec and a write that streams the same keys, in the same order, into a
 * json::Writer. PlainText runs flatten twice: first into a Measure that only counts bytes, then
 * into a string reserved at that count. It then trims ASCII and Unicode white space from both
 * ends.
 */
#include "types/rich_answer.hpp"

#include <charconv>
#include <string_view>

namespace velk::types {

using json::beginRecord;

namespace {

template <class J>
void encode(J& j, const Block& v) {
  // Only type is always written; every other field goes through putNonEmpty. A paragraph block
  // therefore carries type and content and none of the list, code or table fields.
  j = J::object();
  j["type"] = v.Type;
  json::putNonEmpty(j, "content", v.Content);
  json::putNonEmpty(j, "level", v.Level);
  json::putNonEmpty(j, "ordered", v.Ordered);
  json::putNonEmpty(j, "items", v.Items);
  json::putNonEmpty(j, "language", v.Language);
  json::putNonEmpty(j, "lines", v.Lines);
  json::putNonEmpty(j, "headers", v.Headers);
  json::putNonEmpty(j, "rows", v.Rows);
  json::putNonEmpty(j, "note_kind", v.NoteKind);
}

template <class J>
void decode(const J& j, Block& v) {
  if (!beginRecord(j, "Block")) return;
  json::get(j, "type", v.Type);
  json::get(j, "content", v.Content);
  json::get(j, "level", v.Level);
  json::get(j, "ordered", v.Ordered);
  json::get(j, "items", v.Items);
  json::get(j, "language", v.Language);
  json::get(j, "lines", v.Lines);
  json::get(j, "headers", v.Headers);
  json::get(j, "rows", v.Rows);
  json::get(j, "note_kind", v.NoteKind);
}

template <class J>
void encode(J& j, const RichAnswer& v) {
  j = J::object();
  json::putList(j, "blocks", v.Blocks);
  j["source"] = v.Source;
  json::putNonEmpty(j, "short_summary", v.ShortSummary);
}

template <class J>
void decode(const J& j, RichAnswer& v) {
  if (!beginRecord(j, "RichAnswer")) return;
  json::get(j, "blocks", v.Blocks);
  json::get(j, "source", v.Source);
  json::get(j, "short_summary", v.ShortSummary);
}

// Counts what a flattening would append, so the text is allocated once at its length.
struct Measure {
  std::size_t size = 0;
  Measure& operator+=(std::string_view s) {
    size += s.size();
    return *this;
  }
  Measure& operator+=(char) {
    ++size;
    return *this;
  }
  // This has the same shape as std::string's append(const char*, size_t). flatten therefore
  // compiles against both Measure and the real string, and both passes count the same bytes.
  void append(const char*, std::size_t n) { size += n; }
};

template <class Out>
void appendJoined(Out& out, const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += '\t';
    out += cells[i];
  }
  out += '\n';
}

template <class Out>
void flatten(const RichAnswer& answer, Out& out) {
  // first puts the line feed between blocks only, never before the first block. A code block
  // already ends in its own line feed, so a block that follows it comes after a blank line.
  bool first = true;
  for (const Block& b : answer.Blocks) {
    if (!first) out += '\n';
    first = false;
    if (b.Type == "code") {
      for (const auto& line : b.Lines) {
        out += line;
        out += '\n';
      }
    } else if (b.Type == "list") {
      std::size_t n = 0;
      for (const auto& item : b.Items) {
        ++n;
        if (b.Ordered) {
          char num[24];
          // to_chars writes the item number into a local buffer without allocating; the third item
          // of an ordered list gives "3. ".
          out.append(num, static_cast<std::size_t>(std::to_chars(num, num + sizeof num, n).ptr - num));
          out += ". ";
        } else {
          out += "- ";
        }
        // Only each inner block's Content is taken, joined with no separator. A nested list or
        // code block contributes its Content alone, not its items or lines.
        for (const Block& inner : item) out += inner.Content;
        out += '\n';
      }
    } else if (b.Type == "table") {
      appendJoined(out, b.Headers);
      for (const auto& row : b.Rows) appendJoined(out, row);
    } else {
      out += b.Content;
    }
  }
}

// Length of the white-space character (ASCII or Unicode White_Space) that starts or
// ends `s`, or 0.
std::size_t spaceAtFront(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  auto is = [&](std::string_view seq) { return s.starts_with(seq) ? seq.size() : 0; };
  if (auto n = is("\xC2\x85") + is("\xC2\xA0")) return n;  // NEL, NBSP
  if (auto n = is("\xE1\x9A\x80")) return n;               // OGHAM SPACE MARK
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80) {
    auto d = static_cast<unsigned char>(s[2]);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (auto n = is("\xE2\x81\x9F") + is("\xE3\x80\x80")) return n;  // U+205F, U+3000
  return 0;
}

std::size_t spaceAtBack(std::string_view s) {
  // A white-space character here is one to three bytes long, so suffixes of length 1, 2 and 3 are
  // tried. A suffix counts only when spaceAtFront consumes all of it.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (spaceAtFront(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

VELK_TYPES_JSON_DEFINE(Block)

void write(json::Writer& w, const Block& v) {
  w.beginObject().field("type", v.Type).fieldNonEmpty("content", v.Content).fieldNonEmpty("level", v.Level);
  w.fieldNonEmpty("ordered", v.Ordered).fieldNonEmpty("items", v.Items).fieldNonEmpty("language", v.Language);
  w.fieldNonEmpty("lines", v.Lines).fieldNonEmpty("headers", v.Headers).fieldNonEmpty("rows", v.Rows);
  w.fieldNonEmpty("note_kind", v.NoteKind).endObject();
}
VELK_TYPES_JSON_DEFINE(RichAnswer)

std::string PlainText(const RichAnswer& answer) {
  if (answer.Blocks.empty()) return "";
  Measure size;
  flatten(answer, size);
  std::string out;
  out.reserve(size.size);
  // For example, a paragraph "Hi" followed by an unordered list with the one item "a" flattens to
  // "Hi\n- a\n", and the trim below yields "Hi\n- a".
  flatten(answer, out);
  // Trimmed in place: the text is the answer's whole length.
  std::string_view v = out;
  while (auto n = spaceAtFront(v)) v.remove_prefix(n);
  while (auto n = spaceAtBack(v)) v.remove_suffix(n);
  // The tail is cut first, so the front offset, still measured from the start of out, then removes
  // the leading white space in one erase.
  out.resize(v.data() - out.data() + v.size());
  out.erase(0, v.data() - out.data());
  return out;
}

}  // namespace velk::types
