// What the page keeps between runs on this computer: which conversation each pane shows
// and which pane has the focus, the unsent text of each conversation, and the choices of
// the settings panel's "Preferences" tab. One document with a version, kept by the
// native side with the window's size and place (`LoadPageState`, `SavePageState`);
// `migrate` reads every version ever written, so a later change only adds a step there.
import { get, writable, type Readable } from 'svelte/store';
import { app, isDevMode, onWindowClosing } from './bridge';
import { SLOTS, assignConversation, focusedSlot, isSlot, panes, setFocusedSlot, type Slot } from './paneStore';
import type { AttRef } from './types';
import { queues, resetQueues, restoreQueues, savedQueues } from './queue/store';
import { readSaved, type SavedMessage } from './queue/machine';

export const STATE_VERSION = 1;

export interface Preferences {
  /** Desktop notifications while the window is in the background. */
  notifications: boolean;
  /** Voice answers are read aloud from the start of a run. */
  readAloud: boolean;
  /** The panes of the last run come back at start. */
  restorePanes: boolean;
  /** A tool approval's notification offers "Allow once" and "Deny". */
  answerFromNotifications: boolean;
  /** What this window sees is kept on this computer (the local memory). */
  keepLocalCopies: boolean;
  /** How long the local memory keeps what was last seen. */
  keepFor: KeepFor;
  /** Light or dark, or whatever the desktop prefers (`lib/appearance/`). */
  appearance: AppearanceChoice;
  /** Talk mode: the silence (ms) that ends an utterance. */
  talkPauseMs: number;
}

export const TALK_PAUSE_RANGE = { min: 400, max: 2000, step: 100 } as const;

export type AppearanceChoice = 'system' | 'light' | 'dark';
export const APPEARANCE_CHOICES: readonly AppearanceChoice[] = ['system', 'light', 'dark'];

export const KEEP_FOR = ['30d', '1y', 'forever'] as const;
export type KeepFor = (typeof KEEP_FOR)[number];

/** The preferences that are switches. */
export type SwitchPreference = { [K in keyof Preferences]: Preferences[K] extends boolean ? K : never }[keyof Preferences];

export const DEFAULT_PREFERENCES: Readonly<Preferences> = {
  notifications: true, readAloud: false, restorePanes: true, answerFromNotifications: true, keepLocalCopies: true, keepFor: '1y',
  appearance: 'system', talkPauseMs: 800,
};

/** What the document holds for one conversation's message box. Staged files are kept by
 *  name only: restoring them would need the files again. */
export interface SavedDraft {
  text: string;
  attachments: string[];
  /** Follow-ups queued and not sent yet, in order (absent when none). */
  queued?: SavedMessage[];
}

export interface SavedState {
  version: typeof STATE_VERSION;
  preferences: Preferences;
  /** Slot ("1" to "4") to the conversation it showed. */
  panes: Partial<Record<`${Slot}`, string>>;
  focused: Slot | null;
  drafts: Record<string, SavedDraft>;
}

/** Local-storage key of the notification switch before it moved here; "off" turned
 *  notifications off. Still read when nothing was saved, and still written. */
export const LEGACY_NOTIFICATIONS_KEY = 'velk-zuzo.notifications';

/** A draft's text is cut to this many characters; the native side refuses a document
 *  larger than a couple of megabytes. */
export const DRAFT_LIMIT = 100_000;
/** How long the page waits after a change before it saves, so typing is one write. */
export const SAVE_DELAY_MS = 400;

const record = (v: unknown): Record<string, unknown> =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const flag = (v: unknown, fallback: boolean): boolean => (typeof v === 'boolean' ? v : fallback);
const pause = (v: unknown, fallback: number): number =>
  typeof v === 'number' && Number.isFinite(v)
    ? Math.min(TALK_PAUSE_RANGE.max, Math.max(TALK_PAUSE_RANGE.min, Math.round(v)))
    : fallback;

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined; // refused by the web view's settings
  }
}

function legacyPreferences(): Preferences {
  return { ...DEFAULT_PREFERENCES, notifications: storage()?.getItem(LEGACY_NOTIFICATIONS_KEY) !== 'off' };
}

