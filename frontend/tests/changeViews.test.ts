// What a tool approval shows of the change a call will make, chosen by the shape of its
// arguments: new content, edits, patches, commands; and that all of it stays text.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import ClarificationPrompt from '../src/components/ClarificationPrompt.svelte';
import { argViews } from '../src/lib/argViews';
import { languageFor, lineEnds, looksBinary } from '../src/lib/changeText';
import { loadChangeRenderer } from '../src/lib/changeLoad';
import { highlightRows, tokenLines, viewRows } from '../src/lib/changeRender';
import type { ToolCall } from '../src/lib/types';
import { installFakeVelk, type FakeVelk } from './support/fakeVelk';

const call = (name: string, args: Record<string, unknown>, extra: Partial<ToolCall> = {}): ToolCall =>
  ({ name, arguments: args, ...extra }) as unknown as ToolCall;

const lines = (n: number, f = (i: number) => `line ${i + 1}`) => Array.from({ length: n }, (_, i) => f(i)).join('\n');

describe('views chosen by the shape of the arguments', () => {
  it.each([
    ['old_string/new_string', { file_path: 'src/a.ts', old_string: 'a', new_string: 'b' }, [['edit', 'src/a.ts']]],
    ['old/new', { path: 'a.py', old: 'x', new: 'y' }, [['edit', 'a.py']]],
    ['search/replace', { file: 'lib.rs', search: 'x', replace: 'y' }, [['edit', 'lib.rs']]],
    ['before/after, camel case path', { filePath: 'main.go', before: 'x', after: 'y' }, [['edit', 'main.go']]],
    ['old_str/new_str', { path: 'x.c', old_str: '1', new_str: '2' }, [['edit', 'x.c']]],
    ['find/replace', { filename: 'q.sql', find: '1', replace: '2' }, [['edit', 'q.sql']]],
    ['original/updated', { path: 'q.yml', original: '1', updated: '2' }, [['edit', 'q.yml']]],
    ['a list of edits, one view each', { file_path: 'a.md', edits: [{ old_string: 'a', new_string: 'b' }, { old_string: 'c', new_string: 'd' }] },
      [['edit', 'a.md'], ['edit', 'a.md']]],
    ['a patch argument', { patch: '--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n' }, [['patch', '']]],
    ['text that parses as a unified diff', { input: '@@ -1,2 +1,2 @@\n a\n-b\n+c\n' }, [['patch', '']]],
    ['content beside a path', { path: 'docs/x.md', content: 'one line' }, [['content', 'docs/x.md']]],
    ['a title and paths keep the body as content', { title: 'T', paths: ['a.json'], body: '{}' }, [['content', 'a.json']]],
    ['multi-line text without a path', { message: 'first\nsecond' }, [['content', '']]],
    ['a file without extension', { path: 'Makefile', content: 'all:\n\tcc x.c' }, [['content', 'Makefile']]],
    ['a shell command beside steps', { command: 'ls' }, [['command', '']], true],
    ['a one-line command without steps stays a preview line', { command: 'ls -la' }, []],
    ['one-line text without a path stays a preview line', { query: 'durable names' }, []],
    ['a short setting beside a path stays a preview line', { path: 'a.txt', encoding: 'utf-8', content: 'x' }, [['content', 'a.txt']]],
    ['arguments that are not a map', 'nope', []],
  ])('%s', (_n, args, want, steps = false) => {
    const c = call('tool', args as Record<string, unknown>, steps ? { steps: [{ text: 'ls', tier: 'whitelist' }] } : {});
    expect(argViews(c).views.map((v) => [v.kind, v.path])).toEqual(want);
  });

  it.each([
    ['src/App.svelte', 'xml'], ['CMakeLists.txt', 'cmake'], ['LICENSE', ''], ['.bashrc', 'bash'], ['dir.d/notes', ''],
    ['a/b/c.TS', 'ts'], ['trailing.', ''], ['a.ts, b.py', 'ts'],
  ])('the language of %s is "%s"', (path, lang) => {
    expect(languageFor(path)).toBe(lang);
  });

  it.each([
    ['a\r\nb\r\n', 'CRLF line ends'], ['a\nb\n', ''], ['a\rb', 'CR line ends'], ['a\r\nb\nc', 'mixed line ends'], ['one', ''],
  ])('line ends of %j: "%s"', (text, want) => {
    expect(lineEnds(text)).toBe(want);
  });

  it.each([
    ['a NUL', 'PK\u0003\u0004\u0000\u0000rest', true], ['text with tabs', 'a\tb\nc\td', false],
    ['many escapes', '\u001b[0m'.repeat(10) + 'x', true], ['one escape in prose', 'press \u001b then q, as the manual says', false],
  ])('%s looks binary: %s', (_n, text, want) => {
    expect(looksBinary(text)).toBe(want);
  });
});

