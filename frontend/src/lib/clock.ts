// One clock for every view whose display moves on with time (a pane's stall warning): it
// ticks every 15 seconds while at least one view listens, and not at all otherwise, so an
// idle window is woken by nothing of the page's. A view listens only while it waits.
import { readable } from 'svelte/store';

export const CLOCK_MS = 15_000;

export const clock = readable(Date.now(), (set) => {
  set(Date.now());
  const timer = setInterval(() => set(Date.now()), CLOCK_MS);
  return () => clearInterval(timer);
});
