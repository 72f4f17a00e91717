/*
 * Sniffs a local file's media type with libmagic, opens regular files for reading, and moves
 * attachments to and from the service's /api/attachments endpoint. The Magic singleton loads
 * libmagic and its database once, on first use, and serialises every call through one mutex;
 * DetectMIMEBytes and SniffAttachment feed it at most SniffLen leading bytes. Uploads go through
 * uploadPart, which streams a multipart body made of a fixed part header, a content callback and a
 * closing boundary. UploadAttachment supplies that content from a RegularFile and
 * UploadAttachmentBytes from memory. Downloads come back base64-encoded, with the type and file
 * name taken from the reply headers.
 */
#include "brainapi/attachments.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <magic.h>

#include "base/format.hpp"
#include "base/path.hpp"
#include "base/shared_library.hpp"
#include "base/strings.hpp"
#include "brainapi/client.hpp"
#include "brainclient/multipart.hpp"

namespace velk::brainapi {

using brainclient::Into;

namespace {

// libmagic's functions, from the library opened by the first file looked at in the run.
struct MagicFunctions {
  // Typed from magic.h's own declarations, so calls through these pointers are checked against
  // libmagic's signatures.
  decltype(&::magic_open) open;
  decltype(&::magic_load) load;
  decltype(&::magic_close) close;
  decltype(&::magic_error) error;
  decltype(&::magic_setflags) setflags;
  decltype(&::magic_buffer) buffer;
};

Result<MagicFunctions> loadMagicFunctions() {
  return SharedLibrary::Load<MagicFunctions>("libmagic.so.1", [](SharedLibrary& lib, MagicFunctions& f) {
    lib.bind(f.open, VELK_SYMBOL_NAME(magic_open));
    lib.bind(f.load, VELK_SYMBOL_NAME(magic_load));
    lib.bind(f.close, VELK_SYMBOL_NAME(magic_close));
    lib.bind(f.error, VELK_SYMBOL_NAME(magic_error));
    lib.bind(f.setflags, VELK_SYMBOL_NAME(magic_setflags));
    lib.bind(f.buffer, VELK_SYMBOL_NAME(magic_buffer));
  });
}

// The loaded magic database. A magic cookie is not safe for concurrent use, so every
// call holds the lock; loading the library and the database happens once.
class Magic {
 public:
  // A function-local static is built once, on the first call, even with concurrent callers. A
  // failed load stays in loadErr_ and is never retried, so every later detect returns that same
  // error.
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
    auto loaded = loadMagicFunctions();
    if (!loaded) {
      loadErr_ = "libmagic: " + loaded.error().text();
      return;
    }
    fn_ = *loaded;
    cookie_ = fn_.open(MAGIC_MIME_TYPE);
    if (!cookie_) {
      // magic_open reports failure through errno, not through magic_error, since there is no
      // cookie to ask.
      loadErr_ = std::string("libmagic: ") + std::strerror(errno);
      return;
    }
    // A null path loads libmagic's default database.
    if (fn_.load(cookie_, nullptr) != 0) {
      const char* e = fn_.error(cookie_);
      loadErr_ = std::string("libmagic: ") + (e ? e : "cannot load the magic database");
      // The cookie is closed and set to null, so detect sees no cookie and returns loadErr_.
      fn_.close(cookie_);
      cookie_ = nullptr;
    }
  }

  Result<std::string> run(int flags, std::string_view head) {  // mu_ held
    // The flags stay on the shared cookie for later calls, so setting them and running the
    // detection must happen under one hold of the lock.
    fn_.setflags(cookie_, flags);
    const char* r = fn_.buffer(cookie_, head.data(), head.size());
    if (!r) {
      const char* e = fn_.error(cookie_);
      return fail(std::string("libmagic: ") + (e ? e : "detection failed"));
    }
    // The library's string is copied while the lock is still held, before another call on the
    // cookie can replace it.
    return std::string(r);
  }

  MagicFunctions fn_{};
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
    // Also taken by values outside the enumeration.
    default:
      return "other";
  }
}

AttachmentKind ClassifyAttachmentMIME(std::string_view mime) {
  if (mime.starts_with("image/")) return AttachmentKind::Image;
  if (mime.starts_with("text/")) return AttachmentKind::Text;
  // Exact matches only; a parameter such as "; charset=utf-8" after these types makes them Other.
  for (std::string_view t : {"application/json", "application/toml", "application/yaml", "application/xml",
                             "application/x-yaml"}) {
    if (mime == t) return AttachmentKind::Text;
  }
  return AttachmentKind::Other;
}

