// What the shell turns into a download and the name its save dialog proposes.
#include <gtest/gtest.h>

#include "shell/downloads.hpp"

namespace velk::shell {
namespace {

// Only data: and blob: URIs count, and only as the scheme at the start, so "data:" later in an
// https URI does not count. Empty and null give false.
TEST(Downloads, PageFileURIs) {
  struct Case {
    const char* uri;
    bool file;
  };
  for (auto [uri, file] : {Case{"data:text/plain;base64,aGk=", true}, Case{"blob:app://velk-zuzo/1f2e", true},
                           Case{"app://velk-zuzo/index.html", false}, Case{"https://example.com/data:x", false},
                           Case{"javascript:alert(1)", false}, Case{"", false}, Case{nullptr, false}}) {
    EXPECT_EQ(isPageFileURI(uri), file) << (uri ? uri : "(null)");
  }
}

// Keeps what follows the last "/" or "\". It falls back to "download" when that is empty, "..", or
// blank, and turns control characters into "_" while keeping non-ASCII text.
TEST(Downloads, ProposedNameIsTheBaseName) {
  struct Case {
    const char* suggested;
    const char* proposed;
  };
  for (auto [suggested, proposed] : {
           Case{"report.pdf", "report.pdf"},
           Case{"../../.bashrc", ".bashrc"},
           Case{"/etc/passwd", "passwd"},
           Case{"C:\\Users\\me\\photo.JPG", "photo.JPG"},
           Case{"dir/", "download"},
           Case{"..", "download"},
           Case{"  ", "download"},
           Case{"", "download"},
           Case{"tab\tin\x01name.txt", "tab_in_name.txt"},
           Case{"résumé 2024.txt", "résumé 2024.txt"},
       }) {
    EXPECT_EQ(proposedSaveName(suggested), proposed) << suggested;
  }
}

}  // namespace
}  // namespace velk::shell
