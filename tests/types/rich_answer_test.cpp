/*
 * Tests PlainText, which flattens a RichAnswer's blocks into text, and the JSON form of
 * RichAnswer. The cases fix the separators: one newline between plain blocks, and a blank line
 * between a list, code or table block and its neighbour. List items are numbered or dashed, table
 * cells are tab-separated, and white space is trimmed, non-ASCII spaces included. Nested lists and
 * code inside a list item add nothing, and an unknown block type reads as a paragraph.
 */
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "types/rich_answer.hpp"

namespace velk::types {
namespace {

Block para(std::string s) { return {.Type = "paragraph", .Content = std::move(s)}; }
// Each item is a vector of blocks, so one list entry can hold several blocks, whose text is joined
// with no separator.
Block list(bool ordered, std::vector<std::vector<Block>> items) {
  return {.Type = "list", .Ordered = ordered, .Items = std::move(items)};
}

TEST(PlainText, Forms) {
  std::vector<std::vector<Block>> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back({para("i" + std::to_string(i))});
  std::string twelveText;
  // Numbers past 9 get no padding, e.g. "10. i10", and the items are joined by single newlines.
  for (int i = 1; i <= 12; ++i) twelveText += (i > 1 ? "\n" : "") + std::to_string(i) + ". i" + std::to_string(i);

  struct Case {
    const char* name;
    std::vector<Block> blocks;
    std::string want;
  } cases[] = {
      {"no blocks", {}, ""},
      {"white space only", {para("  \n"), {.Type = "quote", .Content = "\t\xE3\x80\x80"}}, ""},
      {"two paragraphs", {para("a"), para("b")}, "a\nb"},
      {"list then paragraph", {list(false, {{para("x")}}), para("b")}, "- x\n\nb"},
      {"item of two blocks", {list(false, {{para("foo"), para("bar")}})}, "- foobar"},
      {"twelve numbered items", {list(true, twelve)}, twelveText},
      {"nested list and code give nothing",
       {list(false, {{para("a"), list(false, {{para("z")}}), {.Type = "code", .Lines = {"q"}}}})},
       "- a"},
      {"worked example",
       {para("Hello"), list(true, {{para("a")}, {para("b")}}), {.Type = "code", .Language = "go", .Lines = {"x", "y"}},
        para("End")},
       "Hello\n1. a\n2. b\n\nx\ny\n\nEnd"},
      {"table headers only", {{.Type = "table", .Headers = {"h1", "h2"}}}, "h1\th2"},
      {"table rows only, first block", {{.Type = "table", .Rows = {{"a", "b"}, {"c"}}}}, "a\tb\nc"},
      {"table rows only, after a paragraph", {para("p"), {.Type = "table", .Rows = {{"a", "b"}}}}, "p\n\na\tb"},
      {"heading and note give content only",
       {{.Type = "heading", .Content = "Title", .Level = 2}, {.Type = "note", .Content = "careful", .NoteKind = "warning"}},
       "Title\ncareful"},
      {"unknown type reads as paragraph", {{.Type = "mystery", .Content = "m"}}, "m"},
      {"unicode spaces trimmed", {para("\xC2\xA0hi\xE2\x80\xA8")}, "hi"},
  };
  for (const auto& c : cases) {
    // Source and ShortSummary are set to show that they never reach the plain text.
    EXPECT_EQ(PlainText(RichAnswer{.Blocks = c.blocks, .Source = "s", .ShortSummary = "ignored"}), c.want) << c.name;
  }
}

TEST(RichAnswer, JsonForm) {
  RichAnswer a{.Blocks = {{.Type = "code", .Lines = {"x"}}, {.Type = "list", .Ordered = true, .Items = {{para("a")}}},
                          {.Type = "table", .Headers = {"h"}, .Rows = {{"c"}}}}};
  // Within a block, empty members are left out; blocks and source are always written, blocks as
  // null when empty.
  EXPECT_EQ(json::Ordered(a).dump(),
            R"({"blocks":[{"type":"code","lines":["x"]},{"type":"list","ordered":true,"items":[[{"type":"paragraph",)"
            R"("content":"a"}]]},{"type":"table","headers":["h"],"rows":[["c"]]}],"source":""})");
  EXPECT_EQ(json::Ordered(RichAnswer{}).dump(), R"({"blocks":null,"source":""})");

  auto back = json::decode<RichAnswer>(json::Ordered(a).dump());
  ASSERT_TRUE(back) << back.error().text();
  // The round trip is compared through PlainText rather than member by member.
  EXPECT_EQ(PlainText(*back), PlainText(a));

  // A string where level needs a number fails, and the error names the field.
  auto bad = json::decode<RichAnswer>(R"({"blocks":[{"type":"heading","level":"2"}]})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("field level"), std::string::npos) << bad.error().text();
}

}  // namespace
}  // namespace velk::types
