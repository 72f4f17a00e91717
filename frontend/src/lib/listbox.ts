// What the modal lists (the palette, the search view) share about their options: the
// keys move through them round the ends, and the option moved to is brought into view.
import { tick } from 'svelte';

/** The option `by` steps from `current` among `count`, round either end. */
export function stepRound(current: number, by: number, count: number): number {
  return (current + by + count) % count;
}

/** Once the DOM has caught up, scrolls the option with id `optionID` in `listbox` into view. */
export async function revealOption(listbox: HTMLElement | undefined, optionID: string): Promise<void> {
  await tick();
  listbox?.querySelector(`#${optionID}`)?.scrollIntoView?.({ block: 'nearest' });
}
