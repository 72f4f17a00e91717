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
    [{ message: '' }, 'Error'],
    [{ message: '', name: 'TypeError' }, 'TypeError'],
  ])('%o', (input, want) => expect(describeError(input)).toBe(want));

  // V8 starts a stack with the error's own "Name: message" (which may span lines);
  // WebKit's stacks hold frames only, so their first line is the frame that threw.
  test.each([
    ['a V8 stack', { name: 'Error', message: 'm', stack: 'Error: m\n    at f0 (a.js:1)\n    at f1 (a.js:2)' }, 'm\nat f0 (a.js:1)\nat f1 (a.js:2)'],
    ['a V8 stack of a multi-line message', { name: 'TypeError', message: 'a\nb', stack: 'TypeError: a\nb\n    at f0 (a.js:1)' }, 'a\nb\nat f0 (a.js:1)'],
    ['a WebKit stack', { name: 'TypeError', message: 'x is null', stack: 'f0@app.js:1:2\nf1@app.js:3:4\nglobal code@app.js:9:1' }, 'x is null\nf0@app.js:1:2\nf1@app.js:3:4\nglobal code@app.js:9:1'],
    ['an empty message', { name: 'Error', message: '', stack: 'Error\n    at f0 (a.js:1)' }, 'Error\nat f0 (a.js:1)'],
    ['an empty message on WebKit', { name: 'Error', message: '', stack: 'f0@a.js:1:1' }, 'Error\nf0@a.js:1:1'],
  ])('%s keeps the frame that threw', (_n, err, want) => expect(describeError(err)).toBe(want));

  test('a real Error keeps its message and its first frame', () => {
    const err = new Error('real');
    const first = err.stack!.split('\n').find((l) => /^\s*at /.test(l))!.trim();
    expect(describeError(err).split('\n').slice(0, 2)).toEqual(['real', first]);
  });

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
