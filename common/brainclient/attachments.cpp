#include "brainclient/attachments.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <magic.h>

namespace velk::brainclient {

namespace {

// The loaded magic database. A magic cookie is not safe for concurrent use, so every
// call holds the lock; loading the database happens once.
class Magic {
 public:
  static Magic& get() {
    static Magic m;
    return m;
  }

  Result<std::string> detect(std::string_view head) {
    std::lock_guard lock(mu_);
    if (!cookie_) return fail(loadErr_);
    auto type = run(MAGIC_MIME_TYPE, head);
    if (!type) return type;
    if (type->starts_with("text/")) {
      auto charset = run(MAGIC_MIME_ENCODING, head);
      if (!charset) return charset;
      *type += "; charset=" + *charset;
    }
    return type;
  }

 private:
  Magic() {
    cookie_ = magic_open(MAGIC_MIME_TYPE);
    if (!cookie_) {
      loadErr_ = std::string("libmagic: ") + std::strerror(errno);
      return;
    }
    if (magic_load(cookie_, nullptr) != 0) {
      const char* e = magic_error(cookie_);
      loadErr_ = std::string("libmagic: ") + (e ? e : "cannot load the magic database");
      magic_close(cookie_);
      cookie_ = nullptr;
    }
  }

  Result<std::string> run(int flags, std::string_view head) {  // mu_ held
    magic_setflags(cookie_, flags);
    const char* r = magic_buffer(cookie_, head.data(), head.size());
    if (!r) {
      const char* e = magic_error(cookie_);
      return fail(std::string("libmagic: ") + (e ? e : "detection failed"));
    }
    return std::string(r);
  }

  std::mutex mu_;  // guards cookie_ (every libmagic call)
  magic_t cookie_ = nullptr;
  std::string loadErr_;
};

}  // namespace

std::string String(AttachmentKind k) {
  switch (k) {
    case AttachmentKind::Image:
      return "image";
    case AttachmentKind::Text:
      return "text";
    default:
      return "other";
  }
}

AttachmentKind ClassifyAttachmentMIME(std::string_view mime) {
  if (mime.starts_with("image/")) return AttachmentKind::Image;
  if (mime.starts_with("text/")) return AttachmentKind::Text;
  for (std::string_view t : {"application/json", "application/toml", "application/yaml", "application/xml",
                             "application/x-yaml"}) {
    if (mime == t) return AttachmentKind::Text;
  }
  return AttachmentKind::Other;
}

Result<std::string> DetectMIMEBytes(std::string_view head) {
  if (head.size() > SniffLen) head = head.substr(0, SniffLen);
  return Magic::get().detect(head);
}

Result<std::string> DetectMIME(std::istream& in) {
  std::array<char, SniffLen> buf;
  in.read(buf.data(), buf.size());
  if (in.bad()) return fail("read: cannot read the stream");
  return DetectMIMEBytes(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
}

Error openError(const std::string& path, int errnum) { return Error("open " + path + ": " + std::strerror(errnum)); }

RegularFile& RegularFile::operator=(RegularFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    size_ = o.size_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> RegularFile::read(char* buf, std::size_t max, const std::string& path) const {
  for (;;) {
    ssize_t got = ::read(fd_, buf, max);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail("read " + path + ": " + std::strerror(errno));
  }
}

Result<RegularFile> OpenRegularFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(openError(path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail(openError(path, e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(Error("open " + path + ": not a regular file"));
  }
  return RegularFile(fd, static_cast<std::uint64_t>(st.st_size));
}

Result<SniffedAttachment> SniffAttachment(const std::string& path) {
  auto file = OpenRegularFile(path);
  if (!file) return fail(file.error());
  std::array<char, SniffLen> buf;
  std::size_t n = 0;
  while (n < buf.size()) {
    auto got = file->read(buf.data() + n, buf.size() - n, path);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    n += *got;
  }
  auto mime = DetectMIMEBytes(std::string_view(buf.data(), n));
  if (!mime) return fail(mime.error());
  return SniffedAttachment{.MimeType = *mime, .Kind = ClassifyAttachmentMIME(*mime)};
}

}  // namespace velk::brainclient
