// Asking the memory as the user types: one question a short pause after the last key,
// and only the newest question's answer shown, however the answers come back.
import { writable, type Readable } from 'svelte/store';
import { app, errorText } from '../bridge';
import type { SearchResults } from './results';

export interface SearchState {
  /** The text the results answer. */
  query: string;
  results: SearchResults | null;
  searching: boolean;
  error: string;
}

export interface Searcher {
  state: Readable<SearchState>;
  /** Searches for `text` after the pause; an empty text clears the results. */
  search(text: string): void;
  dispose(): void;
}

const IDLE: SearchState = { query: '', results: null, searching: false, error: '' };
/** While the index is being made again, the same text is asked again this much later. */
const REBUILD_RETRY_MS = 1000;

export function createSearcher(
  ask: (text: string) => Promise<SearchResults> = (text) => app.SearchConversations(text),
  pauseMs = 120,
): Searcher {
  const state = writable<SearchState>(IDLE);
  let timer: ReturnType<typeof setTimeout> | undefined;
  let asked = 0;

  async function run(text: string): Promise<void> {
    const mine = ++asked;
    state.update((s) => ({ ...s, searching: true }));
    try {
      const answer = await ask(text);
      if (mine !== asked) return;
      const results: SearchResults = { hits: Array.isArray(answer?.hits) ? answer.hits : [], rebuilding: !!answer?.rebuilding };
      state.set({ query: text, results, searching: false, error: '' });
      if (results.rebuilding) timer = setTimeout(() => void run(text), REBUILD_RETRY_MS);
    } catch (err) {
      if (mine === asked) state.set({ query: text, results: null, searching: false, error: errorText(err) });
    }
  }

  function search(text: string): void {
    clearTimeout(timer);
    if (text.trim() === '') {
      asked += 1;
      state.set(IDLE);
      return;
    }
    timer = setTimeout(() => void run(text), pauseMs);
  }

  function dispose(): void {
    clearTimeout(timer);
    asked += 1;
  }

  return { state, search, dispose };
}