/** Any stored document, of any version or none, as the current version. Unknown or
 *  malformed parts fall back to their defaults: a damaged field never loses the rest. */
export function migrate(raw: unknown): SavedState {
  const doc = record(raw);
  const prefs = record(doc.preferences);
  const base = 'preferences' in doc ? DEFAULT_PREFERENCES : legacyPreferences();
  const state: SavedState = {
    version: STATE_VERSION,
    preferences: {
      notifications: flag(prefs.notifications, base.notifications),
      readAloud: flag(prefs.readAloud, base.readAloud),
      restorePanes: flag(prefs.restorePanes, base.restorePanes),
      answerFromNotifications: flag(prefs.answerFromNotifications, base.answerFromNotifications),
      keepLocalCopies: flag(prefs.keepLocalCopies, base.keepLocalCopies),
      keepFor: (KEEP_FOR as readonly unknown[]).includes(prefs.keepFor) ? (prefs.keepFor as KeepFor) : base.keepFor,
      appearance: APPEARANCE_CHOICES.find((c) => c === prefs.appearance) ?? base.appearance,
      talkPauseMs: pause(prefs.talkPauseMs, base.talkPauseMs),
    },
    panes: {},
    focused: isSlot(doc.focused) ? doc.focused : null,
    drafts: {},
  };
  const seen = new Set<string>();
  for (const slot of SLOTS) {
    const id = text(record(doc.panes)[slot]);
    if (id && !seen.has(id)) {
      seen.add(id);
      state.panes[`${slot}`] = id;
    }
  }
  for (const [id, d] of Object.entries(record(doc.drafts))) {
    const names = Array.isArray(record(d).attachments) ? (record(d).attachments as unknown[]).map(text).filter(Boolean) : [];
    const t = text(record(d).text);
    const queued = readSaved(record(d).queued).map((m) => ({ ...m, question: m.question.slice(0, DRAFT_LIMIT) }));
    if (id && (t || names.length)) state.drafts[id] = { text: t.slice(0, DRAFT_LIMIT), attachments: names };
    if (id && queued.length) (state.drafts[id] ??= { text: '', attachments: [] }).queued = queued;
  }
  return state;
}

// ---- the live state

interface Draft {
  text: string;
  staged: AttRef[];
}

const prefsStore = writable<Preferences>(legacyPreferences());
const loadedStore = writable(false);
const drafts = new Map<string, Draft>();
/** Names of files staged in the last run, per conversation, until the input has said so. */
const unkept = new Map<string, string[]>();
let timer: ReturnType<typeof setTimeout> | null = null;
let stopTracking: (() => void) | null = null;

export const preferences: Readable<Preferences> = { subscribe: prefsStore.subscribe };
/** True once the saved state was read (or found missing); nothing is saved before. */
export const stateLoaded: Readable<boolean> = { subscribe: loadedStore.subscribe };

export function setPreference<K extends keyof Preferences>(key: K, value: Preferences[K]): void {
  prefsStore.update((p) => ({ ...p, [key]: value }));
  if (key === 'notifications') {
    const s = storage();
    if (value) s?.removeItem(LEGACY_NOTIFICATIONS_KEY);
    else s?.setItem(LEGACY_NOTIFICATIONS_KEY, 'off');
  }
  scheduleSave();
}

/** The unsent text and staged files of a conversation's message box. */
export function draftOf(conversationID: string | null | undefined): Draft {
  return (conversationID && drafts.get(conversationID)) || { text: '', staged: [] };
}

export function setDraft(conversationID: string | null | undefined, draftText: string, staged: AttRef[]): void {
  if (!conversationID) return;
  const before = drafts.get(conversationID);
  if (draftText === '' && staged.length === 0) {
    if (!before) return;
    drafts.delete(conversationID);
  } else {
    if (before && before.text === draftText && before.staged === staged) return;
    drafts.set(conversationID, { text: draftText, staged });
  }
  scheduleSave();
}

/** The names of the files that were staged for this conversation when the last run
 *  ended, once: a second call gives none. */
export function takeUnkeptAttachments(conversationID: string | null | undefined): string[] {
  if (!conversationID) return [];
  const names = unkept.get(conversationID) ?? [];
  unkept.delete(conversationID);
  return names;
}

