// The shell's key dispatch: the remote's keys, taken in the capture phase before any
// field or list sees them, and the window's own shortcuts (keymap scope "window"),
// after any field had its say. What each key does is the shell's; which key does it
// is the keymap table's.
import { actionFor, viewTakesRemoteKey } from '../keymap';
import { remoteActionFromEvent } from '../remoteKeys';

/** The focused pane's find, as the window's shortcuts reach it. */
export interface FindTarget {
  openFind(): Promise<void> | void;
  findStep(direction: 1 | -1): void;
}

export interface ShellKeyTargets {
  cycleFocus(direction: 1 | -1): void;
  /** Push-to-talk (the remote's microphone key). */
  toggleMic(): void;
  talking(): boolean;
  setTalk(on: boolean): void;
  /** A dialog (Preferences, the slot picker) holds the window: no shortcut acts behind it. */
  dialogOpen(): boolean;
  focusedView(): FindTarget | undefined;
  openPalette(): void;
  nextWaiting(): void;
  openSearch(): void;
}

export function onRemoteKey(event: KeyboardEvent, t: ShellKeyTargets): void {
  if (event.repeat) return;
  const action = remoteActionFromEvent(event);
  if (!action || viewTakesRemoteKey(event)) return;
  event.preventDefault();
  event.stopPropagation();
  if (action === 'cycle-left') t.cycleFocus(-1);
  else if (action === 'cycle-right') t.cycleFocus(1);
  else {
    // Push-to-talk takes the microphone from talk mode.
    t.setTalk(false);
    t.toggleMic();
  }
}

export function onWindowShortcut(event: KeyboardEvent, t: ShellKeyTargets): void {
  if (t.talking() && !event.defaultPrevented && actionFor(event, 'talk') === 'stop') {
    event.preventDefault();
    t.setTalk(false);
    return;
  }
  const action = actionFor(event, 'window');
  if (!action || t.dialogOpen()) return;
  event.preventDefault();
  if (action === 'palette') t.openPalette();
  else if (action === 'find') void t.focusedView()?.openFind();
  else if (action === 'find-next') t.focusedView()?.findStep(1);
  else if (action === 'find-previous') t.focusedView()?.findStep(-1);
  else if (action === 'next-waiting') t.nextWaiting();
  else if (action === 'talk') t.setTalk(!t.talking());
  else if (action === 'search') t.openSearch();
}

/** Listens for both on `window`; returns what stops listening. */
export function listenForShellKeys(t: ShellKeyTargets): () => void {
  const remote = (e: KeyboardEvent) => onRemoteKey(e, t);
  const shortcut = (e: KeyboardEvent) => onWindowShortcut(e, t);
  window.addEventListener('keydown', remote, true);
  window.addEventListener('keydown', shortcut);
  return () => {
    window.removeEventListener('keydown', remote, true);
    window.removeEventListener('keydown', shortcut);
  };
}
