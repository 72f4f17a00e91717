import { describe, expect, test } from 'vitest';
import { downNames, newer, NO_CONNECTION, offlineTitle } from '../src/lib/connection';

const at = (seq: number, down: Partial<{ bus_down: boolean; sign_in_down: boolean; brain_down: boolean }> = {}) => ({
  seq, bus_down: false, sign_in_down: false, brain_down: false, ...down,
});

describe('the connection mark', () => {
  test('keeps the newest status whatever order the first read and the events arrive in', () => {
    const events = [at(2, { bus_down: true }), at(3)];
    const read = at(1, { bus_down: true, brain_down: true });
    for (const order of [[read, ...events], [events[0], read, events[1]], [...events, read]]) {
      expect(order.reduce(newer, NO_CONNECTION)).toEqual(at(3));
    }
  });

  test('names what is down, and only that', () => {
    expect(downNames(at(0))).toEqual([]);
    const all = downNames(at(1, { bus_down: true, sign_in_down: true, brain_down: true }));
    expect(offlineTitle(all)).toBe(
      'Unreachable: the bus (live events and sending), the sign-in service, the brain service. Trying again by itself.');
    expect(downNames(at(1, { brain_down: true }))).toEqual(['the brain service']);
  });
});
