#include "brainclient/multipart.hpp"

#include <random>

namespace velk::brainclient {

MultipartWriter::MultipartWriter() {
  static const char hex[] = "0123456789abcdef";
  std::random_device rd;
  boundary_.reserve(60);
  for (int i = 0; i < 30; ++i) {
    auto b = rd() & 0xff;
    boundary_ += hex[b >> 4];
    boundary_ += hex[b & 15];
  }
}

std::string MultipartWriter::FormDataContentType() const { return "multipart/form-data; boundary=" + boundary_; }

std::string quoteDispositionParam(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void MultipartWriter::startPart() {
  if (!body_.empty()) body_ += "\r\n";
  body_ += "--" + boundary_ + "\r\n";
}

void MultipartWriter::WriteFile(std::string_view field, std::string_view filename, std::string_view data) {
  startPart();
  body_ += "Content-Disposition: form-data; name=\"" + quoteDispositionParam(field) + "\"; filename=\"" +
           quoteDispositionParam(filename) + "\"\r\n";
  body_ += "Content-Type: application/octet-stream\r\n\r\n";
  body_.append(data);
}

void MultipartWriter::WriteField(std::string_view field, std::string_view value) {
  startPart();
  body_ += "Content-Disposition: form-data; name=\"" + quoteDispositionParam(field) + "\"\r\n\r\n";
  body_.append(value);
}

void MultipartWriter::Close() {
  if (!body_.empty()) body_ += "\r\n";
  body_ += "--" + boundary_ + "--\r\n";
}

}  // namespace velk::brainclient
