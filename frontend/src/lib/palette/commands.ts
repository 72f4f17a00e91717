// The window's commands as the palette offers them. A feature adds its command with one
// entry here (and, when it needs one, the shell operation it calls on `ShellCommands`).
import { SLOTS, type Slot } from '../paneStore';

/** What the shell lets a command do and know. */
export interface ShellCommands {
  signedIn: boolean;
  occupied: readonly Slot[];
  focusedConversation: string | null;
  readAloud: boolean;
  canStop: boolean;
  talking: boolean;
  newConversation(): void;
  openSettings(): void;
  focusPane(slot: Slot): void;
  setReadAloud(on: boolean): void;
  setTalk(on: boolean): void;
  stopTurn(): void;
  closeConversation(id: string): void;
  exportConversation(id: string): void;
  /** How many conversations wait on the user. */
  waiting: number;
  nextWaiting(): void;
  /** Opens the search across every conversation kept on this computer. */
  searchAll(): void;
}

export interface PaletteCommand {
  id: string;
  label(shell: ShellCommands): string;
  /** Offered only while this holds; always when absent. */
  available?(shell: ShellCommands): boolean;
  run(shell: ShellCommands): void;
}

export const COMMANDS: readonly PaletteCommand[] = [
  { id: 'new', label: () => 'New conversation', available: (s) => s.signedIn, run: (s) => s.newConversation() },
  { id: 'settings', label: () => 'Open settings', available: (s) => s.signedIn, run: (s) => s.openSettings() },
  ...SLOTS.map((slot): PaletteCommand => ({
    id: `focus-${slot}`, label: () => `Focus pane ${slot}`, available: (s) => s.occupied.includes(slot), run: (s) => s.focusPane(slot),
  })),
  {
    id: 'read-aloud', label: (s) => (s.readAloud ? 'Stop reading answers aloud' : 'Read answers aloud'),
    run: (s) => s.setReadAloud(!s.readAloud),
  },
  {
    id: 'talk', label: (s) => (s.talking ? 'Stop talk mode' : 'Start talk mode (hands-free)'),
    available: (s) => s.talking || s.focusedConversation !== null, run: (s) => s.setTalk(!s.talking),
  },
  { id: 'stop', label: () => 'Stop the focused turn', available: (s) => s.canStop, run: (s) => s.stopTurn() },
  {
    id: 'close', label: () => "Close the focused pane's conversation", available: (s) => s.focusedConversation !== null,
    run: (s) => s.focusedConversation && s.closeConversation(s.focusedConversation),
  },
  {
    id: 'export', label: () => 'Export conversation…', available: (s) => s.focusedConversation !== null,
    run: (s) => s.focusedConversation && s.exportConversation(s.focusedConversation),
  },
  { id: 'next-waiting', label: () => 'Next waiting conversation', available: (s) => s.waiting > 0, run: (s) => s.nextWaiting() },
  { id: 'search', label: () => 'Search all conversations…', available: (s) => s.signedIn, run: (s) => s.searchAll() },
];

/** A command as the palette lists it, bound to the shell. */
export interface BoundCommand {
  id: string;
  label: string;
  run(): void;
}

export function availableCommands(shell: ShellCommands, commands: readonly PaletteCommand[] = COMMANDS): BoundCommand[] {
  return commands
    .filter((c) => c.available?.(shell) ?? true)
    .map((c) => ({ id: c.id, label: c.label(shell), run: () => c.run(shell) }));
}