/** The document as it would be saved now. */
export function snapshot(): SavedState {
  const p = get(panes);
  const state: SavedState = {
    version: STATE_VERSION,
    preferences: { ...get(prefsStore) },
    panes: {},
    focused: get(focusedSlot),
    drafts: {},
  };
  for (const slot of SLOTS) {
    const id = p[slot]?.id;
    if (id) state.panes[`${slot}`] = id;
  }
  for (const [id, d] of drafts) {
    state.drafts[id] = { text: d.text.slice(0, DRAFT_LIMIT), attachments: d.staged.map((r) => r.filename || r.id) };
  }
  for (const [id, queued] of Object.entries(savedQueues())) {
    (state.drafts[id] ??= { text: '', attachments: [] }).queued = queued.map((m) => ({ ...m, question: m.question.slice(0, DRAFT_LIMIT) }));
  }
  // Files of the last run not mentioned yet are still news for the next one.
  for (const [id, names] of unkept) {
    const d = (state.drafts[id] ??= { text: '', attachments: [] });
    d.attachments = [...new Set([...d.attachments, ...names])];
  }
  return state;
}

function scheduleSave(): void {
  if (!get(loadedStore)) return;
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(() => void saveNow(), SAVE_DELAY_MS);
}

/** Saves at once what a pending save would have saved. */
export async function saveNow(): Promise<void> {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  if (!get(loadedStore) || isDevMode()) return;
  try {
    await app.SavePageState(snapshot());
  } catch (err) {
    console.warn('SavePageState:', err);
  }
}

/** Puts the saved panes back: each conversation the list still shows goes to its slot
 *  when that slot is free and the conversation is not shown yet, the way placing it
 *  from the drawer does; the others leave their pane empty. The saved focus follows
 *  when its slot was filled. */
export function restorePanes(saved: SavedState, listed: ReadonlySet<string>): void {
  const hadFocus = get(focusedSlot) !== null;
  for (const slot of SLOTS) {
    const id = saved.panes[`${slot}`];
    const now = get(panes);
    if (!id || !listed.has(id) || now[slot] !== null || SLOTS.some((s) => now[s]?.id === id)) continue;
    assignConversation(id, slot);
  }
  if (!hadFocus && saved.focused !== null && get(panes)[saved.focused]?.id === saved.panes[`${saved.focused}`]) {
    setFocusedSlot(saved.focused);
  }
}

/** Reads the saved state once the page's start-up is done and puts it back: the
 *  preferences always, the drafts, and the panes when the user wants them and the
 *  conversation list (`listed`, null when it did not load) is there. From then on every
 *  change is saved, and a closing window saves what is pending. */
export async function restoreSavedState(listed: ReadonlySet<string> | null): Promise<Preferences> {
  let saved: SavedState;
  try {
    saved = migrate(isDevMode() ? null : await app.LoadPageState());
  } catch (err) {
    console.warn('LoadPageState:', err);
    saved = migrate(null);
  }
  prefsStore.set(saved.preferences);
  for (const [id, d] of Object.entries(saved.drafts)) {
    if (!drafts.has(id) && d.text) drafts.set(id, { text: d.text, staged: [] });
    if (d.attachments.length) unkept.set(id, d.attachments);
  }
  restoreQueues(Object.fromEntries(Object.entries(saved.drafts).map(([id, d]) => [id, d.queued ?? []])));
  if (listed && saved.preferences.restorePanes) restorePanes(saved, listed);
  loadedStore.set(true);
  stopTracking?.();
  const stops = [
    panes.subscribe(scheduleSave), focusedSlot.subscribe(scheduleSave), queues.subscribe(scheduleSave),
    onWindowClosing(() => void saveNow()),
  ];
  stopTracking = () => stops.forEach((s) => s());
  return saved.preferences;
}

/** Forgets everything in memory (tests start each case from here). */
export function resetSavedState(): void {
  stopTracking?.();
  stopTracking = null;
  if (timer !== null) clearTimeout(timer);
  timer = null;
  drafts.clear();
  unkept.clear();
  resetQueues();
  loadedStore.set(false);
  prefsStore.set(legacyPreferences());
}
