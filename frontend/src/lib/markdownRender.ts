// The renderer behind lib/markdown.ts. It is a chunk of its own, loaded after start-up:
// marked, DOMPurify and highlight.js are most of the page's code, and nothing needs them
// before an answer shows. Answers are untrusted: rendered to HTML, then sanitised.
//
// An answer may show any prose it likes, but only inside its own bubble: nothing in it
// may run, cover the window, wear the page's own classes or pose as the page's controls.
// The sanitiser therefore keeps a short list of in-flow elements and attributes (below),
// and no class at all; the code blocks' markup and the highlighter's classes are put in
// after sanitising, where no answer can forge them.
import { Marked, type Tokens } from 'marked';
import createDOMPurify, { type Config, type DOMPurify } from 'dompurify';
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

/** A fenced or indented code block of the answer being rendered, kept out of the HTML
 *  the sanitiser sees. */
interface CodeBlock {
  text: string;
  language: string;
}

// State of the one render in progress (rendering is synchronous).
let blocks: CodeBlock[] = [];
let nonce = '';

/** The placeholder of block `i`: an answer cannot contain it, since the nonce is drawn
 *  afresh for every render. */
const placeholder = (i: number) => `velk${nonce}x${i}`;

// A setext heading's underline can only stand before the first blank line: the heading's
// text never spans one. Its pattern in the Markdown reader (one lazy group of lookaheads)
// runs without the regular-expression compiler in the web view, at about half a
// millisecond per paragraph, so blocks with no underline in reach are told "no heading"
// here; the rest go to the reader's own pattern, which decides as before.
const UNDERLINE = /\n {0,3}(?:=+|-+)[ \t]*(?:\n|$)/;
const BLANK_LINE = /\n[ \t]*\n/;

/** False (the reader's own pattern decides) when `src` may open with a setext heading;
 *  undefined (no heading) when it cannot. */
export function setextHeadingInReach(src: string): false | undefined {
  const blank = BLANK_LINE.exec(src);
  return UNDERLINE.test(blank ? src.slice(0, blank.index + 1) : src) ? false : undefined;
}

const GFM = { gfm: true, breaks: false, pedantic: false, async: false, tokenizer: { lheading: setextHeadingInReach } } as const;

const marked = new Marked({
  ...GFM,
  renderer: {
    code({ text, lang }: Tokens.Code): string {
      blocks.push({ text, language: (lang ?? '').trim().split(/\s+/)[0].toLowerCase() });
      return `<div>${placeholder(blocks.length - 1)}</div>\n`;
    },
  },
});

// The same Markdown read for its text only: code shows its escaped text, without the
// highlighter (which never changes the text) or the placeholders.
const plain = new Marked({
  ...GFM,
  renderer: {
    code({ text }: Tokens.Code): string {
      return `<pre><code>${escapeHTML(text)}</code></pre>\n`;
    },
  },
});

/** The code block's markup: a wrapper the Copy button goes into later (the inserted nodes
 *  themselves are never replaced), the block, and the highlighter's spans. The language
 *  class is named only for languages the highlighter knows, so its words are the
 *  highlighter's own. */
function codeBlockHTML({ text, language }: CodeBlock): string {
  const cls = hljs.getLanguage(language) ? ` language-${escapeHTML(language)}` : '';
  return `<div class="code-wrap"><pre class="code-block"><code class="hljs${cls}">${highlighted(text, language)}</code></pre></div>`;
}

