/*
 * Tests the session config. ResolveDir picks the directory from an override, VELK_CONFIG_DIR,
 * XDG_CONFIG_HOME or HOME, in that order. SaveTo is checked for its exact indented output,
 * owner-only modes on what it creates, and replacement through a temporary file that is never left
 * behind. It is also checked for its error texts when creating the temporary file, renaming or
 * making a directory fails. LoadFrom and Load are checked for the not-logged-in error, defaults
 * for missing keys, dropping of unknown keys, and parse errors that keep the decoder's error as
 * their cause.
 */
#include "usersession/config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/scratch.hpp"

namespace velk::usersession {
namespace {

using velk::testing::ScopedEnv;
using velk::testing::TempDir;

TEST(ResolveDir, ChoosesOverrideThenVariableThenUserConfigDir) {
  struct Case {
    const char* name;
    std::string override;
    std::optional<std::string> velkDir, xdg, home;
    std::string want;  // empty: an error is expected
    std::string wantErr;
  };
  const Case cases[] = {
      {"override wins over the variable", "/o/dir", "/env/dir", "/xdg", "/home/u", "/o/dir", ""},
      {"override is returned unchanged", "rel//dir/", std::nullopt, "/xdg", "/home/u", "rel//dir/", ""},
      {"variable", "", "/env/dir", "/xdg", "/home/u", "/env/dir", ""},
      {"empty variable counts as unset", "", "", "/xdg", "/home/u", "/xdg/velk", ""},
      {"home when XDG is unset", "", std::nullopt, std::nullopt, "/home/u/", "/home/u/.config/velk", ""},
      {"relative XDG", "", std::nullopt, "rel/xdg", "/home/u", "", "path in $XDG_CONFIG_HOME is relative"},
      {"neither", "", std::nullopt, std::nullopt, std::nullopt, "",
       "neither $XDG_CONFIG_HOME nor $HOME are defined"},
  };
  // All three variables the resolver reads are set or unset for each iteration, so the host's
  // environment cannot decide a case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv v("VELK_CONFIG_DIR", c.velkDir), x("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
    auto dir = ResolveDir(c.override);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(dir) << dir.error().text();
      EXPECT_EQ(*dir, c.want);
    } else {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error().text(), c.wantErr);
      // For the failing cases, Path must fail with exactly ResolveDir's text.
      auto p = Path(c.override);
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().text(), c.wantErr);
    }
  }
}

TEST(ResolveDir, PathJoinsTheFileName) {
  EXPECT_EQ(*Path("/o/dir/"), "/o/dir/config.json");
  // Path cleans the directory before joining: the leading ./ and the doubled slash go away,
  // although ResolveDir returns an override unchanged.
  EXPECT_EQ(*Path("./o//dir"), "o/dir/config.json");
}

// Every field is set, and the expiry carries a fractional second and a non-UTC offset, so the
// saved text shows how times are kept.
Config sample() {
  Config c;
  c.BrainURL = "http://brain.example:8080/";
  c.NATSURL = "nats://bus.example:4222";
  c.Issuer = "https://id.example/realms/velk";
  c.ClientID = "velk-cli";
  c.AccessToken = "at-1";
  c.RefreshToken = "rt-1";
  c.Expiry = *Time::Parse("2026-12-16T09:30:00.5+02:00");
  c.UserID = "u-42";
  c.ForgejoURL = "https://git.example";
  c.ForgejoToken = "ft-1";
  return c;
}

TEST(SaveTo, WritesTheDocumentedFormExactly) {
  TempDir tmp;
  std::string path = tmp / "config.json";
  ASSERT_TRUE(SaveTo(path, sample()));
  // Keys come in a fixed order with a two-space indent and no trailing newline.
  EXPECT_EQ(testing::readFile(path),
            "{\n"
            "  \"brain_url\": \"http://brain.example:8080/\",\n"
            "  \"nats_url\": \"nats://bus.example:4222\",\n"
            "  \"issuer\": \"https://id.example/realms/velk\",\n"
            "  \"client_id\": \"velk-cli\",\n"
            "  \"access_token\": \"at-1\",\n"
            "  \"refresh_token\": \"rt-1\",\n"
            "  \"expiry\": \"2026-12-16T09:30:00.5+02:00\",\n"
            "  \"user_id\": \"u-42\",\n"
            "  \"forgejo_url\": \"https://git.example\",\n"
            "  \"forgejo_token\": \"ft-1\"\n"
            "}");

  auto back = LoadFrom(path);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->BrainURL, "http://brain.example:8080/");  // not normalised here
  // The reloaded expiry equals the original and still prints with its offset.
  EXPECT_EQ(back->Expiry, sample().Expiry);
  EXPECT_EQ(back->Expiry.rfc3339(), "2026-12-16T09:30:00.5+02:00");
  EXPECT_EQ(back->ForgejoToken, "ft-1");
}

