#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

#include "base/format.hpp"
#include "base/path.hpp"

namespace velk {

std::string errnoText(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

Error sysError(std::string_view op, std::string_view path, int err) {
  return Error(strfmt("%s %s: %s", op, path, errnoText(err)));
}

Status writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("write", name, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(sysError("open", dir, errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL && err != ENOTSUP && err != EROFS) return fail(sysError("sync", dir, err));
  return {};
}

namespace {

// The temporary file of one write: closed and removed by name on every way out. After
// a successful rename the removal finds nothing, which is fine.
struct TempFile {
  int fd = -1;
  std::string name;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!name.empty()) ::unlink(name.c_str());
  }
};

// Created with `mode` already, so nobody can open it more widely before it is narrowed.
Status createTemp(const std::string& dir, const std::string& prefix, mode_t mode, TempFile& tmp) {
  std::random_device rd;
  for (int tries = 0; tries < 10000; ++tries) {
    std::string name = path::join(dir, prefix + std::to_string(static_cast<std::uint32_t>(rd())));
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      tmp.fd = fd;
      tmp.name = std::move(name);
      return {};
    }
    if (errno != EEXIST) return fail(sysError("createtemp", path::join(dir, prefix + "*"), errno));
  }
  return fail(sysError("createtemp", path::join(dir, prefix + "*"), EEXIST));
}

}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view data, std::optional<mode_t> mode) {
  const std::string dir = path::dir(path);
  TempFile tmp;
  if (auto s = createTemp(dir, path::base(path) + ".tmp-", mode.value_or(0666), tmp); !s) return s;
  // Exactly the mode asked for, whatever the umask.
  if (mode && ::fchmod(tmp.fd, *mode) != 0) return fail(sysError("chmod", tmp.name, errno));
  if (auto s = writeAll(tmp.fd, data, tmp.name); !s) return s;
  // The new contents must be on disk before the name points at them, or a crash could
  // leave an empty file behind.
  if (::fsync(tmp.fd) != 0) return fail(sysError("sync", tmp.name, errno));
  int fd = std::exchange(tmp.fd, -1);
  if (::close(fd) != 0) return fail(sysError("close", tmp.name, errno));
  if (::rename(tmp.name.c_str(), path.c_str()) != 0) {
    return fail(strfmt("rename %s %s: %s", tmp.name, path, errnoText(errno)));
  }
  return syncDir(dir);
}

}  // namespace velk
