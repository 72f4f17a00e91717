// The remote control's keys. Remotes send page keys or high function keys; F5 is never
// used, since the web view may reload the page on it without passing the key on.

export type RemoteAction = 'cycle-left' | 'cycle-right' | 'ptt';

const ACTIONS: readonly { action: RemoteAction; names: readonly string[]; legacy: number }[] = [
  { action: 'cycle-left', names: ['PageUp', 'F13'], legacy: 33 },
  { action: 'cycle-right', names: ['PageDown', 'F14'], legacy: 34 },
  { action: 'ptt', names: ['F8', 'F15'], legacy: 119 },
];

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
