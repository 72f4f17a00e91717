// Loads the change views' renderer (lib/changeRender.ts), which lives in the renderer chunk
// with the Markdown renderer and its highlighter: the first prompt that needs it loads the
// chunk, and a chunk already loaded for answers costs nothing more.
import { writable, type Readable } from 'svelte/store';

type Renderer = typeof import('./changeRender');

let renderer: Renderer | null = null;
let loading: Promise<Renderer> | null = null;
const ready = writable<Renderer | null>(null);

/** The renderer once loaded, else null. */
export const changeRenderer: Readable<Renderer | null> = { subscribe: ready.subscribe };

/** Loads the renderer; every call gets the one load. It is part of the executable, so a
 *  failed load is a broken build and is not tried again. */
export function loadChangeRenderer(): Promise<Renderer> {
  loading ??= import('./changeRender').then(
    (m) => {
      renderer = m;
      ready.set(m);
      return m;
    },
    (err: unknown) => {
      throw new Error(`the change view did not load: ${err instanceof Error ? err.message : String(err)}`);
    },
  );
  return loading;
}

export const loadedChangeRenderer = (): Renderer | null => renderer;