describe('rows and tokens', () => {
  it('numbers an edit on both sides with three lines of context', () => {
    const oldText = lines(20);
    const newText = lines(20, (i) => (i === 9 ? 'changed' : `line ${i + 1}`));
    const { rows, added, removed } = viewRows({ kind: 'edit', key: 'k', path: '', oldText, newText });
    expect([added, removed]).toEqual([1, 1]);
    expect(rows.map((r) => [r.kind, r.oldNo, r.newNo, r.text])).toEqual([
      ['hunk', 0, 0, '@@ -7,7 +7,7 @@'],
      ['ctx', 7, 7, 'line 7'], ['ctx', 8, 8, 'line 8'], ['ctx', 9, 9, 'line 9'],
      ['del', 10, 0, 'line 10'], ['add', 0, 10, 'changed'],
      ['ctx', 11, 11, 'line 11'], ['ctx', 12, 12, 'line 12'], ['ctx', 13, 13, 'line 13'],
    ]);
  });

  it('shows a change too large to compare as a replacement, and says so', () => {
    const oldText = lines(5000);
    const newText = lines(5000, (i) => `row ${i}`);
    const r = viewRows({ kind: 'edit', key: 'k', path: '', oldText, newText });
    expect(r.note).toBe('Too many changes to compare line by line: shown as replaced.');
    expect([r.added, r.removed, r.rows.length]).toEqual([5000, 5000, 10001]);
  });

  it('reads a patch of two files, a new one among them', () => {
    const patch = 'diff --git a/x.py b/x.py\n--- a/x.py\n+++ b/x.py\n@@ -3,2 +3,2 @@\n a\n-b\n+c\n--- /dev/null\n+++ b/new.ts\n@@ -0,0 +1 @@\n+export {};\n';
    const { rows } = viewRows({ kind: 'patch', key: 'patch', path: '', text: patch });
    expect(rows.map((r) => [r.kind, r.oldNo, r.newNo, r.text, r.language])).toEqual([
      ['file', 0, 0, 'x.py', ''], ['hunk', 0, 0, '@@ -3,2 +3,2 @@', ''],
      ['ctx', 3, 3, 'a', 'py'], ['del', 4, 0, 'b', 'py'], ['add', 0, 4, 'c', 'py'],
      ['file', 0, 0, 'new.ts (new file)', ''], ['hunk', 0, 0, '@@ -1,0 +1,1 @@', ''], ['add', 0, 1, 'export {};', 'ts'],
    ]);
  });

  it('colours a patch that does not parse by its line prefixes', () => {
    const { rows } = viewRows({ kind: 'patch', key: 'patch', path: '', text: '*** Begin Patch\n+new\n-old\n same' });
    expect(rows.map((r) => r.kind)).toEqual(['file', 'add', 'del', 'ctx']);
  });

  it.each([
    ['nested spans keep the innermost class', '<span class="a">x<span class="b">y</span>z</span>', [[['a', 'x'], ['b', 'y'], ['a', 'z']]]],
    ['a span across lines opens again on the next', '<span class="c">/* a\nb */</span>\nc', [[['c', '/* a']], [['c', 'b */']], [['', 'c']]]],
    ['entities come back as the characters', '&lt;/code&gt;&amp;&quot;&#x27;&#39;', [[['', '</code>&"\'\'']]]],
  ])('tokens: %s', (_n, html, want) => {
    expect(tokenLines(html).map((l) => l.map((t) => [t.cls, t.text]))).toEqual(want);
  });

  it('highlights the removed lines as the old text and the added as the new', () => {
    const rows = viewRows({ kind: 'edit', key: 'k', path: 'a.ts', oldText: '/* start\nend */\nlet a = 1;', newText: '/* start\nend */\nlet a = 2;' }).rows;
    const tokens = highlightRows(rows);
    const comment = rows.findIndex((r) => r.text === 'end */');
    expect(tokens[comment].map((t) => t.cls)).toEqual(['hljs-comment']);
    const removed = rows.findIndex((r) => r.kind === 'del');
    expect(tokens[removed].find((t) => t.text === '1')?.cls).toBe('hljs-number');
  });
});

