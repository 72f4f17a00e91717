#pragma once
// Page-facing records of the attachment operations.

#include <string>

#include <nlohmann/json.hpp>

namespace velk::app {

struct AttachmentSniff {
  std::string mime_type;
  std::string kind;  // "image", "text" or "other"
  std::string filename;
};

struct AttachmentDownload {
  std::string data;  // base64
  std::string mime_type;
  std::string filename;
};

void to_json(nlohmann::ordered_json& j, const AttachmentSniff& v);
void to_json(nlohmann::ordered_json& j, const AttachmentDownload& v);

}  // namespace velk::app
