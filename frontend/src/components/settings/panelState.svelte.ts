// The state of one opened settings panel, shared by its tabs. Every load and change runs
// through `run`, so the error strip and the busy flag behave the same everywhere; a
// change and the reload after it are one action, so a failed change keeps its error.
import { errorText } from '../../lib/bridge';
import * as settings from '../../lib/actions/settings';
import type {
  SettingsActiveProfile, SettingsMemory, SettingsPolicy, SettingsProfileDetail, SettingsRoleOption,
} from '../../lib/types';

export type TabId = 'memories' | 'policies' | 'profiles' | 'account' | 'preferences';

export const TABS: { id: TabId; label: string }[] = [
  { id: 'memories', label: 'Memories' },
  { id: 'policies', label: 'Approval policies' },
  { id: 'profiles', label: 'Model profiles' },
  { id: 'account', label: 'Account' },
  { id: 'preferences', label: 'Preferences' },
];

export interface ProfileEditor {
  /** "" for a profile not saved yet. */
  id: string;
  name: string;
  /** Per offered role the chosen model, "" for the system default. */
  choices: Record<string, string>;
}

export class SettingsPanelState {
  tab = $state<TabId>('memories');
  err = $state('');
  busy = $state(false);
  #loaded = new Set<TabId>();

  memories = $state<SettingsMemory[]>([]);
  newType = $state<string>(settings.MEMORY_TYPES[0]);
  newContent = $state('');
  editingId = $state<string | null>(null);
  editingContent = $state('');

  policies = $state<SettingsPolicy[]>([]);

  profiles = $state<SettingsProfileDetail[]>([]);
  roles = $state<SettingsRoleOption[]>([]);
  active = $state<SettingsActiveProfile>({ profile_id: '', name: '' });
  editor = $state<ProfileEditor | null>(null);

  displayName = $state('');
  timezone = $state('');

  /** Runs one load or change: clears the error, holds `busy` while it runs and shows its
   *  failure. Never rejects. */
  async run(action: () => Promise<void>): Promise<void> {
    this.err = '';
    this.busy = true;
    try {
      await action();
    } catch (err) {
      this.err = errorText(err);
    } finally {
      this.busy = false;
    }
  }

  /** A change and the reload that shows its outcome, as one action: when the change
   *  fails, the reload is skipped and the change's error stays in the strip. */
  #changeAndReload(change: () => Promise<unknown>, reload: () => Promise<void>): Promise<void> {
    return this.run(async () => {
      await change();
      await reload();
    });
  }

  /** Shows a tab and loads it on its first showing. The flag is set as the load starts,
   *  so a failed first load waits for the panel's next opening instead of retrying on
   *  every tab switch. */
  select(tab: TabId): Promise<void> {
    this.tab = tab;
    if (this.#loaded.has(tab)) return Promise.resolve();
    this.#loaded.add(tab);
    return this.run(this.#loaders[tab]);
  }

  #loaders: Record<TabId, () => Promise<void>> = {
    memories: () => this.#reloadMemories(),
    policies: () => this.#reloadPolicies(),
    profiles: () => this.#reloadProfiles(),
    account: async () => {
      const p = await settings.loadAccount();
      this.displayName = p.display_name;
      this.timezone = p.timezone;
    },
    // Kept on this computer and already in memory: nothing to load.
    preferences: async () => {},
  };

  async #reloadMemories(): Promise<void> {
    this.memories = await settings.loadMemories();
  }

  async #reloadPolicies(): Promise<void> {
    this.policies = await settings.loadPolicies();
  }

  async #reloadProfiles(): Promise<void> {
    const s = await settings.loadProfiles();
    this.profiles = s.profiles;
    this.active = s.active;
    this.roles = s.roles;
  }

  // ---- memories

  addMemory(): Promise<void> {
    if (this.newContent.trim() === '') return Promise.resolve();
    return this.#changeAndReload(async () => {
      await settings.addMemory(this.newType, this.newContent);
      this.newContent = '';
    }, () => this.#reloadMemories());
  }

  editMemory(memory: SettingsMemory): void {
    this.editingId = memory.id;
    this.editingContent = memory.content;
  }

  cancelMemoryEdit(): void {
    this.editingId = null;
  }

  saveMemory(): Promise<void> {
    const id = this.editingId;
    if (id === null || this.editingContent.trim() === '') return Promise.resolve();
    return this.#changeAndReload(async () => {
      await settings.saveMemory(id, this.editingContent);
      this.editingId = null;
    }, () => this.#reloadMemories());
  }

  deleteMemory(id: string): Promise<void> {
    return this.#changeAndReload(() => settings.deleteMemory(id), () => this.#reloadMemories());
  }

  // ---- policies

  togglePolicy(policy: SettingsPolicy): Promise<void> {
    return this.#changeAndReload(() => settings.togglePolicy(policy), () => this.#reloadPolicies());
  }

  deletePolicy(id: string): Promise<void> {
    return this.#changeAndReload(() => settings.deletePolicy(id), () => this.#reloadPolicies());
  }

  // ---- profiles

  setDefaultProfile(profileID: string): Promise<void> {
    return this.run(async () => {
      this.active = await settings.setDefaultProfile(profileID);
    });
  }

  newProfile(): void {
    this.editor = { id: '', name: '', choices: settings.choicesFor(null, this.roles) };
  }

  editProfile(profile: SettingsProfileDetail): void {
    this.editor = { id: profile.id, name: profile.name, choices: settings.choicesFor(profile, this.roles) };
  }

  cancelProfileEdit(): void {
    this.editor = null;
  }

  saveProfile(): Promise<void> {
    const editor = this.editor;
    if (!editor) return Promise.resolve();
    if (editor.name.trim() === '') {
      this.err = settings.PROFILE_NAME_REQUIRED;
      return Promise.resolve();
    }
    return this.#changeAndReload(async () => {
      await settings.saveProfile(editor.id, editor.name, editor.choices);
      this.editor = null;
    }, () => this.#reloadProfiles());
  }

  // ---- account

  saveAccount(): Promise<void> {
    return this.run(() => settings.saveAccount(this.displayName, this.timezone));
  }
}
