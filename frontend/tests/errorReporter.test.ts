import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { describeError, installErrorReporter, report } from '../src/lib/errorReporter';
import { onEvent } from '../src/lib/bridge';

const bodyText = () => document.getElementById('velk-zuzo-error-banner-body')?.textContent ?? null;

describe('describeError', () => {
  test.each([
    [undefined, 'unknown error'],
    [null, 'unknown error'],
    ['plain text', 'plain text'],
    [{ message: 'no stack' }, 'no stack'],
    [42, '42'],
  ])('%o', (input, want) => expect(describeError(input)).toBe(want));

  test('keeps the first five frames, trimmed, without blank lines', () => {
    const frames = Array.from({ length: 12 }, (_, i) => `    at f${i} (app.js:${i})`);
    const err = { message: 'deep', stack: ['Error: deep', frames[0], '', ...frames.slice(1)].join('\n') };
    expect(describeError(err)).toBe(['deep', ...frames.slice(0, 5).map((f) => f.trim())].join('\n'));
  });
});

describe('report', () => {
  const calls: [string, string][] = [];
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    calls.length = 0;
    (globalThis as Record<string, unknown>).velk = {
      app: { LogFrontendError: (s: string, m: string) => (calls.push([s, m]), Promise.resolve()) },
      events: { on: () => () => {} },
    };
  });
  afterEach(() => {
    delete (globalThis as Record<string, unknown>).velk;
    document.getElementById('velk-zuzo-error-banner')?.remove();
    report('error', 'reset'); // a different description resets the counter
    document.getElementById('velk-zuzo-error-banner')?.remove();
  });

  test('counts repeats, resets on a different error, survives dismissal', () => {
    report('error', 'same');
    expect(bodyText()).toBe(
      'velk-zuzo hit an uncaught error. The view may have stopped updating — reopen the conversation or restart.\n\nsame',
    );
    report('error', 'same');
    expect(bodyText()).toContain('velk-zuzo hit an uncaught error (×2).');
    (document.querySelector('#velk-zuzo-error-banner button') as HTMLButtonElement).click();
    expect(document.getElementById('velk-zuzo-error-banner')).toBeNull();
    report('error', 'same');
    expect(bodyText()).toContain('(×3)');
    report('error', 'other');
    expect(bodyText()).not.toContain('(×');
    expect(calls.map(([s]) => s)).toEqual(['error', 'error', 'error', 'error']);
  });

  test('window events reach the reporter with their sources', async () => {
    installErrorReporter();
    const rejection = new Event('unhandledrejection') as Event & { reason?: unknown };
    rejection.reason = undefined;
    window.dispatchEvent(rejection);
    expect(calls.at(-1)).toEqual(['unhandledrejection', 'unhandled promise rejection']);
    window.dispatchEvent(new ErrorEvent('error', { message: 'from message' }));
    expect(calls.at(-1)).toEqual(['error', 'from message']);
  });

  test('outside the window shell the banner shows and nothing is forwarded', () => {
    delete (globalThis as Record<string, unknown>).velk;
    report('error', 'dev mode error');
    expect(bodyText()).toContain('dev mode error');
    expect(calls).toEqual([]);
  });
});

test('a throwing page-event listener is reported with its own error', () => {
  let deliver: (p: unknown) => void = () => {};
  (globalThis as Record<string, unknown>).velk = { app: {}, events: { on: (_: string, cb: (p: unknown) => void) => ((deliver = cb), () => {}) } };
  const reported: unknown[] = [];
  const original = globalThis.reportError;
  globalThis.reportError = (e: unknown) => reported.push(e);
  const boom = new Error('listener failed');
  onEvent('velk:activity', () => {
    throw boom;
  });
  deliver({ payload: null });
  globalThis.reportError = original;
  delete (globalThis as Record<string, unknown>).velk;
  expect(reported).toEqual([boom]);
});
