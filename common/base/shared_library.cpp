#include "base/shared_library.hpp"

#include <dlfcn.h>

#include "base/format.hpp"

namespace velk {

Result<SharedLibrary> SharedLibrary::Open(const char* soname) {
  // Symbols stay private to whoever opened the library: nothing else resolves against it.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(strfmt("cannot load %s: %s", soname, why != nullptr ? why : "not found"));
  }
  return SharedLibrary(soname, handle);
}

void* SharedLibrary::lookup(const char* name) {
  void* fn = ::dlsym(handle_, name);
  if (fn == nullptr && missing_.empty()) missing_ = name;
  return fn;
}

Status SharedLibrary::status() const {
  if (missing_.empty()) return {};
  return fail(strfmt("%s has no function %s", soname_, missing_));
}

}  // namespace velk
