#pragma once
// Writing files whole: a file is replaced in one step, so a reader (or a crash) sees the
// old contents or the new, never a part.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velk {

/// "permission denied": the system's text for `err`, lower-cased first letter.
std::string errnoText(int err);

/// "open /x/config.json: permission denied"
Error sysError(std::string_view op, std::string_view path, int err);

/// Writes all of `data` to `fd`; `name` is the file's name in the error.
Status writeAll(int fd, std::string_view data, const std::string& name);

/// Makes a rename in `dir` durable. A file system that cannot sync a directory is no
/// reason to report a write that did happen as failed.
Status syncDir(const std::string& dir);

/// Replaces the file at `path` with `data`: written to a new file beside it (named
/// after it with ".tmp-" and a random number), synced, then renamed over it. With
/// `mode` the file gets exactly that mode, else the umask's default. On any failure
/// the temporary file is removed and `path` is left as it was.
Status writeFileAtomic(const std::string& path, std::string_view data, std::optional<mode_t> mode = std::nullopt);

}  // namespace velk
