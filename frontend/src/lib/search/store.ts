// Whether the search view is open: the window's shortcut and the palette's command open
// it, the view closes it.
import { writable } from 'svelte/store';

export const searchOpen = writable(false);

export function openSearch(): void {
  searchOpen.set(true);
}

export function closeSearch(): void {
  searchOpen.set(false);
}
