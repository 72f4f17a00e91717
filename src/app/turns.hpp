#pragma once
// The page's reference to an uploaded attachment: the result of an upload and what a
// turn carries.

#include <string>

#include <nlohmann/json.hpp>

namespace velk::app {

struct AttRef {
  std::string id;
  std::string mime_type;
  std::string filename;
};

void to_json(nlohmann::ordered_json& j, const AttRef& v);
/// Missing keys stay empty; a key of the wrong JSON type is rejected.
void from_json(const nlohmann::ordered_json& j, AttRef& v);

}  // namespace velk::app