TEST(SaveTo, EmptyFieldsAndZeroExpiry) {
  TempDir tmp;
  std::string path = tmp / "config.json";
  Config c;
  c.AccessToken = "at";
  ASSERT_TRUE(SaveTo(path, c));
  // Empty strings are still written and the zero expiry is written as the zero time. The two keys
  // that follow user_id in the full form are left out when empty.
  EXPECT_EQ(testing::readFile(path),
            "{\n  \"brain_url\": \"\",\n  \"nats_url\": \"\",\n  \"issuer\": \"\",\n  \"client_id\": \"\",\n"
            "  \"access_token\": \"at\",\n  \"refresh_token\": \"\",\n  \"expiry\": \"0001-01-01T00:00:00Z\",\n"
            "  \"user_id\": \"\"\n}");
  auto back = LoadFrom(path);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->Expiry.isZero());
  // Loading puts kDefaultBrainURL in place of the empty brain_url the file holds.
  EXPECT_EQ(back->BrainURL, kDefaultBrainURL);
}

TEST(SaveTo, CreatesOwnerOnlyDirectoryAndFileAndLeavesNoTemporaryFile) {
  TempDir tmp;
  std::string dir = tmp / "a/b/velk";
  std::string path = dir + "/config.json";
  ASSERT_TRUE(SaveTo(path, sample()));
  // Each directory SaveTo creates gets 0700, the intermediate ones included, and the file gets
  // 0600.
  EXPECT_EQ(testing::modeOf(tmp / "a"), 0700u);
  EXPECT_EQ(testing::modeOf(dir), 0700u);
  EXPECT_EQ(testing::modeOf(path), 0600u);
  // Temporary files are named config.json.tmp- plus a suffix; none may remain after a successful
  // save.
  EXPECT_TRUE(testing::entriesWithPrefix(dir, "config.json.tmp-").empty());

  // An existing directory keeps its permission; an existing file is replaced.
  ::chmod(dir.c_str(), 0750);
  ::chmod(path.c_str(), 0644);
  Config c = sample();
  c.AccessToken = "at-2";
  ASSERT_TRUE(SaveTo(path, c));
  // Re-saving leaves the existing directory's 0750 alone, but the replaced file is back at 0600
  // instead of the 0644 set before.
  EXPECT_EQ(testing::modeOf(dir), 0750u);
  EXPECT_EQ(testing::modeOf(path), 0600u);
  EXPECT_EQ(LoadFrom(path)->AccessToken, "at-2");
}

TEST(SaveTo, FailureLeavesTheFileAndNoTemporaryFile) {
  // Root is not bound by the directory's mode bits, so the failure cannot be provoked.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir tmp;
  std::string path = tmp / "config.json";
  ASSERT_TRUE(SaveTo(path, sample()));
  std::string before = testing::readFile(path);
  ::chmod(tmp.path().c_str(), 0500);
  Config c = sample();
  c.AccessToken = "at-2";
  // With the directory read-only, creating the temporary file fails first, so the existing file
  // stays as it was.
  auto s = SaveTo(path, c);
  ::chmod(tmp.path().c_str(), 0700);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "createtemp " + tmp.path() + "/config.json.tmp-*: permission denied");
  EXPECT_EQ(testing::readFile(path), before);
  EXPECT_TRUE(testing::entriesWithPrefix(tmp.path(), "config.json.tmp-").empty());
}

TEST(SaveTo, FailedRenameLeavesNoTemporaryFile) {
  TempDir tmp;
  std::string path = tmp / "config.json";
  ::mkdir(path.c_str(), 0700);
  // A non-empty directory at the target makes the rename fail after the temporary file is written;
  // that file must still be removed, and the directory's contents kept.
  testing::writeFile(path + "/keep", "x");
  auto s = SaveTo(path, sample());
  ASSERT_FALSE(s);
  // Only the prefix and the suffix are checked, because the temporary name has a varying part.
  EXPECT_TRUE(s.error().text().starts_with("rename " + tmp.path() + "/config.json.tmp-")) << s.error().text();
  EXPECT_TRUE(s.error().text().ends_with(" " + path + ": is a directory")) << s.error().text();
  EXPECT_TRUE(testing::entriesWithPrefix(tmp.path(), "config.json.tmp-").empty());
  EXPECT_EQ(testing::readFile(path + "/keep"), "x");
}

TEST(SaveTo, DirectoryPartThatIsAFile) {
  TempDir tmp;
  testing::writeFile(tmp / "velk", "x");
  auto s = SaveTo(tmp / "velk/config.json", sample());
  ASSERT_FALSE(s);
  // The error names the first path component that exists but is not a directory.
  EXPECT_EQ(s.error().text(), "mkdir " + tmp.path() + "/velk: not a directory");
}

