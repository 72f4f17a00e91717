// What the shell does with conversations: load the list, the model profiles and the
// bridges, create and place a conversation, close one, stop its turn, change its mode
// or profile. Plain functions over the bridge and the stores; the shell holds the flags.
import { get } from 'svelte/store';
import { app, errorText, isDevMode } from '../bridge';
import {
  ensureState, removeConversation, removeConversationRow, setConversations, upsertConversation,
  type ConversationRow,
} from '../liveStore';
import { SLOTS, assignConversation, clearConversationFromPanes, panes, type Slot } from '../paneStore';
import type { ACPBridge, Conversation, ModelProfile } from '../types';
import { publishOnce } from './unconfirmed';

/** The conversation modes offered, in menu order. */
export const MODES = ['general', 'code', 'book', 'skill', 'code-cowork'] as const;
/** Modes that work directly in a local checkout, so they need an attached worker. */
export const LOCAL_MODES: ReadonlySet<string> = new Set(['code-cowork', 'skill']);

/**
 * The records of a list answer that carry a usable text id, the first of each id only:
 * the selectors key their entries by id, and an answer is untrusted.
 */
export function distinctBy<T>(value: unknown, idOf: (item: T) => unknown): T[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  return value.filter((item): item is T => {
    if (typeof item !== 'object' || item === null) return false;
    const id = idOf(item as T);
    if (typeof id !== 'string' || id === '' || seen.has(id)) return false;
    seen.add(id);
    return true;
  });
}

/** A background list load: a failure or an answer that is no list gives an empty list. */
export async function loadList<T>(load: () => Promise<unknown>, idOf: (item: T) => unknown): Promise<T[]> {
  try {
    return distinctBy<T>(await load(), idOf);
  } catch {
    return [];
  }
}

/** Wraps a background load so that a call while the previous one runs is skipped. */
export function oneAtATime(load: () => Promise<void>): () => Promise<void> {
  let running = false;
  return async () => {
    if (running) return;
    running = true;
    try {
      await load();
    } finally {
      running = false;
    }
  };
}

/** Replaces the list; resolves with the status line's text (empty on success). */
export async function refreshConversations(): Promise<string> {
  try {
    setConversations(await app.GetConversations());
    return '';
  } catch (err) {
    return errorText(err);
  }
}

export function loadModelProfiles(): Promise<ModelProfile[]> {
  if (isDevMode()) return Promise.resolve([]);
  return loadList<ModelProfile>(() => app.GetModelProfiles(), (p) => p.id);
}

export function loadBridges(): Promise<ACPBridge[]> {
  return loadList<ACPBridge>(() => app.GetACPBridges(), (b) => b.bridge_id);
}

/** The first empty slot in the order 1 to 4, or null when all four are in use. */
export function firstFreeSlot(): Slot | null {
  const p = get(panes);
  return SLOTS.find((s) => p[s] === null) ?? null;
}

/**
 * Creates a conversation, lists it at the top with a live entry and places it in the
 * first free slot. Resolves with its id when every slot is in use (the caller asks for
 * a slot), else null. Rejects with the creation's failure.
 */
export async function createAndPlace(create: () => Promise<Conversation>): Promise<string | null> {
  const row = await create();
  const id = row && typeof row.id === 'string' ? row.id : '';
  if (!id) throw new Error('the service returned a conversation without an id');
  upsertConversation(row);
  ensureState(id);
  const slot = firstFreeSlot();
  if (slot === null) return id;
  assignConversation(id, slot);
  return null;
}

/** Takes a conversation off the panes, the list and the live store, and stops following
 *  it. Nothing is deleted on the service: the next list refresh brings it back. */
export function closeConversation(id: string): void {
  if (!id) return;
  clearConversationFromPanes(id);
  removeConversationRow(id);
  removeConversation(id);
  if (!isDevMode()) app.UnsubscribeConversation(id).catch(() => {});
}

/** Asks the agent to stop; resolves with a failure text, or '' when it went out. */
export async function stopTurn(id: string | null): Promise<string> {
  if (!id) return '';
  try {
    // Stop pressed again after an unconfirmed cancel repeats that cancel.
    await publishOnce(`cancel\u0000${id}`, () => app.SendCancelTurn(id));
    return '';
  } catch (err) {
    return errorText(err);
  }
}

/** The mode the selector shows for a row. */
export function modeOf(conv: ConversationRow | null): string {
  return conv?.mode || 'general';
}

/**
 * Asks for another mode. The row is not changed here: the lifecycle event that follows
 * a mode change updates it. Resolves false when the service refused.
 */
export async function changeMode(conv: ConversationRow, mode: string): Promise<boolean> {
  try {
    await app.SetConversationMode(conv.id, mode);
    return true;
  } catch (err) {
    console.error('SetConversationMode error:', err);
    if (LOCAL_MODES.has(mode)) console.warn('attach a worker first: ' + mode + ' works directly in a checkout');
    return false;
  }
}

/** Asks for another model profile (empty: the default); a failure is only logged. */
export async function changeProfile(conv: ConversationRow, profileID: string): Promise<void> {
  try {
    await app.SetConversationProfile(conv.id, profileID);
  } catch (err) {
    console.error('SetConversationProfile error:', err);
  }
}
