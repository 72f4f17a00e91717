// A stand-in for the window shell's globals: records every bound call, answers from
// per-operation handlers, and lets a test emit page events.
import type { Operations, OperationName, PageEventName } from '../../src/lib/bridge';

type Handler<K extends OperationName> = (...args: Parameters<Operations[K]>) => ReturnType<Operations[K]> | Promise<ReturnType<Operations[K]>>;
export type Handlers = { [K in OperationName]?: Handler<K> };

export interface FakeVelk {
  /** Every call in order, as [operation, ...arguments]. */
  calls: [OperationName, ...unknown[]][];
  /** The calls of one operation, as argument lists. */
  callsOf(op: OperationName): unknown[][];
  /** Replaces or adds handlers; an operation without one resolves with undefined. */
  answer(handlers: Handlers): void;
  /** Delivers a page event to the page's listeners. */
  emit(name: PageEventName, payload: unknown): void;
  /** Removes the globals again. */
  uninstall(): void;
}

/** Installs `window.velk`; operations without a handler resolve with undefined. A
 *  handler that throws makes the call reject with that error. */
export function installFakeVelk(handlers: Handlers = {}): FakeVelk {
  const table: Handlers = { ...handlers };
  const calls: FakeVelk['calls'] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const app = new Proxy({}, {
    get(_t, name: string) {
      return async (...args: unknown[]) => {
        calls.push([name as OperationName, ...args]);
        const h = table[name as OperationName] as ((...a: unknown[]) => unknown) | undefined;
        return h ? h(...args) : undefined;
      };
    },
  });
  const events = {
    on(name: string, callback: (payload: unknown) => void) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name)!.add(callback);
      return () => listeners.get(name)!.delete(callback);
    },
  };
  (globalThis as { velk?: unknown }).velk = { app, events };
  return {
    calls,
    callsOf: (op) => calls.filter((c) => c[0] === op).map((c) => c.slice(1)),
    answer: (more) => Object.assign(table, more),
    emit: (name, payload) => listeners.get(name)?.forEach((cb) => cb(payload)),
    uninstall: () => delete (globalThis as { velk?: unknown }).velk,
  };
}
