#pragma once
// The page-facing record of the application as a whole.

#include <string>

#include <nlohmann/json.hpp>

namespace velk::app {

struct SessionStatus {
  bool signed_in = false;
  std::string brain_url;
  std::string user_id;
  std::string origin_id;
};

void to_json(nlohmann::ordered_json& j, const SessionStatus& s);

}  // namespace velk::app
