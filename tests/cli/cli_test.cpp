/*
 * Tests the command-line parser and tilde expansion against a fixed home directory. The fixture
 * sets HOME to a known path before each test and puts the saved value back afterwards, so expanded
 * paths can be compared literally. Each test runs a table of argument lists through parseArgs,
 * checking either the chosen config directory or the exit status with its output. The last two
 * tests check the usage text and expandHome directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli.hpp"

namespace velk::cli {
namespace {

class CLI : public ::testing::Test {
 protected:
  // Saves HOME, or an empty string when it is unset, so TearDown can restore it; ExpandHome unsets
  // HOME partway through, and the next test must still start from a known value.
  void SetUp() override {
    const char* h = std::getenv("HOME");
    oldHome_ = h ? h : "";
    ::setenv("HOME", "/home/ada", 1);
  }
  void TearDown() override { ::setenv("HOME", oldHome_.c_str(), 1); }
  std::string oldHome_;
};

TEST_F(CLI, FlagForms) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{"--config-dir", "/etc/velk"}, "/etc/velk"},
      {{"-config-dir", "/etc/velk"}, "/etc/velk"},
      {{"--config-dir=~/.config/velk-dev"}, "/home/ada/.config/velk-dev"},
      {{"-config-dir=~"}, "/home/ada"},
      {{"--config-dir=~bob/x"}, "~bob/x"},
      {{"--config-dir", "a", "--config-dir", "b"}, "b"},  // last one wins
      {{"stray", "--config-dir", "x"}, ""},               // parsing stops at the first non-flag
      {{"--", "--config-dir", "x"}, ""},
      {{"--config-dir", "-looks-like-a-flag"}, "-looks-like-a-flag"},
      {{"--config-dir="}, ""},
  };
  // Every case here must parse without asking for an exit; an empty want means no config directory
  // was chosen.
  for (auto& c : cases) {
    Parsed p = parseArgs(c.args);
    EXPECT_FALSE(p.exitStatus.has_value());
    EXPECT_EQ(p.configDir, c.want);
  }
}

TEST_F(CLI, ErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string firstLine;  // empty: the output is the usage alone
  } cases[] = {
      {{"--bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-bogus=1"}, 2, "flag provided but not defined: -bogus"},
      {{"--config-dir"}, 2, "flag needs an argument: -config-dir"},
      {{"---x"}, 2, "bad flag syntax: ---x"},
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
  };
  for (auto& c : cases) {
    Parsed p = parseArgs(c.args);
    ASSERT_TRUE(p.exitStatus.has_value());
    EXPECT_EQ(*p.exitStatus, c.status);
    // Help cases print the usage alone; error cases print one message line and a newline, then the
    // usage.
    std::string want = c.firstLine.empty() ? std::string(kUsage) : c.firstLine + "\n" + kUsage;
    EXPECT_EQ(p.output, want);
  }
}

TEST_F(CLI, UsageText) {
  // 26 is the length of "Usage: velk-zuzo [flags]\n\n": 24 characters of text plus the two
  // newlines.
  EXPECT_EQ(std::string(kUsage).substr(0, 26), "Usage: velk-zuzo [flags]\n\n");
  EXPECT_NE(std::string(kUsage).find("  -config-dir string\n    \tVelk config directory containing config.json "
                                     "(default: $VELK_CONFIG_DIR or ~/.config/velk)\n\nEnvironment:\n"),
            std::string::npos);
}

TEST_F(CLI, ExpandHome) {
  EXPECT_EQ(expandHome(""), "");
  EXPECT_EQ(expandHome("~"), "/home/ada");
  // Expansion also normalises the path, folding the doubled slash and "." and dropping the
  // trailing slash.
  EXPECT_EQ(expandHome("~/a//b/./c/"), "/home/ada/a/b/c");
  EXPECT_EQ(expandHome("~other/x"), "~other/x");
  EXPECT_EQ(expandHome("/abs/~/x"), "/abs/~/x");
  ::unsetenv("HOME");
  // With HOME unset there is nothing to expand into, so the tilde stays literal.
  EXPECT_EQ(expandHome("~"), "~");
  EXPECT_EQ(expandHome("~/x"), "~/x");
}

}  // namespace
}  // namespace velk::cli
