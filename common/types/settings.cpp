/*
 * Encodes and decodes the settings records of settings.hpp as JSON: model profiles, memory items,
 * tool policy entries, the active and user profiles, role options and two answers with no name on
 * the wire. Each encode builds a fresh object in wire order. Each decode checks its input with
 * beginRecord, naming the record for errors, before reading each key.
 */
#include "types/settings.hpp"

namespace velk::types {

using json::beginRecord;

namespace {

template <class J>
void encode(J& j, const ModelProfile& v) {
  j = J::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
  // An absent Overrides is written as an explicit null rather than left out, so every encoded
  // profile carries the overrides key.
  if (v.Overrides) {
    j["overrides"] = *v.Overrides;
  } else {
    j["overrides"] = nullptr;
  }
  j["created_at"] = v.CreatedAt;
  j["updated_at"] = v.UpdatedAt;
}

template <class J>
void decode(const J& j, ModelProfile& v) {
  if (!beginRecord(j, "ModelProfile")) return;
  json::get(j, "id", v.ID);
  json::get(j, "name", v.Name);
  json::get(j, "overrides", v.Overrides);
  json::get(j, "created_at", v.CreatedAt);
  json::get(j, "updated_at", v.UpdatedAt);
}

// All six fields are written unconditionally, empty strings included.
template <class J>
void encode(J& j, const MemoryItem& v) {
  j = J::object();
  j["id"] = v.ID;
  j["type"] = v.Type;
  j["content"] = v.Content;
  j["title"] = v.Title;
  j["created_at"] = v.CreatedAt;
  j["updated_at"] = v.UpdatedAt;
}

template <class J>
void decode(const J& j, MemoryItem& v) {
  if (!beginRecord(j, "MemoryItem")) return;
  json::get(j, "id", v.ID);
  json::get(j, "type", v.Type);
  json::get(j, "content", v.Content);
  json::get(j, "title", v.Title);
  json::get(j, "created_at", v.CreatedAt);
  json::get(j, "updated_at", v.UpdatedAt);
}

template <class J>
void encode(J& j, const UserToolPolicyEntry& v) {
  // Carries the same rule fields as the PolicyRule that a clarification answer can create, plus id
  // and created_at. auto_approve is written even when false.
  j = J::object();
  j["id"] = v.ID;
  j["repo_url"] = v.RepoURL;
  j["tool_name"] = v.ToolName;
  j["match_type"] = v.MatchType;
  j["match_pattern"] = v.MatchPattern;
  j["auto_approve"] = v.AutoApprove;
  j["created_at"] = v.CreatedAt;
}

template <class J>
void decode(const J& j, UserToolPolicyEntry& v) {
  if (!beginRecord(j, "UserToolPolicyEntry")) return;
  json::get(j, "id", v.ID);
  json::get(j, "repo_url", v.RepoURL);
  json::get(j, "tool_name", v.ToolName);
  json::get(j, "match_type", v.MatchType);
  json::get(j, "match_pattern", v.MatchPattern);
  json::get(j, "auto_approve", v.AutoApprove);
  json::get(j, "created_at", v.CreatedAt);
}

template <class J>
void encode(J& j, const ActiveProfile& v) {
  j = J::object();
  j["profile_id"] = v.ProfileID;
  j["name"] = v.Name;
}

template <class J>
void decode(const J& j, ActiveProfile& v) {
  if (!beginRecord(j, "ActiveProfile")) return;
  json::get(j, "profile_id", v.ProfileID);
  json::get(j, "name", v.Name);
}

template <class J>
void encode(J& j, const UserProfile& v) {
  j = J::object();
  // Both fields are dropped when empty, so a profile with neither set encodes as {}.
  json::putNonEmpty(j, "display_name", v.DisplayName);
  json::putNonEmpty(j, "timezone", v.Timezone);
}

template <class J>
void decode(const J& j, UserProfile& v) {
  if (!beginRecord(j, "UserProfile")) return;
  json::get(j, "display_name", v.DisplayName);
  json::get(j, "timezone", v.Timezone);
}

template <class J>
void encode(J& j, const ModelRoleOption& v) {
  j = J::object();
  j["role"] = v.Role;
  j["default_model"] = v.DefaultModel;
  // As with overrides above, a missing options list is written as options: null, never as a
  // missing key.
  if (v.Options) {
    j["options"] = *v.Options;
  } else {
    j["options"] = nullptr;
  }
}

template <class J>
void decode(const J& j, ModelRoleOption& v) {
  if (!beginRecord(j, "ModelRoleOption")) return;
  json::get(j, "role", v.Role);
  json::get(j, "default_model", v.DefaultModel);
  json::get(j, "options", v.Options);
}

// The two answers below have no name of their own on the wire; a decode error calls
// them what they are there, an object.
template <class J>
void encode(J& j, const MemoryCreated& v) {
  j = J::object();
  j["id"] = v.ID;
}

template <class J>
void decode(const J& j, MemoryCreated& v) {
  if (!beginRecord(j, "object")) return;
  json::get(j, "id", v.ID);
}

template <class J>
void encode(J& j, const ProfileOptions& v) {
  j = J::object();
  // roles goes through putList, and each entry nests ModelRoleOption's encode.
  json::putList(j, "roles", v.Roles);
}

template <class J>
void decode(const J& j, ProfileOptions& v) {
  if (!beginRecord(j, "object")) return;
  json::get(j, "roles", v.Roles);
}

}  // namespace

// Each line defines the codec that the header declares for one record, built from the encode and
// decode templates above.
VELK_TYPES_JSON_DEFINE(ModelProfile)
VELK_TYPES_JSON_DEFINE(MemoryItem)
VELK_TYPES_JSON_DEFINE(UserToolPolicyEntry)
VELK_TYPES_JSON_DEFINE(ActiveProfile)
VELK_TYPES_JSON_DEFINE(UserProfile)
VELK_TYPES_JSON_DEFINE(ModelRoleOption)
VELK_TYPES_JSON_DEFINE(MemoryCreated)
VELK_TYPES_JSON_DEFINE(ProfileOptions)

}  // namespace velk::types
