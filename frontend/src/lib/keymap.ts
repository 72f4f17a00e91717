// Every keyboard shortcut of the page, in one table, so that a new one can be checked
// against the keys already taken. The remote control's keys come first: the shell catches
// them before anything else sees them, wherever the focus is. A scope says where an entry
// holds: "remote" and "window" everywhere, the others only while that view has the focus,
// "shell" for keys the window shell takes natively before the page sees them (listed so no
// page shortcut is given one of them),
// so one key may mean different things in different views but never collides with a
// remote or window key.
//
// Adding a shortcut is one line here; the shell (window scope) or the view (its own scope)
// reads it through `actionFor`.

export type KeyScope = 'remote' | 'shell' | 'window' | 'message-input' | 'completion' | 'file-picker' | 'slot-picker' | 'find' | 'palette' | 'drawer-filter' | 'queued-edit' | 'drawer-list' | 'talk' | 'search';

export interface Shortcut {
  /** What the shortcut does, as the code that handles it names it. */
  action: string;
  /** Chords: modifiers ("Ctrl", "Alt", "Shift") joined by "+" to a key value or code. */
  keys: readonly string[];
  scope: KeyScope;
  /** What it does, for a reader of this table. */
  what: string;
  /** Key codes of older remotes (remote scope only). */
  legacy?: number;
  /** A remote key the view takes for itself while it has the focus (its element carries
   *  `data-key-scope`): a list over the panes pages with the keys that cycle the panes. */
  overRemote?: boolean;
}

export const KEYMAP: readonly Shortcut[] = [
  { action: 'cycle-left', keys: ['PageUp', 'F13'], legacy: 33, scope: 'remote', what: 'focus the previous used pane' },
  { action: 'cycle-right', keys: ['PageDown', 'F14'], legacy: 34, scope: 'remote', what: 'focus the next used pane' },
  { action: 'ptt', keys: ['F8', 'F15'], legacy: 119, scope: 'remote', what: 'start or stop dictation' },

  { action: 'paste-files', keys: ['Ctrl+V'], scope: 'shell', what: 'in the message box, stage files or a picture on the clipboard (other pastes reach the page)' },

  { action: 'find', keys: ['Ctrl+F'], scope: 'window', what: 'find in the focused pane' },
  { action: 'find-next', keys: ['F3'], scope: 'window', what: 'next match in the focused pane' },
  { action: 'find-previous', keys: ['Shift+F3'], scope: 'window', what: 'previous match in the focused pane' },
  { action: 'palette', keys: ['Ctrl+K', 'Ctrl+P'], scope: 'window', what: 'jump to a conversation or run a command' },
  { action: 'next-waiting', keys: ['Ctrl+J'], scope: 'window', what: 'show the next conversation waiting on you' },
  { action: 'talk', keys: ['F9'], scope: 'window', what: 'start or stop talk mode for the focused conversation' },
  { action: 'search', keys: ['Ctrl+Shift+F'], scope: 'window', what: 'search all conversations kept on this computer' },

  { action: 'send', keys: ['Enter'], scope: 'message-input', what: 'send the message' },
  { action: 'newline', keys: ['Shift+Enter'], scope: 'message-input', what: 'a new line in the message' },
  { action: 'insert', keys: ['Tab'], scope: 'completion', what: 'insert the highlighted path' },
  { action: 'down', keys: ['ArrowDown'], scope: 'completion', what: 'highlight the next path' },
  { action: 'up', keys: ['ArrowUp'], scope: 'completion', what: 'highlight the previous path' },
  { action: 'close', keys: ['Escape'], scope: 'completion', what: 'hide the path list' },
  { action: 'open', keys: ['Tab', 'Enter'], scope: 'file-picker', what: 'open the highlighted entry' },
  { action: 'down', keys: ['ArrowDown'], scope: 'file-picker', what: 'highlight the next entry' },
  { action: 'up', keys: ['ArrowUp'], scope: 'file-picker', what: 'highlight the previous entry' },
  { action: 'close', keys: ['Escape'], scope: 'file-picker', what: 'close the file picker' },
  { action: 'close', keys: ['Escape'], scope: 'slot-picker', what: 'place the new conversation nowhere' },

  { action: 'next', keys: ['Enter', 'F3'], scope: 'find', what: 'next match' },
  { action: 'previous', keys: ['Shift+Enter', 'Shift+F3'], scope: 'find', what: 'previous match' },
  { action: 'close', keys: ['Escape'], scope: 'find', what: 'close the find bar and clear the marks' },

  { action: 'run', keys: ['Enter'], scope: 'palette', what: 'run the highlighted entry' },
  { action: 'down', keys: ['ArrowDown'], scope: 'palette', what: 'highlight the next entry' },
  { action: 'up', keys: ['ArrowUp'], scope: 'palette', what: 'highlight the previous entry' },
  { action: 'pane-1', keys: ['Alt+1'], scope: 'palette', what: 'show the highlighted conversation in pane 1' },
  { action: 'pane-2', keys: ['Alt+2'], scope: 'palette', what: 'show the highlighted conversation in pane 2' },
  { action: 'pane-3', keys: ['Alt+3'], scope: 'palette', what: 'show the highlighted conversation in pane 3' },
  { action: 'pane-4', keys: ['Alt+4'], scope: 'palette', what: 'show the highlighted conversation in pane 4' },
  { action: 'close', keys: ['Escape'], scope: 'palette', what: 'close the palette' },

  { action: 'open', keys: ['Enter'], scope: 'search', what: 'open the highlighted result in the focused or first free pane' },
  { action: 'down', keys: ['ArrowDown'], scope: 'search', what: 'highlight the next result' },
  { action: 'up', keys: ['ArrowUp'], scope: 'search', what: 'highlight the previous result' },
  { action: 'pane-1', keys: ['Alt+1'], scope: 'search', what: 'open the highlighted result in pane 1' },
  { action: 'pane-2', keys: ['Alt+2'], scope: 'search', what: 'open the highlighted result in pane 2' },
  { action: 'pane-3', keys: ['Alt+3'], scope: 'search', what: 'open the highlighted result in pane 3' },
  { action: 'pane-4', keys: ['Alt+4'], scope: 'search', what: 'open the highlighted result in pane 4' },
  { action: 'close', keys: ['Escape'], scope: 'search', what: 'close the search and go back to where you were' },

  { action: 'place', keys: ['Enter'], scope: 'drawer-filter', what: 'show the first match in the focused or first free pane' },
  { action: 'clear', keys: ['Escape'], scope: 'drawer-filter', what: 'clear the filter, or close the list when it is empty' },
  { action: 'list', keys: ['ArrowDown'], scope: 'drawer-filter', what: 'go to the first listed conversation' },
  { action: 'next', keys: ['ArrowDown'], scope: 'drawer-list', what: 'the next conversation' },
  { action: 'previous', keys: ['ArrowUp'], scope: 'drawer-list', what: 'the previous conversation; from the first, back to the filter' },
  { action: 'page-down', keys: ['PageDown'], scope: 'drawer-list', overRemote: true, what: 'a page further down the list' },
  { action: 'page-up', keys: ['PageUp'], scope: 'drawer-list', overRemote: true, what: 'a page further up the list' },
  { action: 'first', keys: ['Home'], scope: 'drawer-list', what: 'the first conversation' },
  { action: 'last', keys: ['End'], scope: 'drawer-list', what: 'the last conversation' },
  { action: 'place', keys: ['Enter'], scope: 'drawer-list', what: 'show this conversation in the focused or first free pane' },
  { action: 'filter', keys: ['Escape'], scope: 'drawer-list', what: 'back to the filter' },

  { action: 'save', keys: ['Enter'], scope: 'queued-edit', what: 'keep the edited queued message' },
  { action: 'cancel', keys: ['Escape'], scope: 'queued-edit', what: 'leave the queued message as it was' },

  { action: 'stop', keys: ['Escape'], scope: 'talk', what: 'while talk mode is on and no view takes Escape: end it, and any reading aloud' },
];