// What an answer keeps. Everything else is removed, its text kept (KEEP_CONTENT), so a
// dropped wrapper costs the answer nothing but the wrapper. Dropped on purpose, beyond
// scripts, handlers, frames, forms and styles:
// - `dialog` and the `popover` attribute: the browser lifts them into the top layer or
//   positions them itself, over everything and past any clipping of the bubble;
//   `popovertarget*` and `command`/`commandfor` would open and close the page's own.
// - `class`, `id`, `name`, `part`, `slot`, `data-*`: the page's style sheet and scripts
//   find their elements by these; an answer wearing them takes the page's looks and
//   layers (a fixed overlay, the drawer, a Copy button over "Settings").
// - `anchor` (anchor positioning), `align` outside table cells (floats), `width`,
//   `height`, `hidden`, `inert` and the other presentational attributes: position,
//   size or visibility set by the answer instead of the bubble.
// - `role`, `aria-*`, `tabindex`, `accesskey`, `autofocus`, `draggable` and landmark
//   elements (`main`, `nav`, `search`, `aside`, `header`, `footer`, `article`, `section`):
//   an answer must not pose as a control or a region of the page to assistive
//   technology, take the keyboard focus or a shortcut key, or reorder the focus.
// - SVG and MathML whole: their own geometry (`x`, `y`, `transform`, `overflow`,
//   `mpadded`'s offsets), presentation attributes that carry CSS (`display`,
//   `pointer-events`, `filter`/`mask` referring to the page's resources), `use` and
//   `foreignObject` (the page's elements or HTML drawn anywhere in the drawing). Images
//   in SVG still show through `img`, which draws them inside its own box.
// - `menu` (a toolbar of commands), `marquee` (moves its text), `template`, `slot`,
//   media elements (`video` and `audio` go full-screen or picture-in-picture, outside
//   the window's own layout), image maps, canvases and the obsolete presentational
//   elements (`font`, `center`, `big`, `blink`, …): nothing Markdown writes, and each
//   either draws or acts outside the bubble's prose.
// - `details` stays, without `name`: named ones close each other across the page.
const ALLOWED_TAGS = [
  'a', 'abbr', 'b', 'bdi', 'bdo', 'blockquote', 'br', 'caption', 'cite', 'code', 'col',
  'colgroup', 'dd', 'del', 'details', 'dfn', 'div', 'dl', 'dt', 'em', 'figcaption',
  'figure', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'i', 'img', 'ins', 'kbd', 'li',
  'mark', 'ol', 'p', 'pre', 'q', 'rp', 'rt', 'ruby', 's', 'samp', 'small', 'span',
  'strong', 'sub', 'summary', 'sup', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead',
  'time', 'tr', 'u', 'ul', 'var', 'wbr',
];
// `href` and `src` still pass the sanitiser's URL check (no script URLs; data: only on
// images). `open` is for `details`; `align` is for table cells only (below).
const ALLOWED_ATTR = [
  'href', 'src', 'alt', 'title', 'lang', 'dir', 'open', 'start', 'reversed', 'colspan',
  'rowspan', 'scope', 'datetime', 'align',
];

const PURIFY_CONFIG: Config = {
  ALLOWED_TAGS,
  ALLOWED_ATTR,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
};

let purifier: DOMPurify | null = null;

function sanitiser(): DOMPurify {
  if (purifier) return purifier;
  const p = createDOMPurify(globalThis as unknown as Window & typeof globalThis);
  // A table's column alignment is the only use of `align` Markdown has; elsewhere it
  // floats images and tables out of the text.
  p.addHook('uponSanitizeAttribute', (node, data) => {
    if (data.attrName === 'align' && node.nodeName !== 'TH' && node.nodeName !== 'TD') data.keepAttr = false;
  });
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

function freshNonce(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(12));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** Sanitised HTML of an answer. */
export function renderAnswer(text: string): string {
  blocks = [];
  nonce = freshNonce();
  let html: string;
  try {
    html = marked.parse(text) as string;
  } catch {
    // The renderer should not fail, but an answer must never be lost: show it as text.
    blocks = [];
    html = `<p>${escapeHTML(text)}</p>`;
  }
  let clean = sanitiser().sanitize(html, PURIFY_CONFIG) as string;
  // The sanitised placeholder is a bare `div` holding nothing but its text.
  blocks.forEach((block, i) => {
    clean = clean.replace(`<div>${placeholder(i)}</div>`, () => codeBlockHTML(block));
  });
  blocks = [];
  return clean;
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
