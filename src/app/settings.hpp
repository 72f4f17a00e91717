/*
 * Plain records the settings operations hand to the page. Each is turned into an
 * nlohmann::ordered_json object by its own to_json overload, so keys come out in the order that
 * overload writes them. The optional members let the page tell a value the service left out (null)
 * from an empty one.
 */
#pragma once
// Page-facing records of the settings operations. Every key is always written.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velk::app {

struct SettingsUserProfile {
  std::string display_name;
  std::string timezone;
};

struct SettingsMemory {
  std::string id;
  std::string type;
  std::string title;
  std::string content;
  std::string created_at;
  std::string updated_at;
};

struct SettingsPolicy {
  std::string id;
  std::string repo_url;
  std::string tool_name;
  std::string match_type;
  std::string match_pattern;
  // Defaults to false, so a policy that never sets it does not auto-approve.
  bool auto_approve = false;
  std::string created_at;
};

struct SettingsProfileDetail {
  std::string id;
  std::string name;
  std::optional<std::map<std::string, std::string>> overrides;  // null when the service gave none
  std::string updated_at;
};

struct SettingsRoleOption {
  std::string role;
  std::string default_model;
  std::optional<std::vector<std::string>> options;  // null when the service gave none
};

struct SettingsActiveProfile {
  std::string profile_id;
  std::string name;
};

// Declared in the records' namespace, so argument-dependent lookup finds them when a record is
// assigned to an ordered_json.
void to_json(nlohmann::ordered_json& j, const SettingsUserProfile& v);
void to_json(nlohmann::ordered_json& j, const SettingsMemory& v);
void to_json(nlohmann::ordered_json& j, const SettingsPolicy& v);
void to_json(nlohmann::ordered_json& j, const SettingsProfileDetail& v);
void to_json(nlohmann::ordered_json& j, const SettingsRoleOption& v);
void to_json(nlohmann::ordered_json& j, const SettingsActiveProfile& v);

}  // namespace velk::app
