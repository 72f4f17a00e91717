// The renderer behind lib/markdown.ts. It is a chunk of its own, loaded after start-up:
// marked, DOMPurify and highlight.js are most of the page's code, and nothing needs them
// before an answer shows. Answers are untrusted: rendered to HTML, then sanitised.
import { Marked, type Tokens } from 'marked';
import createDOMPurify, { type DOMPurify } from 'dompurify';
import hljs from 'highlight.js/lib/common';

/** Code longer than this is shown plain: highlighting it would hold the page for seconds. */
export const HIGHLIGHT_LIMIT = 100_000;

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

/** Escaped HTML of code in `language` (a highlighter name or alias), highlighted when the
 *  language is known and the text short enough; plain otherwise. */
export function highlightCode(text: string, language: string): string {
  return highlighted(text, language.toLowerCase());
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

/** Sanitised HTML of an answer. */
export function renderAnswer(text: string): string {
  let html: string;
  try {
    html = marked.parse(text) as string;
  } catch {
    // The renderer should not fail, but an answer must never be lost: show it as text.
    html = `<p>${escapeHTML(text)}</p>`;
  }
  return sanitiser().sanitize(html, PURIFY_CONFIG) as string;
}
