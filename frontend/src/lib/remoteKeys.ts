// The remote control's keys. Remotes send page keys or high function keys; F5 is never
// used, since the web view may reload the page on it without passing the key on.

import { shortcutsOf } from './keymap';

export type RemoteAction = 'cycle-left' | 'cycle-right' | 'ptt';

// The keys stand in the page's one keymap, in this order of precedence.
const ACTIONS: readonly { action: RemoteAction; names: readonly string[]; legacy: number }[] = shortcutsOf('remote').map(
  (s) => ({ action: s.action as RemoteAction, names: s.keys, legacy: s.legacy ?? 0 }),
);

export interface KeyLike {
  code?: string;
  key?: string;
  keyCode?: number;
  which?: number;
}

function byName(name: string | undefined): RemoteAction | null {
  if (!name) return null;
  return ACTIONS.find((a) => a.names.includes(name))?.action ?? null;
}

/**
 * The remote action of a key press: its physical code first, then its key value, then
 * the legacy key code. The caller ignores auto-repeated presses.
 */
export function remoteActionFromEvent(event: KeyLike): RemoteAction | null {
  const named = byName(event.code) ?? byName(event.key);
  if (named) return named;
  const legacy = event.keyCode || event.which || 0;
  return ACTIONS.find((a) => a.legacy === legacy)?.action ?? null;
}
