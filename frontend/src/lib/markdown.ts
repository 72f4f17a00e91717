// Answers arrive as Markdown from the agent and are untrusted: they are rendered to HTML,
// then sanitised, and only then inserted. Code fences are highlighted; the Copy buttons
// are added to the inserted DOM afterwards (the sanitiser removes every button).
import { Marked, type Tokens } from 'marked';
import createDOMPurify, { type DOMPurify } from 'dompurify';
import hljs from 'highlight.js/lib/common';

/** Code longer than this is shown plain: highlighting it would hold the page for seconds. */
export const HIGHLIGHT_LIMIT = 100_000;
/** Rendered answers kept; enough for four panes of long histories. */
const MEMO_LIMIT = 4000;

function escapeHTML(s: string): string {
  return s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function highlighted(text: string, lang: string): string {
  if (lang && text.length <= HIGHLIGHT_LIMIT && hljs.getLanguage(lang)) {
    try {
      return hljs.highlight(text, { language: lang, ignoreIllegals: true }).value;
    } catch {
      // A grammar that trips on odd input leaves the block plain.
    }
  }
  return escapeHTML(text);
}

const marked = new Marked({
  gfm: true,
  breaks: false,
  pedantic: false,
  async: false,
  renderer: {
    code({ text, lang }: Tokens.Code): string {
      const language = (lang ?? '').trim().split(/\s+/)[0].toLowerCase();
      const cls = language ? ` language-${escapeHTML(language)}` : '';
      // The wrapper is part of the HTML so that the Copy button goes inside it later:
      // the inserted nodes themselves are never replaced.
      return `<div class="code-wrap"><pre class="code-block"><code class="hljs${cls}">${highlighted(text, language)}</code></pre></div>\n`;
    },
  },
});

let purifier: DOMPurify | null = null;

function sanitiser(): DOMPurify {
  if (purifier) return purifier;
  const p = createDOMPurify(globalThis as unknown as Window & typeof globalThis);
  // Links open in the user's browser (the window hands them over) and tell the target nothing.
  p.addHook('afterSanitizeAttributes', (node) => {
    if (node.tagName === 'A' && node.hasAttribute('href')) {
      node.setAttribute('rel', 'noopener noreferrer');
      node.setAttribute('target', '_blank');
    }
  });
  purifier = p;
  return p;
}

// Besides scripts, handlers and script URLs: nothing in an answer may restyle or cover
// the window (style), clobber the page's own names (id, name, form) or take input.
const PURIFY_CONFIG = {
  FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select', 'iframe', 'frame', 'object', 'embed', 'link', 'meta', 'base'],
  FORBID_ATTR: ['style', 'id', 'name', 'form'],
  ALLOW_DATA_ATTR: false,
};

const memo = new Map<string, string>();

function renderUncached(text: string): string {
  let html: string;
  try {
    html = marked.parse(text) as string;
  } catch {
    // The renderer should not fail, but an answer must never be lost: show it as text.
    html = `<p>${escapeHTML(text)}</p>`;
  }
  return sanitiser().sanitize(html, PURIFY_CONFIG) as string;
}

/** Sanitised HTML of an answer; an empty answer gives empty text. Memoised by the text,
 *  so showing a list again renders only answers not seen before. */
export function renderMarkdown(text: string | null | undefined): string {
  if (typeof text !== 'string' || text === '') return '';
  const hit = memo.get(text);
  if (hit !== undefined) {
    // Most recently used last, so the oldest is dropped first.
    memo.delete(text);
    memo.set(text, hit);
    return hit;
  }
  const html = renderUncached(text);
  memo.set(text, html);
  if (memo.size > MEMO_LIMIT) memo.delete(memo.keys().next().value as string);
  return html;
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
