// The window's links as the header shows them: which are down, in words.
import type { ConnectionStatus } from './types';

export const NO_CONNECTION: ConnectionStatus = { seq: -1, bus_down: false, sign_in_down: false, brain_down: false };

/** The newer of two statuses: events and the first read can arrive in either order. */
export function newer(a: ConnectionStatus, b: ConnectionStatus): ConnectionStatus {
  return b.seq > a.seq ? b : a;
}

/** What is down, named for the user; empty when all is well. */
export function downNames(s: ConnectionStatus): string[] {
  const names: string[] = [];
  if (s.bus_down) names.push('the bus (live events and sending)');
  if (s.sign_in_down) names.push('the sign-in service');
  if (s.brain_down) names.push('the brain service');
  return names;
}

/** The mark's tooltip. */
export function offlineTitle(names: string[]): string {
  return `Unreachable: ${names.join(', ')}. Trying again by itself.`;
}
