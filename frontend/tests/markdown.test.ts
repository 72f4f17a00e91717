import { beforeAll, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import fc from 'fast-check';
import { Marked } from 'marked';
import MarkdownAnswer from '../src/components/MarkdownAnswer.svelte';
import { addCopyButtons, loadMarkdown, renderMarkdown } from '../src/lib/markdown';
import { setextHeadingInReach } from '../src/lib/markdownRender';

beforeAll(() => loadMarkdown());

/** The rendered answer as a detached element, for structural checks. */
function dom(md: string): HTMLDivElement {
  const html = renderMarkdown(md);
  if (html === null) throw new Error('the renderer is not loaded');
  const div = document.createElement('div');
  div.innerHTML = html;
  return div;
}

/** Every element and attribute that could run script, restyle or clobber the page. */
function dangers(root: Element): string[] {
  const found: string[] = [];
  for (const el of root.querySelectorAll('*')) {
    const tag = el.tagName.toLowerCase();
    if (['script', 'iframe', 'object', 'embed', 'form', 'input', 'button', 'style', 'frame', 'base', 'link', 'meta'].includes(tag)) found.push(tag);
    for (const a of el.attributes) {
      if (/^on/i.test(a.name) || ['style', 'id', 'name', 'form'].includes(a.name)) found.push(`${tag}[${a.name}]`);
      if (/^\s*(javascript|vbscript|data:text\/html)/i.test(a.value) && ['href', 'src', 'action', 'xlink:href', 'formaction'].includes(a.name)) found.push(`${tag}[${a.name}=${a.value}]`);
    }
  }
  return found;
}

describe('sanitising answers', () => {
  const vectors: [string, string, string][] = [
    ['image with an error handler', 'before <img src=x onerror="window.pwned=1"> after', 'before'],
    ['script element', 'hello <script>window.pwned=1</script> world', 'hello'],
    ['javascript: link', 'see [the docs](javascript:window.pwned=1) now', 'the docs'],
    ['javascript: link, mixed case and entities', 'see <a href="JaVa&#115;cript:alert(1)">here</a>', 'here'],
    ['svg with onload', 'icon <svg onload="window.pwned=1"><circle r="4"/></svg> done', 'icon'],
    ['iframe', 'frame <iframe src="https://example.com"></iframe> end', 'frame'],
    ['data:text/html link', 'open [this](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==) please', 'this'],
    ['object and embed', 'x <object data="a.swf"></object><embed src="a.swf"> y', 'x'],
    ['form with inputs and a button', 'pay <form action="https://evil"><input name="card"><button>Go</button></form>', 'pay'],
    ['style attribute covering the window', '<div style="position:fixed;inset:0">covered</div>', 'covered'],
    ['style element', '<style>body{display:none}</style>visible', 'visible'],
    ['ids and names that clobber globals', '<img id="velk" name="app" src="data:image/png;base64,AA=="><a id="x" name="y" href="https://a.example">link</a>', 'link'],
  ];

  it.each(vectors)('%s: runs nothing and keeps the text', (_name, md, kept) => {
    const root = dom(md);
    expect(dangers(root)).toEqual([]);
    expect(root.textContent).toContain(kept);
    expect((globalThis as { pwned?: number }).pwned).toBeUndefined();
  });

  it('gives links rel="noopener noreferrer" and keeps ordinary ones working', () => {
    const a = dom('[site](https://example.com/x?y=1) and <https://auto.example>').querySelectorAll('a');
    expect([...a].map((l) => [l.getAttribute('href'), l.getAttribute('rel')])).toEqual([
      ['https://example.com/x?y=1', 'noopener noreferrer'],
      ['https://auto.example', 'noopener noreferrer'],
    ]);
  });
});

describe('rendering answers', () => {
  it('renders GitHub-flavoured Markdown without turning single line breaks into breaks', () => {
    const root = dom('# Title\n\nline one\nline two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~ and `code`\n\n> quoted\n\n- one\n- two');
    expect(root.querySelector('h1')?.textContent).toBe('Title');
    expect(root.querySelector('p')?.innerHTML).toBe('line one\nline two');
    expect(root.querySelectorAll('td')).toHaveLength(2);
    expect(root.querySelector('del')?.textContent).toBe('gone');
    expect(root.querySelector('blockquote')).not.toBeNull();
    expect(root.querySelectorAll('li')).toHaveLength(2);
  });

  it.each([
    ['empty', ''],
    ['absent', undefined],
  ])('renders an %s answer as nothing', (_n, text) => {
    expect(renderMarkdown(text)).toBe('');
  });

  it('highlights a known language and leaves an unknown one plain, text intact', () => {
    const known = dom('```ts\nconst x: number = 1; // one\n```').querySelector('pre code')!;
    expect(known.className).toContain('language-ts');
    expect(known.querySelector('.hljs-keyword')).not.toBeNull();
    expect(known.textContent).toBe('const x: number = 1; // one');
    const unknown = dom('```nosuchlang\n<b>a & b</b>\n```').querySelector('pre code')!;
    expect(unknown.children).toHaveLength(0);
    expect(unknown.textContent).toBe('<b>a & b</b>');
  });

  it('takes broken Markdown, a 1 MiB answer and a 10,000-line code block without throwing', () => {
    expect(() => dom('**unclosed [link](http://x `tick\n|a|\n|--\n```\nno end')).not.toThrow();
    const big = 'word '.repeat(210_000);
    expect(dom(big).textContent!.length).toBeGreaterThan(1_000_000);
    const lines = Array.from({ length: 10_000 }, (_, i) => `let v${i} = ${i};`).join('\n');
    const code = dom('```js\n' + lines + '\n```').querySelector('pre code')!;
    expect(code.textContent!.split('\n')).toHaveLength(10_000);
    // What is checked is that nothing throws; on a busy machine this takes seconds.
  }, 30_000);

  it('hands back the same HTML for the same text', () => {
    const text = 'memo *me* ' + Math.random();
    expect(renderMarkdown(text)).toBe(renderMarkdown(text));
  });
});

describe('Copy button', () => {
  it('copies the raw text of a highlighted block, once per block', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const raw = 'if (a < b) {\n  return "x";\n}';
    const root = dom('```js\n' + raw + '\n```\n\ntext\n\n```\nplain\n```');
    document.body.appendChild(root);
    addCopyButtons(root);
    addCopyButtons(root);
    const buttons = root.querySelectorAll<HTMLButtonElement>('button.copy');
    expect([...buttons].map((b) => b.textContent)).toEqual(['Copy', 'Copy']);
    buttons[0].click();
    await vi.waitFor(() => expect(buttons[0].textContent).toBe('Copied'));
    expect(writeText).toHaveBeenCalledWith(raw);
    root.remove();
  });
});

