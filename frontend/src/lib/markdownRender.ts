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

/** A renderer; `highlight` false gives the same text without highlight.js's markup. */
function renderer(highlight: boolean): Marked {
  return new Marked({
    gfm: true,
    breaks: false,
    pedantic: false,
    async: false,
    renderer: {
      code({ text, lang }: Tokens.Code): string {
        const language = (lang ?? '').trim().split(/\s+/)[0].toLowerCase();
        const cls = language ? ` language-${escapeHTML(language)}` : '';
        const body = highlight ? highlighted(text, language) : escapeHTML(text);
        // The wrapper is part of the HTML so that the Copy button goes inside it later:
        // the inserted nodes themselves are never replaced.
        return `<div class="code-wrap"><pre class="code-block"><code class="hljs${cls}">${body}</code></pre></div>\n`;
      },
    },
  });
}

const marked = renderer(true);
const plain = renderer(false);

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

// The characters references the renderer itself writes; any other reference came from
// the answer and is left to the browser's parser.
const REFERENCES: Record<string, string> = {
  '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'", '&#38;': '&', '&#60;': '<', '&#62;': '>', '&#34;': '"',
};

/** The text an answer shows, without parsing HTML, or null when only the browser's parser
 *  can tell (the answer holds raw HTML, which the sanitiser may drop, a character
 *  reference of its own, or a NUL, which the parser drops). Otherwise every tag is the
 *  renderer's own, every attribute value escaped, so the text is the HTML without its
 *  tags, its references resolved. */
export function answerText(text: string): string | null {
  if (text.includes('\0')) return null;
  let html: string;
  try {
    const tokens = plain.lexer(text);
    let raw = false;
    plain.walkTokens(tokens, (t) => {
      if (t.type === 'html') raw = true;
    });
    if (raw) return null;
    html = plain.parser(tokens);
  } catch {
    return null;
  }
  let foreign = false;
  const out = html.replace(/<[^>]*>/g, '').replace(/&[^;\s&<]*;/g, (ref) => {
    const c = REFERENCES[ref];
    if (c === undefined) foreign = true;
    return c ?? ref;
  });
  return foreign ? null : out;
}
