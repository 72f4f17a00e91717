/*
 * Tests SharedLibrary on the system C library: opening a library, binding functions into typed
 * pointers, and the errors that name a missing library or function. bind records a failure in
 * status() instead of returning it, so status() is checked after the bind calls, and Load runs a
 * binding callback and fails with that recorded error.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/shared_library.hpp"

namespace velk {
namespace {

TEST(SharedLibrary, BindsFunctionsOfALoadedLibrary) {
  auto lib = SharedLibrary::Open("libc.so.6");
  ASSERT_TRUE(lib) << lib.error().text();
  decltype(&::strlen) length = nullptr;
  lib->bind(length, VELK_SYMBOL_NAME(strlen));
  // A successful bind leaves status() successful, and the bound pointer can then be called.
  ASSERT_TRUE(lib->status());
  EXPECT_EQ(length("four"), 4u);
}

TEST(SharedLibrary, ErrorsNameWhatIsMissing) {
  auto absent = SharedLibrary::Open("libvelk-no-such-library.so.0");
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().text().starts_with("cannot load libvelk-no-such-library.so.0: ")) << absent.error().text();

  // The first missing name is the one reported, and a later hit does not clear it.
  auto lib = SharedLibrary::Open("libc.so.6");
  ASSERT_TRUE(lib);
  void (*fn)() = nullptr;
  // Both missing names fail, but status() keeps only the first; the later successful strlen bind
  // neither clears that error nor is skipped.
  lib->bind(fn, "velk_no_such_function");
  lib->bind(fn, "velk_nor_this_one");
  decltype(&::strlen) length = nullptr;
  lib->bind(length, "strlen");
  ASSERT_FALSE(lib->status());
  EXPECT_EQ(lib->status().error().text(), "libc.so.6 has no function velk_no_such_function");
  EXPECT_NE(length, nullptr);
}

TEST(SharedLibrary, LoadsATableOrSaysWhatIsMissing) {
  struct Table {
    decltype(&::strlen) length;
    void (*absent)();
  };
  auto good = SharedLibrary::Load<Table>("libc.so.6", [](SharedLibrary& lib, Table& t) { lib.bind(t.length, "strlen"); });
  ASSERT_TRUE(good) << good.error().text();
  EXPECT_EQ(good->length("four"), 4u);

  // One missing function fails the whole Load, even though strlen was bound before it.
  auto bad = SharedLibrary::Load<Table>("libc.so.6", [](SharedLibrary& lib, Table& t) {
    lib.bind(t.length, "strlen");
    lib.bind(t.absent, "velk_no_such_function");
  });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "libc.so.6 has no function velk_no_such_function");
}

}  // namespace
}  // namespace velk
