// Light or dark: the choice, the desktop's preference as the window tells it, the first
// paint in the last run's theme, and the window told what the page shows.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import * as A from '../src/lib/appearance';
import * as S from '../src/lib/savedState';
import { installFakeVelk, type FakeVelk } from './support/fakeVelk';

const theme = () => document.documentElement.dataset.theme;
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('the theme to show', () => {
  test.each([
    ['light', null, 'light'],
    ['dark', { scheme: 'light', source: 'portal' }, 'dark'],
    ['system', { scheme: 'light', source: 'portal' }, 'light'],
    ['system', { scheme: 'dark', source: 'gtk' }, 'dark'],
    ['system', { scheme: 'light', source: 'pending' }, null], // the portal has not spoken: keep what is shown
    ['system', null, null],
  ] as const)('%s with the desktop at %j: %s', (choice, system, want) => {
    expect(A.schemeFor(choice, system)).toBe(want);
  });

  test.each([
    [{ scheme: 'dark', source: 'portal' }, { scheme: 'dark', source: 'portal' }],
    [{ scheme: 'dusk', source: 'portal' }, null],
    [{ scheme: 'light', source: 'elsewhere' }, null],
    ['dark', null],
    [null, null],
    [[1], null],
  ])('the record %j reads as %j', (raw, want) => {
    expect(A.systemAppearanceOf(raw)).toEqual(want);
  });

  test('a saved choice is read back, and anything else is System', () => {
    expect(S.migrate({ version: 1, preferences: { appearance: 'light' } }).preferences.appearance).toBe('light');
    expect(S.migrate({ version: 1, preferences: { appearance: 'sepia' } }).preferences.appearance).toBe('system');
    expect(S.migrate({ version: 1 }).preferences.appearance).toBe('system');
  });
});

describe('following the choice and the desktop', () => {
  let velk: FakeVelk;
  let saved: unknown;

  beforeEach(() => {
    localStorage.clear();
    delete document.documentElement.dataset.theme;
    S.resetSavedState();
    A.resetAppearance();
    saved = null;
    velk = installFakeVelk({
      GetAppearance: () => ({ scheme: 'dark', source: 'portal' }),
      LoadPageState: () => saved,
    });
  });
  afterEach(() => {
    A.resetAppearance();
    velk.uninstall();
  });

  const windowSchemes = () => velk.callsOf('SetWindowAppearance').map((a) => a[0]);

  test('the first paint is the last run’s theme, kept until the saved choice is read', async () => {
    localStorage.setItem(A.LAST_SCHEME_KEY, 'light');
    A.installAppearance();
    expect(theme()).toBe('light');
    await settle();
    // The desktop said dark, but the saved choice may be Light: nothing moves yet.
    expect(theme()).toBe('light');
    expect(windowSchemes()).toEqual([]);

    saved = { version: 1, preferences: { appearance: 'system' } };
    await S.restoreSavedState(null);
    expect(theme()).toBe('dark');
    expect(localStorage.getItem(A.LAST_SCHEME_KEY)).toBe('dark');
    expect(windowSchemes()).toEqual(['dark']);
  });

  test('a fresh install starts dark, as the window’s own background', () => {
    A.installAppearance();
    expect(theme()).toBe('dark');
  });

  test('System follows every change the window reports; garbage changes nothing', async () => {
    A.installAppearance();
    await S.restoreSavedState(null);
    await settle();
    expect(theme()).toBe('dark');
    velk.emit('velk:appearance', { scheme: 'light', source: 'portal' });
    expect(theme()).toBe('light');
    velk.emit('velk:appearance', { scheme: 'purple', source: 'portal' });
    velk.emit('velk:appearance', 'dark');
    expect(theme()).toBe('light');
    velk.emit('velk:appearance', { scheme: 'dark', source: 'gtk' });
    expect(theme()).toBe('dark');
    expect(windowSchemes()).toEqual(['dark', 'light', 'dark']);
  });

  test('Light and Dark hold whatever the desktop says, and switching back to System follows it again', async () => {
    A.installAppearance();
    await S.restoreSavedState(null);
    await settle();
    S.setPreference('appearance', 'light');
    expect(theme()).toBe('light');
    velk.emit('velk:appearance', { scheme: 'dark', source: 'portal' });
    expect(theme()).toBe('light');
    S.setPreference('appearance', 'system');
    expect(theme()).toBe('dark');
    expect(windowSchemes()).toEqual(['dark', 'light', 'dark']);
  });

  test('a change that overtook the first read wins over its answer', async () => {
    let answer!: (v: A.SystemAppearance) => void;
    velk.answer({ GetAppearance: () => new Promise<A.SystemAppearance>((r) => (answer = r)) });
    A.installAppearance();
    await S.restoreSavedState(null);
    velk.emit('velk:appearance', { scheme: 'light', source: 'portal' });
    answer({ scheme: 'dark', source: 'gtk' });
    await settle();
    expect(theme()).toBe('light');
    expect(get(A.systemAppearance)).toEqual({ scheme: 'light', source: 'portal' });
  });

  test('a portal still pending keeps the last theme until it answers', async () => {
    localStorage.setItem(A.LAST_SCHEME_KEY, 'light');
    velk.answer({ GetAppearance: () => ({ scheme: 'dark', source: 'pending' }) });
    A.installAppearance();
    await S.restoreSavedState(null);
    await settle();
    expect(theme()).toBe('light');
    velk.emit('velk:appearance', { scheme: 'dark', source: 'portal' });
    expect(theme()).toBe('dark');
  });
});
