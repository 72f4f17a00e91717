#include "brainclient/attachments.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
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

Result<SniffedAttachment> SniffAttachment(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(openError(path, errno));
  std::array<char, SniffLen> buf;
  std::size_t n = 0;
  while (n < buf.size()) {
    ssize_t got = ::read(fd, buf.data() + n, buf.size() - n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int e = errno;
      ::close(fd);
      return fail("read " + path + ": " + std::strerror(e));
    }
    if (got == 0) break;
    n += static_cast<std::size_t>(got);
  }
  ::close(fd);
  auto mime = DetectMIMEBytes(std::string_view(buf.data(), n));
  if (!mime) return fail(mime.error());
  return SniffedAttachment{.MimeType = *mime, .Kind = ClassifyAttachmentMIME(*mime)};
}

}  // namespace velk::brainclient
