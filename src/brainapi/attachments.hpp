#pragma once
// Attachments on the local side: classifying a file before it is attached to a turn
// (its media type sniffed from the first bytes with libmagic), opening it for the
// upload, and what a download yields. The transfers are the Client's.

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace velk::brainapi {

/// The coarse class of a file.
enum class AttachmentKind : int { Image = 0, Text = 1, Other = 2 };

/// "image", "text" or "other" (also for any value outside the enumeration).
std::string String(AttachmentKind k);

struct SniffedAttachment {
  std::string MimeType;
  AttachmentKind Kind = AttachmentKind::Other;
};

/// How many leading bytes the content-type sniffer looks at.
inline constexpr std::size_t SniffLen = 3072;

/// A local file opened for reading; closed with the object.
class RegularFile {
 public:
  RegularFile() = default;
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  RegularFile(RegularFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}
  RegularFile& operator=(RegularFile&& o) noexcept;
  ~RegularFile();

  int fd() const { return fd_; }
  /// The size when it was opened.
  std::uint64_t size() const { return size_; }
  /// Reads up to `max` bytes; 0 at the end.
  Result<std::size_t> read(char* buf, std::size_t max, const std::string& path) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

/// Opens `path` for reading if it is a regular file. The open never blocks (a FIFO
/// would wait for a writer for ever) and the type is checked on the opened
/// descriptor, so a file swapped for another after any earlier check is caught.
/// Anything else fails with "open <path>: not a regular file".
Result<RegularFile> OpenRegularFile(const std::string& path);

/// The media type of a file, and its kind.
Result<SniffedAttachment> SniffAttachment(const std::string& path);

/// The media type of the first SniffLen bytes of `in`: the bare type (image/png,
/// application/json, application/pdf, application/x-empty for no bytes), with
/// "; charset=..." added for text/* types only.
Result<std::string> DetectMIME(std::istream& in);
Result<std::string> DetectMIMEBytes(std::string_view head);

/// image/* is an image; text/* and the structured-text application types are text;
/// anything else is other. Comparisons are exact and case-sensitive.
AttachmentKind ClassifyAttachmentMIME(std::string_view mime);

/// "open <path>: <system message>", the form a failed open of a local file takes.
Error openError(const std::string& path, int errnum);

/// A downloaded attachment (in memory only).
struct AttachmentBlob {
  std::string Data;      // the bytes in standard base64 with padding
  std::string MimeType;  // the reply's Content-Type as sent; "" when absent
  std::string Filename;  // from Content-Disposition; "" when none is found
};

/// The file name in a Content-Disposition value: the text between filename=" and the
/// next quote, else everything after the first filename=, else ""; cut to its base
/// name ("" for "." and "..").
std::string filenameFromDisposition(std::string_view header);

}  // namespace velk::brainapi
