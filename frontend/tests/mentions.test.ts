import { describe, expect, it } from 'vitest';
import {
  COMPLETION_LIMIT, completionEntries, insertMention, mentionAt, parseListing, pickerEntries, wrapIndex,
} from '../src/lib/mentions';

describe('the mention under the caret', () => {
  // The caret sits at "|" in each text.
  it.each([
    ['a plain word', 'hello|', null],
    ['no caret text', '|', null],
    ['a blank before the caret', 'see @src |', null],
    ['a lone "@"', 'see @|', { anchor: 4, doubled: false, dir: '', filter: '' }],
    ['a filter', 'see @ma|', { anchor: 4, doubled: false, dir: '', filter: 'ma' }],
    ['a directory and a filter', '@src/lib/fo|', { anchor: 0, doubled: false, dir: 'src/lib/', filter: 'fo' }],
    ['a token past the caret', '@sr|c/x.ts more', { anchor: 0, doubled: false, dir: 'src/', filter: 'x.ts', end: 9 }],
    ['a doubled "@@" on the root', 'x @@|', { anchor: 2, doubled: true, dir: '', filter: '' }],
    ['a doubled "@@" in a directory', '@@docs/|', { anchor: 0, doubled: true, dir: 'docs/', filter: '' }],
    ['an "@" inside a word', 'mail bob@exa|', { anchor: 8, doubled: false, dir: '', filter: 'exa' }],
    ['punctuation before the "@" ends nothing', '(@a|', { anchor: 1, doubled: false, dir: '', filter: 'a' }],
    ['a non-mention character between', '@a+b|', null],
    ['unicode before the caret', '@naïve|', null],
  ])('%s', (_n, marked, want) => {
    const caret = marked.indexOf('|');
    const text = marked.replace('|', '');
    const got = mentionAt(text, caret);
    if (want === null) expect(got).toBeNull();
    else expect(got).toMatchObject(want);
  });
});

describe('a listing', () => {
  it('skips blank lines, splits at the tab, marks directories, keeps odd names', () => {
    const rows = parseListing('src/\t\n\nsrc/a b.ts\t 12 KB \r\nREADME\ndocs/ünï.md\t3\n   \n');
    expect(rows).toEqual([
      { path: 'src/', name: 'src', size: '', dir: true },
      { path: 'src/a b.ts', name: 'a b.ts', size: '12 KB', dir: false },
      { path: 'README', name: 'README', size: '', dir: false },
      { path: 'docs/ünï.md', name: 'ünï.md', size: '3', dir: false },
    ]);
  });

  it('reads 50,000 entries', () => {
    const text = Array.from({ length: 50_000 }, (_, i) => `src/f${i}.ts\t${i}`).join('\n');
    const rows = parseListing(text);
    expect(rows).toHaveLength(50_000);
    expect(completionEntries(rows, 'src/', '')).toHaveLength(COMPLETION_LIMIT);
    expect(pickerEntries(rows, 'src/')).toHaveLength(50_000);
  });

  const rows = parseListing(['src/\t', 'src/Main.ts\t1', 'src/main.css\t2', 'src/lib/\t', 'README.md\t3', 'other/src/x\t4'].join('\n'));
  it.each([
    ['the root, no filter', '', '', ['src/', 'src/Main.ts', 'src/main.css', 'src/lib/', 'README.md', 'other/src/x']],
    ['a filter in any case', 'src/', 'MA', ['src/Main.ts', 'src/main.css']],
    ['a directory in any case', 'SRC/', '', ['src/', 'src/Main.ts', 'src/main.css', 'src/lib/']],
    ['paths outside the directory', 'lib/', '', []],
  ])('completes %s', (_n, dir, filter, paths) => {
    expect(completionEntries(rows, dir, filter).map((r) => r.path)).toEqual(paths);
  });
});

describe('inserting an entry', () => {
  it.each([
    ['a single "@"', 'see @sr now', 4, 'src/a.ts', 'see @src/a.ts now', 13],
    ['a doubled "@@" becomes one "@"', 'see @@ now', 4, 'docs/', 'see @docs/ now', 10],
    ['at the end', '@x', 0, 'y', '@y', 2],
  ])('replaces %s', (_n, text, anchor, path, want, caret) => {
    expect(insertMention(text, { anchor }, path)).toEqual({ text: want, caret });
  });
});

it.each([
  [0, 1, 3, 1], [2, 1, 3, 0], [0, -1, 3, 2], [0, 1, 0, 0], [0, -1, 0, 0],
])('the highlight at %i moved by %i among %i lands on %i', (i, d, n, want) => {
  expect(wrapIndex(i, d, n)).toBe(want);
});