describe('the prompt shows the change', () => {
  let velk: FakeVelk;
  beforeAll(async () => {
    await loadChangeRenderer();
  });
  beforeEach(() => {
    velk = installFakeVelk();
  });
  afterEach(() => {
    cleanup();
    velk.uninstall();
  });

  const show = (...calls: ToolCall[]) =>
    render(ClarificationPrompt, { clarification: { clarification_id: 'cl', question: '', pending_tool_calls: calls }, conversationId: 'c1' }).container;
  const views = (root: HTMLElement) => [...root.querySelectorAll('figure.change')] as HTMLElement[];
  const caption = (f: HTMLElement) => f.querySelector('figcaption')?.textContent?.replace(/\s+/g, ' ').trim();
  const rowsOf = (f: HTMLElement) => [...f.querySelectorAll('.row')].map((r) => [r.className.replace(/\b(row|svelte-\S+)\b/g, '').trim(), r.querySelector('.src')?.textContent]);
  const numbers = (f: HTMLElement) => [...f.querySelectorAll('.row')].map((r) => [...r.querySelectorAll('.ln')].map((n) => n.getAttribute('data-n')));

  it.each([
    ['old_string', 'new_string'], ['old', 'new'], ['search', 'replace'], ['before', 'after'],
  ])('an edit with %s/%s shows a numbered diff under the file name', (o, n) => {
    const root = show(call('edit_file', { file_path: 'src/relay.ts', [o]: 'const a = 1;\nkeep();\n', [n]: 'const a = 2;\nkeep();\n' }));
    const [f] = views(root);
    expect(caption(f)).toBe(`src/relay.ts ${o} → ${n} · +1 −1`);
    expect(rowsOf(f)).toEqual([['hunk', '@@ -1,2 +1,2 @@'], ['del', 'const a = 1;'], ['add', 'const a = 2;'], ['ctx', 'keep();']]);
    expect(numbers(f)).toEqual([['', ''], ['1', ''], ['', '1'], ['2', '2']]);
    expect([...f.querySelectorAll('.src')].map((s) => s.getAttribute('data-sign'))).toEqual(['', '−', '+', ' ']);
    // the old and new texts are not repeated as clipped preview lines
    expect([...root.querySelectorAll('.line')].map((l) => l.textContent)).toEqual(['file_path src/relay.ts']);
    expect(f.querySelector('.hljs-keyword')?.textContent).toBe('const');
  });

  it('a large edit counts its lines with separators, as the other counts do', () => {
    const [f] = views(show(call('edit_file', { file_path: 'big.txt', old: lines(5000), new: lines(5000, (i) => `row ${i}`) })));
    expect(caption(f)).toBe('big.txt old → new · +5,000 −5,000');
  });

  it('a patch shows each file and its coloured lines', () => {
    const [f] = views(show(call('apply_patch', { patch: '--- a/x.py\n+++ b/x.py\n@@ -1,2 +1,2 @@\n a = 1\n-b = 2\n+b = 3\n' })));
    expect(caption(f)).toBe('patch +1 −1');
    expect(rowsOf(f)).toEqual([['file', 'x.py'], ['hunk', '@@ -1,2 +1,2 @@'], ['ctx', 'a = 1'], ['del', 'b = 2'], ['add', 'b = 3']]);
  });

  it('a write shows its content under the file name, highlighted by the extension', () => {
    const root = show(call('write_file', { path: 'src/x.py', content: 'def f():\n    return 1\n' }));
    const [f] = views(root);
    expect(caption(f)).toBe('src/x.py content · 2 lines');
    expect(rowsOf(f)).toEqual([['ctx', 'def f():'], ['ctx', '    return 1']]);
    expect(numbers(f)).toEqual([['1'], ['2']]);
    expect(f.querySelector('.hljs-keyword')?.textContent).toBe('def');
  });

  it.each([
    ['Makefile', 'all:\n\tcc -o x x.c', 'Makefile content · 2 lines', true],
    ['LICENSE', 'MIT License\nCopyright', 'LICENSE content · 2 lines', false],
  ])('a file without extension (%s) is named, highlighted only when its name says how', (path, content, cap, coloured) => {
    const [f] = views(show(call('write_file', { path, content })));
    expect(caption(f)).toBe(cap);
    expect(!!f.querySelector('[class^=hljs-]')).toBe(coloured);
  });

  it('CRLF text shows its lines without carriage returns and names its line ends', () => {
    const [f] = views(show(call('write_file', { path: 'run.bat', content: '@echo off\r\necho hi\r\n' })));
    expect(caption(f)).toBe('run.bat content · 2 lines · CRLF line ends');
    expect(rowsOf(f).map(([, t]) => t)).toEqual(['@echo off', 'echo hi']);
  });

  it('binary-looking text says so and shows control characters as symbols, unhighlighted', () => {
    const [f] = views(show(call('write_file', { path: 'logo.png', content: '\u0089PNG\r\n\u001a\n\u0000\u0000\u0000\rIHDR' })));
    expect(f.querySelector('.note')?.textContent).toBe('Looks like binary data: control characters are shown as symbols.');
    expect(f.textContent).toContain('␀␀␀');
    expect(f.querySelector('[class^=hljs-]')).toBeNull();
  });

  it('a shell command shows as a highlighted block under its tier rows', () => {
    const root = show(call('bash', { command: 'git status && rm -rf "build/cache"' }, { steps: [{ text: 'git status', tier: 'whitelist' }, { text: 'rm -rf build/cache', tier: 'blacklist' }] }));
    const item = root.querySelector('li.call')!;
    const order = [...item.children].map((c) => c.tagName.toLowerCase() + (c.classList.contains('line') ? '.line' : ''));
    expect(order).toEqual(['div', 'div.line', 'div.line', 'figure', 'details']);
    const [f] = views(root);
    expect(caption(f)).toBe('shell command command · 1 line');
    expect(f.querySelector('.hljs-string')?.textContent).toBe('"build/cache"');
  });

  it('a 100,000-line text shows 30 lines, then 2,000 highlighted, the rest as plain text on request', async () => {
    const content = lines(100_000, (i) => `const v${i + 1} = ${i + 1};`);
    const [f] = views(show(call('write_file', { path: 'big.js', content })));
    expect(caption(f)).toBe('big.js content · 100,000 lines');
    expect(f.querySelectorAll('.row')).toHaveLength(30);
    await fireEvent.click(screen.getByRole('button', { name: 'Show all 100,000 lines' }));
    expect(f.querySelectorAll('.row')).toHaveLength(2000);
    expect(f.querySelector('.row:last-child .src')?.textContent).toBe('const v2000 = 2000;');
    expect(f.querySelector('p.note')?.textContent).toBe('Highlighted: the first 2,000 of 100,000 lines.');
    expect(f.querySelector('pre.rest')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Show the other 98,000 lines as plain text' }));
    const rest = f.querySelector('pre.rest')!.textContent!;
    expect(rest.startsWith('const v2001 = 2001;\n')).toBe(true);
    expect(rest.endsWith('const v100000 = 100000;')).toBe(true);
  }, 60_000);

  // The first screen builds only its own rows; "Show all" must still reach every row of the
  // whole view, in order, highlighted up to the cap.
  const many = (n: number, word: string) => lines(n, (i) => `const ${word}${i + 1} = ${i + 1};`);
  it.each([
    ['an edit shown as replaced', call('edit_file', { path: 'a.js', old_string: many(1_500, 'a'), new_string: many(1_500, 'b') }), 3_001, 'const b499 = 499;'],
    ['an edit with hunks', call('edit_file', { path: 'a.js', old_string: many(600, 'a'), new_string: many(600, 'a').replace(/= (\d*0);/g, '= $1 + 1;') }), 0, ''],
    ['a patch of two files', call('apply_patch', { patch: [1, 2].flatMap((k) => [`--- a/f${k}.js`, `+++ b/f${k}.js`, '@@ -1,40 +1,40 @@', ...many(40, `o${k}_`).split('\n').map((l) => `-${l}`), ...many(40, `n${k}_`).split('\n').map((l) => `+${l}`)]).join('\n') }), 164, 'const n2_40 = 40;'],
    ['new content', call('write_file', { path: 'a.js', content: many(1_200, 'v') }), 1_200, 'const v1200 = 1200;'],
  ])('"Show all" shows every row of %s, highlighted within the cap', async (_n, c, rowCount, last) => {
    const view = argViews(c).views[0];
    const all = viewRows(view).rows;
    if (rowCount) expect(all).toHaveLength(rowCount);
    const [f] = views(show(c));
    expect(f.querySelectorAll('.row')).toHaveLength(30);
    await fireEvent.click(screen.getByRole('button', { name: `Show all ${all.length.toLocaleString('en')} lines` }));
    const shownRows = rowsOf(f);
    expect(shownRows).toHaveLength(Math.min(all.length, 2000));
    expect(shownRows.map(([, t]) => t)).toEqual(all.slice(0, 2000).map((r) => r.text));
    if (last) expect(shownRows[shownRows.length - 1][1]).toBe(last);
    const lastCode = [...f.querySelectorAll('.row')].filter((r) => !r.classList.contains('hunk') && !r.classList.contains('file')).pop()!;
    expect(lastCode.querySelector('[class^=hljs-]')).not.toBeNull();
  }, 60_000);

  it.each([
    ['an image with a handler', 'page.html', '<img src=x onerror="window.__pwned=1">\n<a href="https://evil.example">link</a>'],
    ['a closing code tag and a script', 'notes.md', '</code><script>window.__pwned=1</script>\n```\n</pre></figure><iframe src="javascript:1">'],
    ['markup in an edit', 'a.html', undefined],
  ])('hostile text stays text: %s', (_n, path, content) => {
    const args = content === undefined
      ? { path, old_string: '<b>old</b>', new_string: '<img src=x onerror="window.__pwned=1">' }
      : { path, content };
    const root = show(call('write_file', args));
    const [f] = views(root);
    expect(f.querySelectorAll('img, a, script, iframe, b')).toHaveLength(0);
    expect(f.textContent).toContain(content === undefined ? '<img src=x onerror="window.__pwned=1">' : content.split('\n')[0]);
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it('an edit that changes nothing says so', () => {
    const [f] = views(show(call('edit_file', { path: 'a.ts', old_string: 'x', new_string: 'x' })));
    expect(f.querySelector('.note')?.textContent).toBe('No change: the old and the new text are the same.');
    expect(f.querySelectorAll('.row')).toHaveLength(0);
  });

  it('keeps the answers, the summary and the full arguments as they were', async () => {
    const root = show(call('write_file', { title: 'Notes', paths: 'a.md', body: '# Notes\n' }));
    expect(screen.getByText('1 file write')).toBeTruthy();
    expect([...root.querySelectorAll('.line')].map((l) => l.textContent)).toEqual(['title Notes', 'paths a.md']);
    expect(root.querySelector('summary')?.textContent).toBe('Show full arguments(body)');
    await fireEvent.click(root.querySelector('summary')!);
    await waitFor(() => expect(root.querySelector('details pre')?.textContent).toBe(JSON.stringify({ title: 'Notes', paths: 'a.md', body: '# Notes\n' }, null, 2)));
    expect(screen.queryAllByRole('button').map((b) => b.textContent)).toEqual(['Yes', 'No']);
  });
});
