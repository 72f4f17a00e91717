// Colours live in app.css's two palettes and nowhere else: every component style, the
// rest of app.css and the page's scripts name colours only through the tokens, and the
// light palette defines every role the dark one does. Its text colours are held to the
// contrast small text needs on each surface they stand on.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, test } from 'vitest';

const root = join(__dirname, '..');
const src = join(root, 'src');
const appCss = readFileSync(join(src, 'app.css'), 'utf8');

function files(dir: string, ext: string[]): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return files(path, ext);
    return ext.some((x) => e.name.endsWith(x)) ? [path] : [];
  });
}

const withoutComments = (css: string) => css.replace(/\/\*[\s\S]*?\*\//g, '');

/** The declarations of the rule whose selector is exactly `selector`. */
function block(css: string, selector: string): string {
  const at = withoutComments(css).indexOf(`${selector} {`);
  if (at < 0) throw new Error(`no ${selector} rule`);
  const body = withoutComments(css).slice(at + selector.length + 2);
  return body.slice(0, body.indexOf('}'));
}

const DARK = ':root';
const LIGHT = ":root[data-theme='light']";

/** Custom properties of a palette that hold colours (the font stacks are not colours). */
function tokens(css: string, selector: string): Map<string, string> {
  const out = new Map<string, string>();
  for (const m of block(css, selector).matchAll(/(--[a-z0-9-]+)\s*:\s*([^;]+);/g)) {
    if (!m[1].startsWith('--font-')) out.set(m[1], m[2].trim());
  }
  return out;
}

// Colour literals: hex, colour functions, and the named colours a stylesheet reaches for.
const NAMED = 'white|black|red|green|blue|yellow|orange|purple|pink|gray|grey|silver|navy|teal|maroon|olive|lime|aqua|fuchsia|cyan|magenta|gold|indigo|violet|brown|crimson|coral|salmon|tomato|khaki|ivory|beige|lavender|plum|orchid|tan|snow|azure|mintcream|whitesmoke|gainsboro|lightgray|lightgrey|darkgray|darkgrey|dimgray|dimgrey|slategray|slategrey';
const LITERAL = new RegExp(`#[0-9a-fA-F]{3,8}\\b|\\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\\(|\\b(?:${NAMED})\\b`);

/** The colour literals in the values of a style sheet's declarations. */
function literalsIn(css: string): string[] {
  return [...withoutComments(css).matchAll(/([a-z-]+)\s*:\s*([^;{}]+)/g)]
    .filter((m) => !m[1].startsWith('--') && LITERAL.test(m[2]))
    .map((m) => `${m[1]}: ${m[2].trim()}`);
}

const styleOf = (svelte: string) => [...svelte.matchAll(/<style\b[^>]*>([\s\S]*?)<\/style>/g)].map((m) => m[1]).join('\n');

describe('theme tokens', () => {
  test('the light palette has every role of the dark one, and nothing else', () => {
    const dark = tokens(appCss, DARK);
    const light = tokens(appCss, LIGHT);
    expect(dark.size).toBeGreaterThan(20);
    expect([...light.keys()].sort()).toEqual([...dark.keys()].sort());
  });

  test.each(files(src, ['.svelte']).map((p) => [relative(root, p), p]))('%s takes every colour from the tokens', (_, path) => {
    expect(literalsIn(styleOf(readFileSync(path, 'utf8')))).toEqual([]);
  });

  test('app.css names colours only inside the two palettes', () => {
    const rest = withoutComments(appCss).replace(/:root(\[data-theme='light'\])? \{[^}]*\}/g, '');
    expect(literalsIn(rest)).toEqual([]);
  });

  test.each(files(src, ['.ts']).map((p) => [relative(root, p), p]))('%s writes no colour into a style', (_, path) => {
    expect(readFileSync(path, 'utf8')).not.toMatch(/['"`]#[0-9a-fA-F]{3,8}['"`]|['"`](?:rgba?|hsla?)\(/);
  });

  test('the scan sees a literal where there is one', () => {
    expect(literalsIn('.a { color: #fff; }')).toHaveLength(1);
    expect(literalsIn('.a { background: rgb(0 0 0 / 40%); }')).toHaveLength(1);
    expect(literalsIn('.a { border: 1px solid white; }')).toHaveLength(1);
    expect(literalsIn('.a { color: var(--text); white-space: nowrap; background: transparent; }')).toEqual([]);
    expect(literalsIn('#app { color: color-mix(in srgb, var(--warn) 35%, transparent); }')).toEqual([]);
  });
});

// WCAG relative luminance and contrast of two #rrggbb colours.
function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe('light palette contrast', () => {
  const light = tokens(appCss, LIGHT);
  const SURFACES = ['--bg-page', '--bg-pane', '--bg-raised'];
  const FOREGROUNDS = ['--text', '--text-soft', '--text-muted', '--accent', '--live', '--slot-label', '--warn', '--ok', '--error', '--danger', '--caution-light', '--select-text', '--option-text', '--placeholder-text'];
  const FILLS = ['--accent-fill', '--stop', '--always', '--select-bg', '--option-bg', '--alert-bg'];
  const pairs = [
    ...FOREGROUNDS.flatMap((fg) => SURFACES.map((bg) => [fg, bg])),
    ...FILLS.map((bg) => ['--text', bg]),
    ['--alert-text', '--alert-bg'],
  ];
  test.each(pairs)('%s on %s holds 4.5:1', (fg, bg) => {
    const [f, b] = [light.get(fg)!, light.get(bg)!];
    expect(f).toMatch(/^#[0-9a-f]{6}$/);
    expect(b).toMatch(/^#[0-9a-f]{6}$/);
    expect(contrast(f, b)).toBeGreaterThanOrEqual(4.5);
  });
});
