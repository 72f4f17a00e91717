// A file replaced whole: a write that fails part-way leaves the old file as it was and
// no temporary file behind.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/files.hpp"
#include "support/scratch.hpp"

namespace velk {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Files may grow to `limit` bytes while it lives; a write past it fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = saved_;
    lim.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_;
};

TEST(FilesTest, WriteFileAtomic) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/talk.md";
  const std::string big(1 << 20, 'x');

  ASSERT_TRUE(writeFileAtomic(path, "# First\n"));
  EXPECT_EQ(slurp(path), "# First\n");

  {
    FileSizeLimit limit(4096);
    auto st = writeFileAtomic(path, big);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text().find("file too large"), std::string::npos) << st.error().text();
  }
  EXPECT_EQ(slurp(path), "# First\n");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"talk.md"});

  // A new file that cannot be finished is not left half-written either.
  {
    FileSizeLimit limit(4096);
    ASSERT_FALSE(writeFileAtomic(dir.path() + "/new.md", big));
  }
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"talk.md"});

  ASSERT_TRUE(writeFileAtomic(path, big));
  EXPECT_EQ(slurp(path), big);
  ASSERT_TRUE(writeFileAtomic(dir.path() + "/private", "s", 0600));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() + "/private").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto missing = writeFileAtomic(dir.path() + "/no/such/dir/x.md", "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("createtemp " + dir.path() + "/no/such/dir/x.md.tmp-*: no such file"))
      << missing.error().text();
}

}  // namespace
}  // namespace velk
