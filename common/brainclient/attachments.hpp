#pragma once
// Classifying a local file before it is attached to a turn.

#include <istream>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velk::brainclient {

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

}  // namespace velk::brainclient
