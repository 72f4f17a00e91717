// Answers arrive as Markdown from the agent and are untrusted: they are rendered to HTML,
// then sanitised, and only then inserted (lib/markdownRender.ts). Code fences are
// highlighted; the Copy buttons are added to the inserted DOM afterwards (the sanitiser
// removes every button).
//
// The renderer is loaded on first need or once a signed-in window has painted its
// conversation list, whichever comes first, so that it stays off the start-up path (and
// out of a signed-out window, which shows no answers); until it is in, an answer shows
// as its plain text.
import { writable, type Readable } from 'svelte/store';
import { report } from './errorReporter';

/** Rendered answers kept; enough for four panes of long histories. */
const MEMO_LIMIT = 4000;

let render: ((text: string) => string) | null = null;
let readText: ((text: string) => string | null) | null = null;
let loading: Promise<void> | null = null;
const ready = writable(false);

/** True once answers can be rendered. */
export const markdownReady: Readable<boolean> = { subscribe: ready.subscribe };

/** Loads the renderer; every call gets the one load. The renderer is part of the
 *  executable, so a failed load is a broken build and is not tried again. */
export function loadMarkdown(): Promise<void> {
  loading ??= import('./markdownRender').then(
    (m) => {
      render = m.renderAnswer;
      readText = m.answerText;
      ready.set(true);
    },
    (err: unknown) => {
      throw new Error(`the Markdown renderer did not load: ${err instanceof Error ? err.message : String(err)}`);
    },
  );
  return loading;
}

/** Loads the renderer after the next paint, so what is on its way to the screen goes first. */
export function preloadMarkdown(): void {
  requestAnimationFrame(() => setTimeout(() => loadMarkdown().catch((err: unknown) => report('error', err))));
}

const memo = new Map<string, string>();

/** Sanitised HTML of an answer, or null while the renderer is not loaded; an empty
 *  answer gives empty text. Memoised by the text, so showing a list again renders only
 *  answers not seen before. */
export function renderMarkdown(text: string | null | undefined): string | null {
  if (typeof text !== 'string' || text === '') return '';
  if (render === null) return null;
  const hit = memo.get(text);
  if (hit !== undefined) {
    // Most recently used last, so the oldest is dropped first.
    memo.delete(text);
    memo.set(text, hit);
    return hit;
  }
  const html = render(text);
  memo.set(text, html);
  if (memo.size > MEMO_LIMIT) memo.delete(memo.keys().next().value as string);
  return html;
}

/** True once answers can be rendered; `markdownReady` for code that is not reactive. */
export function rendererLoaded(): boolean {
  return render !== null;
}

/** The text a rendered answer shows, read without building its HTML's nodes; null when
 *  only its sanitised HTML (`renderMarkdown`) can tell, undefined while the renderer is
 *  not loaded. Not memoised: find keeps what it reads. */
export function renderedText(text: string): string | null | undefined {
  return readText === null ? undefined : readText(text);
}

async function writeClipboard(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // Without the asynchronous clipboard the selection route still works.
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.className = 'clipboard-scratch';
  document.body.appendChild(area);
  area.select();
  try {
    document.execCommand('copy');
  } finally {
    area.remove();
  }
}

/** Gives every code block under `root` that has none a "Copy" button copying the
 *  block's raw text. Safe to call again after the content changed. */
export function addCopyButtons(root: HTMLElement): void {
  for (const wrap of root.querySelectorAll<HTMLDivElement>('div.code-wrap')) {
    const pre = wrap.querySelector<HTMLPreElement>(':scope > pre.code-block');
    if (!pre || wrap.querySelector(':scope > button.copy')) continue;
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'copy';
    button.textContent = 'Copy';
    button.title = 'Copy the code';
    button.addEventListener('click', () => {
      const code = pre.querySelector('code') ?? pre;
      void writeClipboard(code.textContent ?? '').then(
        () => {
          button.textContent = 'Copied';
          setTimeout(() => (button.textContent = 'Copy'), 1500);
        },
        () => (button.textContent = 'Copy failed'),
      );
    });
    wrap.appendChild(button);
  }
}