Result<std::string> DetectMIMEBytes(std::string_view head) {
  // Larger inputs are cut, so detection cost does not grow with the input.
  if (head.size() > SniffLen) head = head.substr(0, SniffLen);
  return Magic::get().detect(head);
}

Result<std::string> DetectMIME(std::istream& in) {
  std::array<char, SniffLen> buf;
  // A short stream sets eof and fail but not bad, and gcount gives the bytes actually read: an
  // empty stream is sniffed as zero bytes.
  in.read(buf.data(), buf.size());
  if (in.bad()) return fail("read: cannot read the stream");
  return DetectMIMEBytes(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
}

Error openError(const std::string& path, int errnum) { return Error("open " + path + ": " + std::strerror(errnum)); }

RegularFile& RegularFile::operator=(RegularFile&& o) noexcept {
  if (this != &o) {
    // The current descriptor is closed before `o`'s is taken. The self-check keeps a self-move
    // from closing the descriptor it keeps.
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
    // An interrupted read is retried. A return of 0 is the end of the file and is passed on as 0.
    ssize_t got = ::read(fd_, buf, max);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail("read " + path + ": " + std::strerror(errno));
  }
}

Result<RegularFile> OpenRegularFile(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of child processes, and O_NOCTTY keeps a terminal from
  // becoming the controlling one. O_NONBLOCK stays set, and reads of a regular file ignore it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(openError(path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved because close may overwrite it.
    int e = errno;
    ::close(fd);
    return fail(openError(path, e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(Error("open " + path + ": not a regular file"));
  }
  // The size is fixed here, and the upload relies on it.
  return RegularFile(fd, static_cast<std::uint64_t>(st.st_size));
}

Result<SniffedAttachment> SniffAttachment(const std::string& path) {
  auto file = OpenRegularFile(path);
  if (!file) return fail(file.error());
  std::array<char, SniffLen> buf;
  std::size_t n = 0;
  // A read may return fewer bytes than asked, so reading goes on until SniffLen bytes or the end
  // of the file.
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

Result<types::AttachmentUploaded> Client::uploadPart(const Context& ctx, const std::string& filename,
                                                     std::uint64_t size,
                                                     std::function<Result<std::size_t>(char*, std::size_t)> content,
                                                     const TransferOptions& opts) const {
  // The part's header, the content as it is read, then the closing boundary: a file
  // of any size is sent without being held in memory.
  brainclient::MultipartWriter mw;
  mw.WriteFile("file", filename, "");
  // The writer's body so far is the part's header. It is cleared after the move, because a
  // moved-from string's contents are unspecified, so that Close leaves only the closing boundary;
  // "\r\n" ends the content before it.
  std::string head = std::move(mw.body());
  mw.body().clear();
  mw.Close();
  std::string tail = "\r\n" + mw.body();

  struct Source {
    std::string head, tail;
    std::size_t headAt = 0, tailAt = 0;
    std::uint64_t left = 0;
    std::function<Result<std::size_t>(char*, std::size_t)> content;
  };
  // Shared, so every copy of the Read callback advances one set of positions.
  auto src = std::make_shared<Source>(Source{std::move(head), std::move(tail), 0, 0, size, std::move(content)});
  auto piece = [](const std::string& text, std::size_t& at, char* buf, std::size_t max) {
    std::size_t n = std::min(max, text.size() - at);
    std::memcpy(buf, text.data() + at, n);
    at += n;
    return n;
  };
  httpclient::BodyReader body;
  // The declared length is exact: content must supply exactly `size` bytes between head and tail.
  body.Size = src->head.size() + size + src->tail.size();
  body.Read = [src, piece](char* buf, std::size_t max) -> Result<std::size_t> {
    // Head first, then content until `left` reaches 0, then the tail; once the tail is spent, the
    // next read returns 0.
    if (src->headAt < src->head.size()) return piece(src->head, src->headAt, buf, max);
    if (src->left > 0) {
      // Capped at what is still due, so content is never asked to go past `size`.
      auto got = src->content(buf, std::min<std::uint64_t>(max, src->left));
      if (!got) return got;
      src->left -= *got;
      return *got;
    }
    return piece(src->tail, src->tailAt, buf, max);
  };

  httpclient::Request req;
  req.Ctx = ctx;
  req.Method = "POST";
  req.URL = BaseURL + "/api/attachments";
  req.Header.set("Content-Type", mw.FormDataContentType());
  req.Stream = std::move(body);
  req.StallAfter = opts.StallAfter;
  req.OnProgress = opts.OnProgress;

  types::AttachmentUploaded out;
  if (auto st = transport().DoRequest(std::move(req), Into(out)); !st) return fail(wrap("upload attachment", st.error()));
  return out;
}

Result<types::AttachmentUploaded> Client::UploadAttachment(const Context& ctx, const std::string& path,
                                                           const TransferOptions& opts) const {
  auto opened = OpenRegularFile(path);
  if (!opened) return fail(wrap("open file", opened.error()));
  auto file = std::make_shared<RegularFile>(std::move(*opened));
  auto readErr = std::make_shared<std::optional<Error>>();  // the file's own failure, reported as the copy's
  auto content = [file, path, readErr](char* buf, std::size_t max) -> Result<std::size_t> {
    auto got = file->read(buf, max, path);
    // Running out before `size` bytes are sent would leave the declared length unmet, so an early
    // end becomes an error and is recorded for the caller.
    if (got && *got == 0) return fail(readErr->emplace("read " + path + ": the file shrank while it was sent"));
    if (!got) readErr->emplace(got.error());
    return got;
  };
  auto up = uploadPart(ctx, path::base(path), file->size(), content, opts);
  // When the transfer failed and the file itself had failed, the file's error is reported instead
  // of the transport's.
  if (!up && *readErr) return fail(wrap("copy file", **readErr));
  return up;
}

Result<types::AttachmentUploaded> Client::UploadAttachmentBytes(const Context& ctx, const std::string& filename,
                                                                std::shared_ptr<const std::string> bytes,
                                                                const TransferOptions& opts) const {
  // Shared between copies of the callback. `bytes` is captured too, which keeps the data alive for
  // the whole transfer.
  auto at = std::make_shared<std::size_t>(0);
  auto content = [bytes, at](char* buf, std::size_t max) -> Result<std::size_t> {
    std::size_t n = std::min(max, bytes->size() - *at);
    std::memcpy(buf, bytes->data() + *at, n);
    *at += n;
    return n;
  };
  return uploadPart(ctx, filename, bytes->size(), content, opts);
}

Result<AttachmentBlob> Client::GetAttachment(const Context& ctx, const std::string& attachmentID,
                                             const TransferOptions& opts) const {
  httpclient::Request req;
  req.StallAfter = opts.StallAfter;
  req.OnProgress = opts.OnProgress;
  req.Ctx = ctx;
  req.Method = "GET";
  req.URL = BaseURL + "/api/attachments/" + pathEscape(attachmentID);
  auto resp = transport().Send(std::move(req));
  if (!resp) return fail(wrap("get attachment", resp.error()));
  if (resp->BodyErr) return fail(wrap("read attachment", *resp->BodyErr));

  // Encoded before the status check, so the error text and the HTTPError payload also carry the
  // body in base64. The raw body is cleared to free it.
  std::string encoded = base64Encode(resp->Body);
  resp->Body.clear();
  if (resp->Status < 200 || resp->Status > 299) {
    std::string text = strfmt("get attachment: HTTP %d: %s", resp->Status, encoded);
    return fail(Error::WithPayload(std::move(text), brainclient::HTTPError{.Status = resp->Status, .Body = encoded}));
  }
  return AttachmentBlob{.Data = std::move(encoded),
                        .MimeType = resp->Header.get("Content-Type"),
                        .Filename = filenameFromDisposition(resp->Header.get("Content-Disposition"))};
}

namespace {

// The name a service gives a download is a name, never a place: directories in it
// ("../../.bashrc", "C:\\x\\y") are dropped, and "." or ".." leave no name at all.
std::string baseName(std::string_view name) {
  // Cuts at the last slash or backslash: "../../.bashrc" becomes ".bashrc" and "C:\\x\\y" becomes
  // "y".
  if (auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (name == "." || name == "..") return "";
  return std::string(name);
}

}  // namespace

std::string filenameFromDisposition(std::string_view header) {
  constexpr std::string_view quoted = "filename=\"";
  // The quoted form is tried first. Without a closing quote, the search falls through to the bare
  // form below.
  if (auto at = header.find(quoted); at != std::string_view::npos) {
    auto rest = header.substr(at + quoted.size());
    if (auto end = rest.find('"'); end != std::string_view::npos) return baseName(rest.substr(0, end));
  }
  constexpr std::string_view bare = "filename=";
  // Takes the rest of the header unchanged: "filename=a.txt; size=3" yields "a.txt; size=3".
  if (auto at = header.find(bare); at != std::string_view::npos) return baseName(header.substr(at + bare.size()));
  return "";
}

}  // namespace velk::brainapi
