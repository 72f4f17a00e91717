// What the settings panel asks of the native side: the user's memories, saved tool
// approvals, model profiles with the default one, and the account. Reads come back in
// the shape the panel shows, so a list the service left out is an empty list and the
// panel never meets a null where it iterates.
import { app } from '../bridge';
import type {
  SettingsActiveProfile, SettingsMemory, SettingsPolicy, SettingsProfileDetail, SettingsRoleOption,
  SettingsUserProfile,
} from '../types';

/** The memory kinds the add form offers, in order. */
export const MEMORY_TYPES = ['user', 'feedback', 'reference'] as const;

function list<T>(value: T[] | null | undefined): T[] {
  return Array.isArray(value) ? value : [];
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export async function loadMemories(): Promise<SettingsMemory[]> {
  return list(await app.ListMemories());
}

/** Stores a new memory; blank content is not a memory, so nothing is sent. Resolves
 *  with whether a memory was created. */
export async function addMemory(type: string, content: string): Promise<boolean> {
  const trimmed = content.trim();
  if (trimmed === '') return false;
  await app.CreateMemory(type, trimmed);
  return true;
}

/** Replaces a memory's content; blank content would erase the fact, so nothing is sent. */
export async function saveMemory(id: string, content: string): Promise<boolean> {
  const trimmed = content.trim();
  if (id === '' || trimmed === '') return false;
  await app.UpdateMemory(id, trimmed);
  return true;
}

export async function deleteMemory(id: string): Promise<void> {
  await app.DeleteMemory(id);
}

export async function loadPolicies(): Promise<SettingsPolicy[]> {
  return list(await app.ListUserPolicy());
}

/** Flips a saved approval: the service is told the opposite of what the list shows. */
export async function togglePolicy(policy: SettingsPolicy): Promise<void> {
  await app.SetUserPolicyAutoApprove(policy.id, !policy.auto_approve);
}

export async function deletePolicy(id: string): Promise<void> {
  await app.DeleteUserPolicy(id);
}

/** How a policy's argument rule reads: an exact match is an equation, anything else a
 *  pattern match. */
export function policyRule(policy: Pick<SettingsPolicy, 'match_type' | 'match_pattern'>): string {
  return (policy.match_type === 'exact' ? 'args = ' : 'args ~ ') + text(policy.match_pattern);
}

export interface ProfilesState {
  profiles: SettingsProfileDetail[];
  active: SettingsActiveProfile;
  roles: SettingsRoleOption[];
}

/** The profiles, the default one and the role choices, requested together. */
export async function loadProfiles(): Promise<ProfilesState> {
  const [profiles, active, roles] = await Promise.all([
    app.ListModelProfileDetails(), app.GetUserActiveProfile(), app.ListProfileOptions(),
  ]);
  return { profiles: list(profiles), active: activeOf(active), roles: list(roles) };
}

function activeOf(value: SettingsActiveProfile | null | undefined): SettingsActiveProfile {
  return { profile_id: text(value?.profile_id), name: text(value?.name) };
}

/** Makes `profileID` the default ("" for the system default) and reads back what the
 *  service now holds. */
export async function setDefaultProfile(profileID: string): Promise<SettingsActiveProfile> {
  await app.SetUserActiveProfile(profileID);
  return activeOf(await app.GetUserActiveProfile());
}

/** A profile's overrides as [role, model] pairs, in the service's order. */
export function overridesOf(profile: SettingsProfileDetail): [string, string][] {
  const o = profile.overrides;
  return o && typeof o === 'object' ? Object.entries(o).map(([role, model]) => [role, text(model)]) : [];
}

/** The editor's choice per offered role: the profile's override, or "" for the system
 *  default. */
export function choicesFor(profile: SettingsProfileDetail | null, roles: SettingsRoleOption[]): Record<string, string> {
  const overrides = Object.fromEntries(profile ? overridesOf(profile) : []);
  return Object.fromEntries(roles.map((r) => [r.role, overrides[r.role] ?? '']));
}

/** The models a role's selector offers: the service's options, plus the current choice
 *  when the service no longer lists it, so opening the editor never changes a profile. */
export function modelsFor(role: SettingsRoleOption, choice: string): string[] {
  const options = list(role.options);
  return choice !== '' && !options.includes(choice) ? [...options, choice] : options;
}

export const PROFILE_NAME_REQUIRED = 'profile name is required';

/** Saves the editor's profile ("" id for a new one) with only the roles the user moved
 *  off the system default. Rejects with PROFILE_NAME_REQUIRED, before any call, when the
 *  name is blank. */
export async function saveProfile(id: string, name: string, choices: Record<string, string>): Promise<void> {
  const trimmed = name.trim();
  if (trimmed === '') throw new Error(PROFILE_NAME_REQUIRED);
  const overrides = Object.fromEntries(Object.entries(choices).filter(([, model]) => model !== ''));
  await app.SaveModelProfile(id, trimmed, overrides);
}

export async function loadAccount(): Promise<SettingsUserProfile> {
  const p = await app.GetUserProfile();
  return { display_name: text(p?.display_name), timezone: text(p?.timezone) };
}

export async function saveAccount(displayName: string, timezone: string): Promise<void> {
  await app.UpdateUserProfile(displayName.trim(), timezone.trim());
}
