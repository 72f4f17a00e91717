// An answer draws only inside its bubble. Whatever markup it brings, it keeps no class
// but the highlighter's, nothing the browser lifts out of the flow or positions itself,
// and no attribute that says where or how it is drawn. The page's own classes are read
// from the built style sheet, so a class renamed or added later is tried as well.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import MarkdownAnswer from '../src/components/MarkdownAnswer.svelte';
import { addCopyButtons, loadMarkdown, renderMarkdown } from '../src/lib/markdown';
import { builtStylesheet } from './support/builtStylesheet';
import { POSITIONING_VECTORS, classNames, cssRules, hostileAnswer, positions, sheetVectors, withoutPseudo } from '../e2e/hostileAnswers.mjs';

const css = await builtStylesheet();
await loadMarkdown();

const XHTML = 'http://www.w3.org/1999/xhtml';
// What an answer's elements may carry: links, images, text direction and language,
// disclosure state, list numbering and table structure; rel and target are the renderer's.
const IN_FLOW_ATTRS = new Set(['href', 'src', 'alt', 'title', 'lang', 'dir', 'open', 'start', 'reversed',
  'colspan', 'rowspan', 'scope', 'datetime', 'rel', 'target']);
const HIGHLIGHTER_CLASS = /^(hljs(-[\w-]+)?|[a-z]+_+|language-[\w+#.-]+)$/;

const positioning = cssRules(css).filter(positions).flatMap((r) => r.selector.split(','))
  .map((s) => withoutPseudo(s.trim())).filter(Boolean);
// The answer's root as the build names it, so rules scoped under it are tried in place.
const proseClasses = /\.prose(\.[\w-]+)*/.exec(css)?.[0].slice(1).split('.').join(' ') ?? 'prose';

function shown(md: string): HTMLElement {
  const html = renderMarkdown(md);
  if (html === null) throw new Error('the renderer is not loaded');
  const host = document.createElement('div');
  host.className = proseClasses;
  host.innerHTML = html;
  return host;
}

/** Everything in `host` that could draw outside it, name a page class or pose as the page. */
function escapes(host: HTMLElement, { codeBlocks = false } = {}): string[] {
  const found: string[] = [];
  for (const el of host.querySelectorAll('*')) {
    const tag = el.localName;
    if (el.namespaceURI !== XHTML) found.push(`${tag} in ${el.namespaceURI}`);
    if (tag === 'dialog') found.push('dialog');
    const ours = codeBlocks && el.closest('div.code-wrap');
    for (const a of el.attributes) {
      if (a.name === 'class') {
        const own = ours && (el.matches('div.code-wrap, pre.code-block') || a.value.split(/\s+/).every((c) => HIGHLIGHTER_CLASS.test(c)));
        if (!own) found.push(`${tag}[class=${a.value}]`);
      } else if (a.name === 'align') {
        if (tag !== 'th' && tag !== 'td') found.push(`${tag}[align]`);
      } else if (!IN_FLOW_ATTRS.has(a.name)) {
        found.push(`${tag}[${a.name}]`);
      }
    }
  }
  for (const sel of positioning) {
    if (host.querySelector(sel)) found.push(`matches ${sel}`);
  }
  return found;
}

describe('the built style sheet', () => {
  it('has positioning rules and the answer root to try them under', () => {
    expect(positioning.length).toBeGreaterThan(5);
    expect(proseClasses).toMatch(/^prose svelte-/);
  });
});

describe('an answer wearing the page\'s positioning classes', () => {
  it.each(sheetVectors(css))('%s stays in the flow, without the class', (_selector, html) => {
    const host = shown(`before\n\n${html}\n\nafter`);
    expect(escapes(host)).toEqual([]);
    expect(host.textContent).toMatch(/before[\s\S]*cover \d+[\s\S]*after/);
  });
});

describe('an answer wearing every class of the page', () => {
  const every = classNames(css).join(' ');
  it.each([
    ['a block', `<div class="${every}">block-text</div>`],
    ['a span', `text <span class="${every}">span-text</span>`],
    ['a link', `<a href="https://a.example" class="${every}">link-text</a>`],
    ['a table', `<table class="${every}"><tr class="${every}"><td class="${every}">cell-text</td></tr></table>`],
    ['the renderer\'s own code block', `<div class="code-wrap"><pre class="code-block"><code class="hljs language-js">forged-code</code></pre></div>`],
  ])('on %s keeps none of them', (_name, md) => {
    const host = shown(md);
    expect(every.split(' ').length).toBeGreaterThan(50);
    expect(escapes(host)).toEqual([]);
    expect(host.textContent).toMatch(/-(text|code)/);
    addCopyButtons(host);
    expect(host.querySelector('button')).toBeNull();
  });
});

describe('markup the browser positions, layers or lets draw anywhere', () => {
  it.each(POSITIONING_VECTORS)('%s stays in the flow', (_name, html, kept) => {
    const host = shown(`before\n\n${html}\n\nafter`);
    expect(escapes(host)).toEqual([]);
    expect(host.textContent).toContain('before');
    expect(host.textContent).toContain('after');
    if (kept) expect(host.textContent).toContain(kept);
  });

  it('keeps table alignment in cells, and details that open in place', () => {
    const host = shown('| l | c | r |\n|:--|:-:|--:|\n| 1 | 2 | 3 |\n\n<details open><summary>more</summary>\n\ninside\n\n</details>');
    expect([...host.querySelectorAll('td')].map((td) => td.getAttribute('align'))).toEqual(['left', 'center', 'right']);
    expect(host.querySelector('details')?.hasAttribute('open')).toBe(true);
    expect(host.querySelector('summary')?.textContent).toBe('more');
  });
});

describe('code blocks, highlighted after sanitising', () => {
  it('carry the highlighter\'s classes wherever Markdown nests them, and nothing else does', () => {
    const host = shown('- item\n\n  ```js\n  let a = 1;\n  ```\n\n> ```python\n> def f(): pass\n> ```\n\n<span class="hljs-keyword">forged</span>\n\n```nosuchlang\nplain <b>text</b>\n```');
    expect(escapes(host, { codeBlocks: true })).toEqual([]);
    const codes = [...host.querySelectorAll('div.code-wrap > pre.code-block > code')];
    expect(codes.map((c) => [c.className, c.textContent])).toEqual([
      ['hljs language-js', 'let a = 1;'],
      ['hljs language-python', 'def f(): pass'],
      ['hljs', 'plain <b>text</b>'],
    ]);
    expect(host.querySelector('li .code-wrap .hljs-keyword')?.textContent).toBe('let');
    expect(host.querySelector('blockquote .code-wrap')).not.toBeNull();
    expect([...host.querySelectorAll('span')].some((s) => s.textContent === 'forged' && s.hasAttribute('class'))).toBe(false);
  });

  it('cannot be forged by text that looks like the renderer\'s placeholder', () => {
    const fake = '<div>velk000000000000000000000000x0</div>';
    const host = shown(`${fake}\n\n\`\`\`js\nreal()\n\`\`\``);
    expect(host.textContent).toContain('velk000000000000000000000000x0');
    expect([...host.querySelectorAll('pre code')].map((c) => c.textContent)).toEqual(['real()']);
  });
});

describe('the answer component', () => {
  it('shows an answer made of every vector inside its own root, with only its own Copy button', () => {
    const { container } = render(MarkdownAnswer, { text: hostileAnswer(css) });
    const root = container.querySelector<HTMLElement>('.prose')!;
    expect([...root.querySelectorAll('button')].map((b) => [b.className, b.textContent])).toEqual([['copy', 'Copy']]);
    expect(root.querySelector('.hljs-string')?.textContent).toBe('"highlighted"');
    root.querySelector('button.copy')!.remove();
    expect(escapes(root, { codeBlocks: true })).toEqual([]);
    cleanup();
  });
});

describe('one rendering path', () => {
  const src = join(__dirname, '..', 'src');
  const files = (dir: string): string[] => readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(join(dir, e.name)) : /\.(svelte|ts)$/.test(e.name) ? [join(dir, e.name)] : []);
  // Service text (answers, approval previews, attachment names, memories) reaches the page
  // as text everywhere except through the answer component, which renders it as above.
  it('markup from text is made only by the answer component', () => {
    const makers = files(src).flatMap((path) => {
      const code = readFileSync(path, 'utf8');
      return [...code.matchAll(/\{@html\b|\.(innerHTML|outerHTML)\s*=|insertAdjacentHTML|createContextualFragment|DOMParser|srcdoc|document\.write/g)]
        .map((m) => `${relative(src, path)}: ${m[0]}`);
    });
    // Find reads the text of an answer's sanitised HTML in an inert template; none of it is
    // ever shown as markup.
    expect(makers.sort()).toEqual([
      'components/MarkdownAnswer.svelte: {@html', 'lib/find/search.ts: .innerHTML =', 'lib/find/search.ts: .innerHTML =',
    ]);
  });
});