TEST(LoadFrom, NotLoggedIn) {
  TempDir tmp;
  const std::string want = "not logged in — run: velk login";

  auto missing = LoadFrom(tmp / "config.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), want);
  // Besides the text, is() identifies the error as ErrNotConfigured.
  EXPECT_TRUE(is(missing.error(), ErrNotConfigured));

  ScopedEnv v("VELK_CONFIG_DIR", tmp.path());
  // Load with an empty override finds the directory through VELK_CONFIG_DIR and gives the same
  // error.
  auto viaLoad = Load("");
  ASSERT_FALSE(viaLoad);
  EXPECT_EQ(viaLoad.error().text(), want);

  Config c = sample();
  c.AccessToken.clear();
  ASSERT_TRUE(SaveTo(tmp / "config.json", c));
  // A file that exists but has an empty access token counts as not logged in too.
  auto noToken = Load("");
  ASSERT_FALSE(noToken);
  EXPECT_TRUE(is(noToken.error(), ErrNotConfigured));
  EXPECT_EQ(noToken.error().text(), want);
}

TEST(LoadFrom, MissingKeysStayEmptyAndUnknownKeysAreDroppedOnSave) {
  TempDir tmp;
  std::string path = tmp / "config.json";
  // user_id is null and future_key is unknown; neither makes loading fail.
  const std::string original =
      R"({"access_token":"at","expiry":"2026-01-02T03:04:05Z","future_key":{"x":1},)"
      R"("forgejo_url":"https://git.example","forgejo_token":"ft","user_id":null})";
  testing::writeFile(path, original);

  auto c = LoadFrom(path);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->BrainURL, kDefaultBrainURL);
  EXPECT_EQ(c->NATSURL, "");
  EXPECT_EQ(c->RefreshToken, "");
  EXPECT_EQ(c->UserID, "");
  EXPECT_EQ(testing::readFile(path), original);  // loading never writes

  c->AccessToken = "at-2";
  ASSERT_TRUE(SaveTo(path, *c));
  std::string saved = testing::readFile(path);
  // Saving writes only known fields, so future_key is lost and the defaulted brain_url is written
  // out.
  EXPECT_EQ(saved.find("future_key"), std::string::npos);
  EXPECT_NE(saved.find("\"brain_url\": \"" + kDefaultBrainURL + "\""), std::string::npos);
  EXPECT_NE(saved.find("\"forgejo_url\": \"https://git.example\""), std::string::npos);
  EXPECT_NE(saved.find("\"forgejo_token\": \"ft\""), std::string::npos);
}

TEST(LoadFrom, MalformedFiles) {
  TempDir tmp;
  std::string path = tmp / "config.json";
  struct Case {
    std::string content;
    std::string wantPrefix;
    std::string wantPart;
  };
  // An empty file gives the same end-of-input error as a lone brace. Text trailing after a whole
  // object is refused.
  const Case cases[] = {
      {"{", "parse config: ", "unexpected end of input"},
      {"", "parse config: ", "unexpected end of input"},
      {R"({"access_token": 5})", "parse config: json: cannot unmarshal number into field access_token", ""},
      {R"({"access_token": "a", "expiry": "yesterday"})", "parse config: json: cannot unmarshal string into field expiry",
       ""},
      {R"(["access_token"])", "parse config: json: cannot unmarshal array", ""},
      {"{\"access_token\": \"a\"} trailing", "parse config: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    testing::writeFile(path, c.content);
    auto got = LoadFrom(path);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().text().starts_with(c.wantPrefix)) << got.error().text();
    EXPECT_NE(got.error().text().find(c.wantPart), std::string::npos) << got.error().text();
    // Malformed content must not be mistaken for a missing session.
    EXPECT_FALSE(is(got.error(), ErrNotConfigured));
    ASSERT_NE(got.error().cause(), nullptr);  // the decoder's error stays reachable
  }
}

TEST(LoadFrom, ReadErrorsAreReturnedUnchanged) {
  TempDir tmp;
  std::string path = tmp / "config.json";
  ::mkdir(path.c_str(), 0700);
  auto dir = LoadFrom(path);
  ASSERT_FALSE(dir);
  // Read errors carry the operation and the path, without the parse config prefix.
  EXPECT_EQ(dir.error().text(), "read " + path + ": is a directory");
  ::rmdir(path.c_str());

  if (::geteuid() == 0) return;  // permissions do not bind root
  ASSERT_TRUE(SaveTo(path, sample()));
  ::chmod(path.c_str(), 0);
  auto denied = LoadFrom(path);
  ASSERT_FALSE(denied);
  // With mode 0 the open itself fails, so the text starts with open rather than read.
  EXPECT_EQ(denied.error().text(), "open " + path + ": permission denied");
}

}  // namespace
}  // namespace velk::usersession