describe('an answer whose text changes', () => {
  it('shows only the new text, with one Copy button per block', async () => {
    const { container, rerender } = render(MarkdownAnswer, { text: '```js\nold()\n```' });
    expect(container.querySelectorAll('button.copy')).toHaveLength(1);
    await rerender({ text: 'now:\n\n```js\nnew()\n```' });
    expect(container.textContent).not.toContain('old()');
    expect([...container.querySelectorAll('pre code')].map((c) => c.textContent)).toEqual(['new()']);
    expect(container.querySelectorAll('button.copy')).toHaveLength(1);
    cleanup();
  });
});

describe('the setext heading shortcut', () => {
  // The shortcut only answers "no heading" early; the Markdown read must not change.
  const gfm = { gfm: true, breaks: false, pedantic: false, async: false } as const;
  const reference = new Marked(gfm);
  const ours = new Marked({ ...gfm, tokenizer: { lheading: setextHeadingInReach } });

  it.each([
    'Title\n===', 'Title\n---\nafter', 'two\nlines\n  ---  \n', 'a\n\nb\n---', 'a\n   \t\nb\n===',
    'a\n    ===', 'a\n= =', 'a\n-', '- item\n---', '> quote\n===', '[x]: /u\nTitle\n===', 'a\n---\n\nb\n===\n',
    'plain paragraph with no heading at all', '```\ncode\n```\ntext\n===', '| a |\n|---|\n| b |\nc\n---',
  ])('reads %j as the reader alone does', (md) => {
    expect(ours.lexer(md)).toEqual(reference.lexer(md));
  });

  it('reads any mix of block markers as the reader alone does', () => {
    const piece = fc.constantFrom('a', 'b c', ' ', '   ', '    ', '\t', '\n', '\n\n', '=', '==', '-', '---', '#', '>', '*', '1.', '`', '```', '|', ':', '[x]: /u', '<div>');
    fc.assert(fc.property(fc.array(piece, { maxLength: 24 }), (parts) => {
      const md = parts.join('');
      expect(ours.parse(md)).toBe(reference.parse(md));
    }), { numRuns: 2000 });
  });
});
