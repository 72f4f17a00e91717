#pragma once
// A multipart/form-data body built in memory.

#include <string>
#include <string_view>

namespace velk::brainclient {

class MultipartWriter {
 public:
  /// A writer with a fresh random boundary.
  MultipartWriter();

  const std::string& boundary() const { return boundary_; }
  /// "multipart/form-data; boundary=" and the boundary.
  std::string FormDataContentType() const;

  /// A file part: field `field`, file name `filename`, type application/octet-stream,
  /// holding `data`.
  void WriteFile(std::string_view field, std::string_view filename, std::string_view data);
  /// A plain form field.
  void WriteField(std::string_view field, std::string_view value);
  /// Ends the body; the writer takes no more parts.
  void Close();

  /// The body written so far.
  std::string& body() { return body_; }

 private:
  void startPart();

  std::string boundary_;
  std::string body_;
};

/// A name quoted for a Content-Disposition parameter: backslashes and quotes escaped,
/// line breaks percent-encoded so that a name cannot start another header line.
std::string quoteDispositionParam(std::string_view s);

}  // namespace velk::brainclient
