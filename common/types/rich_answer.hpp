#pragma once
// Structured answers of the agent and their flattening into plain text.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json_write.hpp"
#include "types/codec.hpp"

namespace velk::types {

/// One block of a rich answer. Which fields matter depends on Type; every field but
/// Type is omitted when empty.
struct Block {
  std::string Type;  // "paragraph", "heading", "quote", "note", "code", "list", "table"; others read as paragraph
  std::string Content;
  std::int64_t Level = 0;
  bool Ordered = false;
  std::vector<std::vector<Block>> Items;
  std::string Language;
  std::vector<std::string> Lines;
  std::vector<std::string> Headers;
  std::vector<std::vector<std::string>> Rows;
  std::string NoteKind;
};
VELK_TYPES_JSON(Block);
/// Written straight into a reply, keys in the wire order, as its to_json writes them.
void write(json::Writer& w, const Block& v);

struct RichAnswer {
  std::vector<Block> Blocks;
  std::string Source;
  std::string ShortSummary;  // omitted when empty
};
VELK_TYPES_JSON(RichAnswer);

/// The answer's blocks as plain text: code lines, numbered or bulleted list items
/// and tab-separated table rows, blocks separated by a line feed, trimmed at both ends.
std::string PlainText(const RichAnswer& answer);

}  // namespace velk::types
