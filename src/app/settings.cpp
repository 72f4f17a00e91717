/*
 * Backs the settings view. Each operation gets the brain client and its context from ready(),
 * returning its error when the app is not ready, and makes one brain call. Any failure is logged
 * through logged, and the wire records are mapped into the Settings rows that the to_json
 * functions here serialize. Times become display times on the way; writes drop what the brain
 * returns and report only success or the error.
 */
#include "app/settings.hpp"

#include "app/app.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "brainapi/client.hpp"

namespace velk::app {

// Both fields are always written, empty strings included.
void to_json(nlohmann::ordered_json& j, const SettingsUserProfile& v) {
  j = nlohmann::ordered_json::object();
  j["display_name"] = v.display_name;
  j["timezone"] = v.timezone;
}

void to_json(nlohmann::ordered_json& j, const SettingsMemory& v) {
  j = nlohmann::ordered_json::object();
  j["id"] = v.id;
  j["type"] = v.type;
  j["title"] = v.title;
  j["content"] = v.content;
  j["created_at"] = v.created_at;
  j["updated_at"] = v.updated_at;
}

void to_json(nlohmann::ordered_json& j, const SettingsPolicy& v) {
  j = nlohmann::ordered_json::object();
  j["id"] = v.id;
  j["repo_url"] = v.repo_url;
  j["tool_name"] = v.tool_name;
  j["match_type"] = v.match_type;
  j["match_pattern"] = v.match_pattern;
  j["auto_approve"] = v.auto_approve;
  j["created_at"] = v.created_at;
}

void to_json(nlohmann::ordered_json& j, const SettingsProfileDetail& v) {
  j = nlohmann::ordered_json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  // Absent overrides are written as JSON null rather than left out, so the page always finds the
  // key.
  j["overrides"] = v.overrides ? nlohmann::ordered_json(*v.overrides) : nlohmann::ordered_json();
  j["updated_at"] = v.updated_at;
}

void to_json(nlohmann::ordered_json& j, const SettingsRoleOption& v) {
  j = nlohmann::ordered_json::object();
  j["role"] = v.role;
  j["default_model"] = v.default_model;
  // Options follow the same rule: null when the brain sent none.
  j["options"] = v.options ? nlohmann::ordered_json(*v.options) : nlohmann::ordered_json();
}

void to_json(nlohmann::ordered_json& j, const SettingsActiveProfile& v) {
  j = nlohmann::ordered_json::object();
  j["profile_id"] = v.profile_id;
  j["name"] = v.name;
}

namespace {

// The page gets the created and updated times already in display form.
SettingsMemory memoryRow(const types::MemoryItem& m) {
  return SettingsMemory{m.ID, m.Type, m.Title, m.Content, displayTime(m.CreatedAt), displayTime(m.UpdatedAt)};
}

// Copies the policy fields in order; only the creation time is converted.
SettingsPolicy policyRow(const types::UserToolPolicyEntry& p) {
  return SettingsPolicy{p.ID,          p.RepoURL,     p.ToolName, p.MatchType, p.MatchPattern,
                        p.AutoApprove, displayTime(p.CreatedAt)};
}

/// Logs a failed call's error with `line` (which ends in "%v") and passes the result on.
template <class R>
R logged(R r, std::string_view line) {
  // The result goes back unchanged, so callers still branch on it and pass its error on.
  if (!r) log::linef(line, r.error());
  return r;
}
template <class R>
R logged(R r, std::string_view line, const std::string& id) {
  // The id fills the format's first placeholder, before the error, as in "UpdateMemory %s error:
  // %v".
  if (!r) log::linef(line, id, r.error());
  return r;
}

}  // namespace

Result<SettingsUserProfile> App::GetUserProfile() {
  auto r = ready();
  // Each method starts this way: without a ready session nothing is sent to the brain.
  if (!r) return fail(r.error());
  auto p = logged(r->brain->GetUserProfile(r->ctx), "velk-zuzo: GetUserProfile error: %v");
  if (!p) return fail(p.error());
  // Only the name and time zone reach the page.
  return SettingsUserProfile{p->DisplayName, p->Timezone};
}

Status App::UpdateUserProfile(const std::string& displayName, const std::string& timezone) {
  auto r = ready();
  if (!r) return fail(r.error());
  // The profile the brain returns after the update is checked for failure only.
  auto p = logged(r->brain->UpdateUserProfile(r->ctx, displayName, timezone), "velk-zuzo: UpdateUserProfile error: %v");
  if (!p) return fail(p.error());
  return {};
}

Result<std::vector<SettingsMemory>> App::ListMemories() {
  auto r = ready();
  if (!r) return fail(r.error());
  auto list = logged(r->brain->ListMemories(r->ctx), "velk-zuzo: ListMemories error: %v");
  if (!list) return fail(list.error());
  std::vector<SettingsMemory> rows;
  rows.reserve(list->size());
  for (const auto& m : *list) rows.push_back(memoryRow(m));
  return rows;
}

Result<std::string> App::CreateMemory(const std::string& mtype, const std::string& content) {
  auto r = ready();
  if (!r) return fail(r.error());
  // The brain's result is passed through as it is, error or value.
  return logged(r->brain->CreateMemory(r->ctx, mtype, content), "velk-zuzo: CreateMemory error: %v");
}

Status App::UpdateMemory(const std::string& id, const std::string& content) {
  auto r = ready();
  if (!r) return fail(r.error());
  return logged(r->brain->UpdateMemory(r->ctx, id, content), "velk-zuzo: UpdateMemory %s error: %v", id);
}

Status App::DeleteMemory(const std::string& id) {
  auto r = ready();
  if (!r) return fail(r.error());
  return logged(r->brain->DeleteMemory(r->ctx, id), "velk-zuzo: DeleteMemory %s error: %v", id);
}

Result<std::vector<SettingsPolicy>> App::ListUserPolicy() {
  auto r = ready();
  if (!r) return fail(r.error());
  auto list = logged(r->brain->ListUserPolicy(r->ctx), "velk-zuzo: ListUserPolicy error: %v");
  if (!list) return fail(list.error());
  std::vector<SettingsPolicy> rows;
  rows.reserve(list->size());
  for (const auto& p : *list) rows.push_back(policyRow(p));
  return rows;
}

Status App::SetUserPolicyAutoApprove(const std::string& id, bool enabled) {
  auto r = ready();
  if (!r) return fail(r.error());
  // The entry the brain returns is only checked for failure and then dropped.
  auto entry = logged(r->brain->SetUserPolicyAutoApprove(r->ctx, id, enabled),
                      "velk-zuzo: SetUserPolicyAutoApprove %s error: %v", id);
  if (!entry) return fail(entry.error());
  return {};
}

Status App::DeleteUserPolicy(const std::string& id) {
  auto r = ready();
  if (!r) return fail(r.error());
  return logged(r->brain->DeleteUserPolicy(r->ctx, id), "velk-zuzo: DeleteUserPolicy %s error: %v", id);
}

Result<std::vector<SettingsProfileDetail>> App::ListModelProfileDetails() {
  auto r = ready();
  if (!r) return fail(r.error());
  auto list = logged(r->brain->ListModelProfiles(r->ctx), "velk-zuzo: ListModelProfileDetails error: %v");
  if (!list) return fail(list.error());
  std::vector<SettingsProfileDetail> rows;
  rows.reserve(list->size());
  // Each profile keeps its overrides as given; only the update time is converted for display.
  for (const auto& p : *list) rows.push_back(SettingsProfileDetail{p.ID, p.Name, p.Overrides, displayTime(p.UpdatedAt)});
  return rows;
}

Status App::SaveModelProfile(const std::string& id, const std::string& name,
                             const std::map<std::string, std::string>& overrides) {
  auto r = ready();
  if (!r) return fail(r.error());
  // A non-empty id names an existing profile to update. An empty one creates a new profile with
  // this name and these overrides.
  if (!id.empty()) {
    auto p = logged(r->brain->UpdateModelProfile(r->ctx, id, name, overrides), "velk-zuzo: UpdateModelProfile %s error: %v",
                    id);
    if (!p) return fail(p.error());
    return {};
  }
  auto p = logged(r->brain->CreateModelProfile(r->ctx, name, overrides), "velk-zuzo: CreateModelProfile error: %v");
  if (!p) return fail(p.error());
  return {};
}

Status App::DeleteModelProfile(const std::string& id) {
  auto r = ready();
  if (!r) return fail(r.error());
  return logged(r->brain->DeleteModelProfile(r->ctx, id), "velk-zuzo: DeleteModelProfile %s error: %v", id);
}

Result<std::vector<SettingsRoleOption>> App::ListProfileOptions() {
  auto r = ready();
  if (!r) return fail(r.error());
  auto list = logged(r->brain->ListProfileOptions(r->ctx), "velk-zuzo: ListProfileOptions error: %v");
  if (!list) return fail(list.error());
  std::vector<SettingsRoleOption> rows;
  rows.reserve(list->size());
  // Inside this loop r is the option row and hides the ready result, which is not needed past the
  // call above.
  for (const auto& r : *list) {
    rows.push_back(SettingsRoleOption{r.Role, r.DefaultModel, r.Options});
  }
  return rows;
}

Result<SettingsActiveProfile> App::GetUserActiveProfile() {
  auto r = ready();
  if (!r) return fail(r.error());
  auto p = logged(r->brain->GetUserActiveProfile(r->ctx), "velk-zuzo: GetUserActiveProfile error: %v");
  if (!p) return fail(p.error());
  // The active profile is reported by id and name only.
  return SettingsActiveProfile{p->ProfileID, p->Name};
}

Status App::SetUserActiveProfile(const std::string& profileID) {
  auto r = ready();
  if (!r) return fail(r.error());
  // The profileID is sent as given; this method does not check it, even when it is empty.
  return logged(r->brain->SetUserActiveProfile(r->ctx, profileID), "velk-zuzo: SetUserActiveProfile error: %v");
}

}  // namespace velk::app
