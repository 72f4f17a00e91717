// The search's background crawl: fetches, one at a time, the histories of listed
// conversations the memory has never kept, so that search finds them too. It waits
// while the user types or a turn runs, asks at most a few times a second, takes up
// where the memory says it is (so it resumes across restarts), and gives up for the
// run after repeated failures. Its progress is what the search view shows.
import { get, writable, type Readable } from 'svelte/store';
import { app } from '../bridge';
import { convState } from '../liveStore';
import type { SearchCoverage } from './results';

export interface CrawlProgress {
  indexed: number;
  total: number;
  /** Set once the crawl gave up for this run. */
  stopped: boolean;
}

export interface CrawlOptions {
  /** The least time between two history requests. */
  gapMs?: number;
  /** How long after a key press the crawl still waits. */
  typingMs?: number;
  /** Failures in a row after which it stops for the run. */
  maxFailures?: number;
  /** How long it waits before asking again when nothing is left or nobody is signed in. */
  idleMs?: number;
  /** How long after the start it first asks: the window's own start-up goes first. */
  startMs?: number;
  coverage?: () => Promise<SearchCoverage>;
  fetch?: (conversationID: string) => Promise<void>;
  /** A turn is running somewhere. */
  turnRunning?: () => boolean;
}

const progressStore = writable<CrawlProgress>({ indexed: 0, total: 0, stopped: false });
export const crawlProgress: Readable<CrawlProgress> = progressStore;

/** "Indexed 312 of 1,000 conversations", or nothing before the list is known. */
export function progressText(p: CrawlProgress): string {
  if (p.total === 0) return '';
  const n = (x: number) => x.toLocaleString('en-US');
  const text = `Indexed ${n(Math.min(p.indexed, p.total))} of ${n(p.total)} conversations`;
  return p.stopped ? `${text} (paused after repeated failures)` : text;
}

const anyTurnRunning = () => [...get(convState).values()].some((e) => !!e?.pendingAnswer);

/** Starts the crawl; the function returned stops it. */
export function startCrawl(opts: CrawlOptions = {}): () => void {
  const gapMs = opts.gapMs ?? 400;
  const typingMs = opts.typingMs ?? 2000;
  const maxFailures = opts.maxFailures ?? 5;
  const idleMs = opts.idleMs ?? 60_000;
  const startMs = opts.startMs ?? 5000;
  const coverage = opts.coverage ?? (() => app.GetSearchCoverage());
  const fetch = opts.fetch ?? ((id: string) => app.IndexConversation(id));
  const turnRunning = opts.turnRunning ?? anyTurnRunning;
  let stopped = false;
  let lastKey = -Infinity;
  let wake: (() => void) | null = null;
  const onKey = () => (lastKey = performance.now());
  window.addEventListener('keydown', onKey, true);

  const sleep = (ms: number) => new Promise<void>((resolve) => {
    const t = setTimeout(() => ((wake = null), resolve()), ms);
    wake = () => (clearTimeout(t), (wake = null), resolve());
  });

  async function whilePaused(): Promise<void> {
    for (;;) {
      if (stopped) return;
      const typing = performance.now() - lastKey < typingMs;
      if (!typing && !turnRunning()) return;
      await sleep(typing ? typingMs : gapMs);
    }
  }

  async function run(): Promise<void> {
    await sleep(startMs);
    let failures = 0;
    const failed = (): boolean => {
      failures += 1;
      if (failures < maxFailures) return false;
      progressStore.update((p) => ({ ...p, stopped: true }));
      return true;
    };
    while (!stopped) {
      let cov: SearchCoverage;
      try {
        const answer = await coverage();
        cov = {
          total: Number(answer?.total) || 0,
          indexed: Number(answer?.indexed) || 0,
          pending: Array.isArray(answer?.pending) ? answer.pending : [],
        };
      } catch {
        if (failed()) return;
        await sleep(gapMs);
        continue;
      }
      progressStore.set({ indexed: cov.indexed, total: cov.total, stopped: false });
      const pending = cov.pending;
      if (pending.length === 0) {
        // Nothing listed yet (signed out, or the list still on its way) is soon asked again.
        await sleep(cov.total === 0 ? Math.min(idleMs, 5000) : idleMs);
        continue;
      }
      for (const id of pending) {
        await whilePaused();
        if (stopped) return;
        try {
          await fetch(id);
          failures = 0;
          progressStore.update((p) => ({ ...p, indexed: p.indexed + 1 }));
        } catch {
          if (failed()) return;
        }
        await sleep(gapMs);
      }
    }
  }

  void run();
  return () => {
    stopped = true;
    wake?.();
    window.removeEventListener('keydown', onKey, true);
  };
}
