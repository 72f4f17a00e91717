// Reviewing a change before approving it, in the real window against the platform stand-in:
// the agent asks to write a file, edit one and apply a patch; the prompt shows the new
// content highlighted, the edit and the patch as coloured diffs with line numbers, passes
// an accessibility audit, and is answered with a real click.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { openInFirstPane } from './panes.mjs';
import { screenshot } from './window.mjs';
import { root, until } from './platform.mjs';
import { seriousViolations } from './axe.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');
const PROMPT = '[role=group][aria-label="Tool approval required"]';

// Page-side helpers: the prompt, its change views and their rows as a user reads them.
const HELPERS = `(window.__a = {
  box: () => document.querySelector('textarea[aria-label="Message"]'),
  prompt: () => document.querySelector('${PROMPT}'),
  views: () => [...(__a.prompt()?.querySelectorAll('figure.change') ?? [])],
  view: (file) => __a.views().find((f) => f.querySelector('figcaption .file')?.textContent === file),
  caption: (file) => __a.view(file)?.querySelector('figcaption').textContent.replace(/\\s+/g, ' ').trim(),
  rows: (file, kind) => [...__a.view(file).querySelectorAll('.row' + (kind ? '.' + kind : ''))].map((r) => r.querySelector('.src').textContent),
  numbers: (file, kind) => [...__a.view(file).querySelectorAll('.row.' + kind)].map((r) => [...r.querySelectorAll('.ln')].map((n) => getComputedStyle(n, '::before').content)),
  background: (file, kind) => getComputedStyle(__a.view(file).querySelector('.row.' + kind)).backgroundColor,
  button: (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text),
  shown: (text) => document.querySelector('main').innerText.includes(text),
}, true)`;

describe('reviewing a change before approving it', () => {
  let platform;
  let w;
  let win;
  const page = (expr) => w.insp.evaluate(expr);

  before(async () => {
    ({ platform, w, win } = await openInFirstPane(HELPERS));
  });
  after(async () => {
    await w?.stop();
    await platform?.stop();
  });

  test('a write, an edit and a patch are shown as code and diffs, and "Yes" is clicked', async () => {
    execFileSync('xdotool', ['windowfocus', '--sync', win]);
    await page(`(__a.box().focus(), true)`);
    execFileSync('xdotool', ['type', '--delay', '15', 'approve the edits']);
    await until('the typed text', () => page(`__a.box().value === 'approve the edits'`));
    execFileSync('xdotool', ['key', 'Return']);
    await until('the approval prompt with three views', () => page(`__a.views().length === 3 && !__a.prompt().innerText.includes('Preparing the view')`), 30000);

    // The new file: its name above, its lines numbered and highlighted as Markdown.
    assert.equal(await page(`__a.caption('docs/release-notes.md')`), 'docs/release-notes.md content · 7 lines');
    assert.deepEqual((await page(`__a.rows('docs/release-notes.md')`)).slice(0, 3), ['# Release notes', '', '## 0.4.0']);
    assert.equal(await page(`!!__a.view('docs/release-notes.md').querySelector('.hljs-section')`), true);
    // The edit: removed and added lines, coloured, numbered on their own side, with context.
    assert.equal(await page(`__a.caption('src/relay/retry.ts')`), 'src/relay/retry.ts old_string → new_string · +3 −3');
    assert.deepEqual(await page(`__a.rows('src/relay/retry.ts', 'del')`), [
      '// Waits before the next attempt to reach the bus.', '  return base;', 'export const MAX_ATTEMPTS = 5;']);
    assert.deepEqual(await page(`__a.rows('src/relay/retry.ts', 'add')`), [
      '// Waits before the next attempt to reach the bus: doubles each time, up to 8 s.',
      '  return Math.min(base * 2 ** attempt, 8_000);', 'export const MAX_ATTEMPTS = 8;']);
    assert.deepEqual(await page(`__a.numbers('src/relay/retry.ts', 'del')`), [['"1"', '""'], ['"4"', '""'], ['"7"', '""']]);
    assert.equal(await page(`!!__a.view('src/relay/retry.ts').querySelector('.row.add .hljs-keyword')`), true);
    const [green, red] = [await page(`__a.background('src/relay/retry.ts', 'add')`), await page(`__a.background('src/relay/retry.ts', 'del')`)];
    assert.notEqual(green, 'rgba(0, 0, 0, 0)');
    assert.notEqual(red, 'rgba(0, 0, 0, 0)');
    assert.notEqual(green, red);
    // The patch: the file it changes and its hunk.
    assert.equal(await page(`__a.caption('patch')`), 'patch +2 −1');
    assert.deepEqual(await page(`__a.rows('patch', 'file')`), ['Makefile']);
    assert.deepEqual(await page(`__a.rows('patch', 'add')`), ['\tcmake --build build -j 2', '\tnpm --prefix frontend test']);
    // Nothing drawn outside the call's frame.
    assert.equal(await page(`__a.views().every((f) => { const r = f.getBoundingClientRect(); const c = f.closest('li.call').getBoundingClientRect(); return r.left >= c.left && r.right <= c.right + 0.5; })`), true);

    await page(`(__a.prompt().querySelector('ol').scrollTop = 0, true)`);
    await screenshot(join(artifacts, 'approval-write.png'));
    await page(`(__a.view('src/relay/retry.ts').scrollIntoView({ block: 'start' }), true)`);
    await screenshot(join(artifacts, 'approval-edit.png'));
    // Judged after answering, so a finding does not leave the window behind a prompt.
    const violations = await seriousViolations(w.insp, PROMPT);

    const [x, y] = await page(`(() => { const r = __a.button('Yes').getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()`);
    execFileSync('xdotool', ['mousemove', '--window', win, String(x), String(y), 'click', '1']);
    await until('the prompt to go', () => page(`!__a.prompt()`), 30000);
    await until('the agent to report the changes', () => page(`__a.shown('Done: wrote docs/release-notes.md, edited src/relay/retry.ts and patched the Makefile.')`), 30000);
    assert.deepEqual(violations, [], 'axe on the prompt');
  });
});
