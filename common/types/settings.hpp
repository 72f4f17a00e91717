#pragma once
// Records of what the settings panel manages on the brain service: memories, tool
// approval rules, model profiles and the choices per model role, and the user's
// profile.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "types/codec.hpp"

namespace velk::types {

/// A named set of model choices per role.
struct ModelProfile {
  std::string ID;
  std::string Name;
  std::optional<std::map<std::string, std::string>> Overrides;  // role -> model; null when absent
  Time CreatedAt;
  Time UpdatedAt;
};
VELK_TYPES_JSON(ModelProfile);

/// One memory the service keeps for the user.
struct MemoryItem {
  std::string ID;
  std::string Type;
  std::string Content;
  std::string Title;
  Time CreatedAt;
  Time UpdatedAt;
};
VELK_TYPES_JSON(MemoryItem);

/// The answer to a new memory: its id.
struct MemoryCreated {
  std::string ID;
};
VELK_TYPES_JSON(MemoryCreated);

/// One stored tool approval rule of the user.
struct UserToolPolicyEntry {
  std::string ID;
  std::string RepoURL;
  std::string ToolName;
  std::string MatchType;
  std::string MatchPattern;
  bool AutoApprove = false;
  Time CreatedAt;
};
VELK_TYPES_JSON(UserToolPolicyEntry);

struct ActiveProfile {
  std::string ProfileID;
  std::string Name;
};
VELK_TYPES_JSON(ActiveProfile);

struct UserProfile {
  std::string DisplayName;  // omitted when empty
  std::string Timezone;     // omitted when empty; an IANA zone name
};
VELK_TYPES_JSON(UserProfile);

/// The choices for one model role.
struct ModelRoleOption {
  std::string Role;
  std::string DefaultModel;
  std::optional<std::vector<std::string>> Options;  // absent or null: none; [] stays an empty list
};
VELK_TYPES_JSON(ModelRoleOption);

/// The choices for every model role, in the service's order.
struct ProfileOptions {
  std::vector<ModelRoleOption> Roles;
};
VELK_TYPES_JSON(ProfileOptions);

}  // namespace velk::types
