// Light or dark. The user picks System, Light or Dark in the Preferences tab (kept in
// `savedState.ts`); System follows what the window reads from the desktop (the settings
// portal, else the GTK theme), told at start (`GetAppearance`) and on every change
// ("velk:appearance"). The theme is the root element's `data-theme`, which selects one of
// app.css's two palettes: switching it restyles the page in place, so scroll positions,
// drafts, focus and a streaming answer carry on untouched. The window's own decorations
// and dialogs follow through `SetWindowAppearance`.
//
// The first paint uses the theme the last run ended in (kept in local storage), so a
// portal that is slow or silent never shows the wrong theme first; the page then follows
// once both the saved choice and the desktop's preference are known.
import { derived, get, writable, type Readable } from 'svelte/store';
import { app, isDevMode, onAppearanceChange } from '../bridge';
import { preferences, stateLoaded, type AppearanceChoice } from '../savedState';

export type Scheme = 'light' | 'dark';

/** What the desktop prefers, as the window reads it. `source` "pending": the portal has
 *  not answered yet and `scheme` is only the GTK theme's. */
export interface SystemAppearance {
  scheme: Scheme;
  source: 'portal' | 'gtk' | 'pending';
}

/** Local-storage key of the theme the page last showed. */
export const LAST_SCHEME_KEY = 'velk-zuzo.scheme';

const isScheme = (v: unknown): v is Scheme => v === 'light' || v === 'dark';

/** A record from the native side, or null when it is not one. */
export function systemAppearanceOf(v: unknown): SystemAppearance | null {
  const r = v && typeof v === 'object' ? (v as Record<string, unknown>) : {};
  if (!isScheme(r.scheme) || !['portal', 'gtk', 'pending'].includes(r.source as string)) return null;
  return { scheme: r.scheme, source: r.source as SystemAppearance['source'] };
}

/** The theme to show: the user's choice, or for System the desktop's preference once it
 *  is known; until then (null) the page keeps the theme it has. */
export function schemeFor(choice: AppearanceChoice, system: SystemAppearance | null): Scheme | null {
  if (choice !== 'system') return choice;
  return system && system.source !== 'pending' ? system.scheme : null;
}

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

/** The theme of the last run, dark when there was none (the window's own background). */
export function lastScheme(): Scheme {
  const s = storage()?.getItem(LAST_SCHEME_KEY);
  return isScheme(s) ? s : 'dark';
}

const systemStore = writable<SystemAppearance | null>(null);
const shownStore = writable<Scheme>('dark');

/** The desktop's preference (null until the window has told it). */
export const systemAppearance: Readable<SystemAppearance | null> = { subscribe: systemStore.subscribe };
/** The theme the page shows. */
export const shownScheme: Readable<Scheme> = { subscribe: shownStore.subscribe };

function show(scheme: Scheme): void {
  document.documentElement.dataset.theme = scheme;
  if (get(shownStore) === scheme) return;
  shownStore.set(scheme);
  storage()?.setItem(LAST_SCHEME_KEY, scheme);
}

let stop: (() => void) | null = null;

/** Paints the last run's theme at once, then follows the choice and the desktop. */
export function installAppearance(): () => void {
  stop?.();
  show(lastScheme());
  let windowScheme: Scheme | null = null;
  const wanted = derived([preferences, stateLoaded, systemStore], ([p, loaded, system]) =>
    loaded ? schemeFor(p.appearance, system) : null,
  );
  const stops = [
    wanted.subscribe((scheme) => {
      if (scheme === null) return;
      show(scheme);
      if (scheme === windowScheme || isDevMode()) return;
      windowScheme = scheme;
      app.SetWindowAppearance(scheme).catch((err) => console.warn('SetWindowAppearance:', err));
    }),
    onAppearanceChange((payload) => {
      const a = systemAppearanceOf(payload);
      if (a) systemStore.set(a);
    }),
  ];
  if (!isDevMode()) {
    // A change that came while the read was on its way is newer: it wins.
    app.GetAppearance().then(
      (v) => {
        const a = systemAppearanceOf(v);
        if (a && get(systemStore) === null) systemStore.set(a);
      },
      (err) => console.warn('GetAppearance:', err),
    );
  } else if (globalThis.matchMedia) {
    // An ordinary browser (dev mode) has the media query instead.
    const query = globalThis.matchMedia('(prefers-color-scheme: dark)');
    const follow = () => systemStore.set({ scheme: query.matches ? 'dark' : 'light', source: 'portal' });
    follow();
    query.addEventListener('change', follow);
    stops.push(() => query.removeEventListener('change', follow));
  }
  stop = () => {
    stops.forEach((s) => s());
    stop = null;
  };
  return stop;
}

/** Forgets what the desktop said (tests start each case from here). */
export function resetAppearance(): void {
  stop?.();
  systemStore.set(null);
  shownStore.set('dark');
}
