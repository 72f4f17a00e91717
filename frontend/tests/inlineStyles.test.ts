// The page's content policy refuses inline styles: a style="..." attribute in markup
// (index.html or a component) would be dropped in the window without a word. Styles
// belong in style sheets, or in Svelte's style: directives, which set them through
// the CSSOM.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, test } from 'vitest';

const root = join(__dirname, '..');
// Loaded by path, since the config is plain JavaScript without type declarations.
const configPath = '../svelte.config.js';
const svelteConfig = ((await import(/* @vite-ignore */ configPath)) as { default: unknown }).default;

function svelteFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return svelteFiles(path);
    return e.name.endsWith('.svelte') ? [path] : [];
  });
}

// Markup only: a component's <script> and <style> blocks are not attributes.
const markupOf = (source: string) => source.replace(/<(script|style)\b[^>]*>[\s\S]*?<\/\1>/g, '');
const styleAttribute = /<[a-zA-Z][^>]*\sstyle\s*=/;

describe('no inline styles', () => {
  test('index.html has no style attribute or element', () => {
    const html = readFileSync(join(root, 'index.html'), 'utf8');
    expect(html).not.toMatch(styleAttribute);
    expect(html).not.toMatch(/<style\b/);
  });

  test.each(svelteFiles(join(root, 'src')).map((p) => [relative(root, p), p]))('%s has no style attribute', (_, path) => {
    expect(markupOf(readFileSync(path, 'utf8'))).not.toMatch(styleAttribute);
  });

  test('component styles are emitted to the style sheet, not injected', () => {
    const options = (svelteConfig as { compilerOptions?: { css?: string } }).compilerOptions;
    expect(options?.css ?? 'external').toBe('external');
  });

  test('the checks see a style attribute where there is one', () => {
    expect(markupOf('<script>const s = "<p style=x>";</script><p style:color="red">x</p>')).not.toMatch(styleAttribute);
    expect(markupOf('<div\n  class="a"\n  style="color: red">x</div>')).toMatch(styleAttribute);
  });
});