export interface KeyEventLike {
  key?: string;
  code?: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
  metaKey?: boolean;
}

interface Chord {
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  key: string;
}

function parse(chord: string): Chord {
  const parts = chord.split('+');
  const key = parts.pop()!;
  return { ctrl: parts.includes('Ctrl'), alt: parts.includes('Alt'), shift: parts.includes('Shift'), key };
}

const PARSED = KEYMAP.map((s) => ({ ...s, chords: s.keys.map(parse) }));

/** The key a chord names, as the event may report it: a letter in either case, and the
 *  physical key for letters and digits, so that Ctrl+K works on any layout and Alt+3 where
 *  Alt changes the character typed. */
function keyMatches(want: string, event: KeyEventLike): boolean {
  const key = event.key ?? '';
  if (key === want || (want.length === 1 && key.toLowerCase() === want.toLowerCase())) return true;
  if (/^[A-Z]$/.test(want)) return event.code === `Key${want}`;
  if (/^[0-9]$/.test(want)) return event.code === `Digit${want}`;
  return false;
}

// Meta is not compared: X keymaps often report it along with Alt.
function chordMatches(c: Chord, event: KeyEventLike): boolean {
  if (c.ctrl !== !!event.ctrlKey || c.alt !== !!event.altKey || c.shift !== !!event.shiftKey) return false;
  return keyMatches(c.key, event);
}

/** The action of `scope` that a key press asks for, or null. */
export function actionFor(event: KeyEventLike, scope: KeyScope): string | null {
  for (const s of PARSED) {
    if (s.scope === scope && s.chords.some((c) => chordMatches(c, event))) return s.action;
  }
  return null;
}

/** Whether the view holding the focus takes this remote key itself (`overRemote`). */
export function viewTakesRemoteKey(event: KeyEventLike & { target?: EventTarget | null }): boolean {
  const target = event.target;
  const scope = target instanceof Element ? target.closest('[data-key-scope]')?.getAttribute('data-key-scope') : null;
  if (!scope) return false;
  return PARSED.some((s) => s.scope === scope && s.overRemote && s.chords.some((c) => chordMatches(c, event)));
}

/** The entries of one scope. */
export function shortcutsOf(scope: KeyScope): readonly Shortcut[] {
  return KEYMAP.filter((s) => s.scope === scope);
}
