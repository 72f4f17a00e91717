#pragma once
// A shared library opened when the program first needs it rather than at process
// start. The audio and file-type libraries bring a dozen libraries of their own
// (sound servers, codecs); linked normally, the loader maps and relocates all of them
// before the window can begin to show, on every start, for features many runs never use.
//
// Opened libraries stay loaded for the life of the process: they start threads of
// their own, which an unload would pull the code from under.

#include <string>

#include "base/error.hpp"

// The symbol a header's function name stands for once the header's own macros have
// renamed it (large-file variants are), for `SharedLibrary::bind`.
#define VELK_SYMBOL_NAME(fn) VELK_SYMBOL_NAME_EXPANDED(fn)
#define VELK_SYMBOL_NAME_EXPANDED(fn) #fn

namespace velk {

class SharedLibrary {
 public:
  /// Opens the library by its `soname` (e.g. "libSDL2-2.0.so.0"); opening it again
  /// shares the loaded one. The error names the library and says why it failed.
  static Result<SharedLibrary> Open(const char* soname);

  /// Opens `soname` and fills a table of its functions through `bindAll`, which calls
  /// `bind` for each: the table, or the error naming the library or missing function.
  template <class Table, class BindAll>
  static Result<Table> Load(const char* soname, BindAll&& bindAll) {
    auto lib = Open(soname);
    if (!lib) return fail(lib.error());
    Table table{};
    bindAll(*lib, table);
    if (auto st = lib->status(); !st) return fail(st.error());
    return table;
  }

  /// Points `slot` at the library's function `name`. The first name that is missing
  /// is kept for `status`, so a table of functions is bound in one go and checked once.
  template <class F>
  void bind(F*& slot, const char* name) {
    slot = reinterpret_cast<F*>(lookup(name));
  }

  /// Every `bind` so far found its function, or an error naming the first that did not.
  Status status() const;

 private:
  explicit SharedLibrary(const char* soname, void* handle) : soname_(soname), handle_(handle) {}
  void* lookup(const char* name);

  const char* soname_;
  void* handle_;
  std::string missing_;  // the first function `bind` did not find
};

}  // namespace velk
