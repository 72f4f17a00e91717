// The rows of a change view and their highlighting. Part of the renderer chunk loaded after
// start-up (beside lib/markdownRender.ts, whose highlighter it shares); lib/changeLoad.ts
// loads it. Diffs come from jsdiff: edits through `structuredPatch`, patch texts through
// `parsePatch`. Nothing here produces HTML: highlighted code comes back as tokens of text
// with a class, which the views insert as text.
import { parsePatch, structuredPatch, type StructuredPatchHunk } from 'diff';
import { highlightCode } from './markdownRender';
import type { ArgView } from './argViews';
import { hasControls, languageFor, lineEnds, looksBinary, splitLines, visibleControls } from './changeText';

/** Longer texts are not compared line by line but shown as replaced. */
export const DIFFED_LINES = 20_000;

/** Edits needing more added and removed lines than this are shown as a whole replacement:
 *  finding the shortest edit grows with its square. */
export const EDIT_LIMIT = 300;
/** Lines of context around each change of an edit. */
export const CONTEXT_LINES = 3;

export type RowKind = 'add' | 'del' | 'ctx' | 'hunk' | 'file' | 'meta';

/** One line of a view. Line numbers count from 1; 0 means none on that side. */
export interface Row { kind: RowKind; oldNo: number; newNo: number; text: string; language: string }

export interface ViewRows {
  rows: Row[];
  /** Which line numbers the view has: one column, old and new, or none. */
  numbers: 'one' | 'two' | 'none';
  /** Added and removed lines, for a diff's header. */
  added: number;
  removed: number;
  /** What the view could not do, in a sentence; empty when nothing. */
  note: string;
}

/** A view's rows and what its header says besides them. */
export interface Rendered extends ViewRows {
  /** Line ends worth a word ("CRLF line ends"), else empty. */
  ends: string;
}

/** What a view's header says, and its rows built only as far as they are shown: a long
 *  argument costs its first screen until the user asks for the rest. */
export interface Plan extends Omit<Rendered, 'rows'> {
  /** How many rows the view has in all. */
  count: number;
  /** The first `limit` rows. */
  rows(limit: number): Row[];
}

export interface Token { cls: string; text: string }

const stripCR = (s: string) => (s.endsWith('\r') ? s.slice(0, -1) : s);

/** The text with control characters made visible; the same text when it has none. */
const visible = (text: string) => (hasControls(text) ? visibleControls(text) : text);

type Header = Omit<Plan, 'rows' | 'ends'>;

/** A plan whose rows `build` makes up to a limit; what was built is kept for the next call. */
function planned(header: Header, build: (limit: number) => Row[]): Omit<Plan, 'ends'> {
  let built: Row[] = [];
  let upTo = 0;
  return {
    ...header,
    rows(limit) {
      const want = Math.min(limit, header.count);
      if (want > upTo) {
        built = build(want);
        upTo = want;
      }
      return built.length > want ? built.slice(0, want) : built;
    },
  };
}

function textPlan(text: string, language: string): Omit<Plan, 'ends'> {
  const binary = looksBinary(text);
  const lang = binary ? '' : language;
  const lines = splitLines(text);
  // Control characters are never line ends, so each line can be made visible on its own.
  const show = hasControls(text) ? visibleControls : (line: string) => line;
  const header = { count: lines.length, numbers: lines.length > 1 ? 'one' : 'none', added: 0, removed: 0, note: binary ? 'Looks like binary data: control characters are shown as symbols.' : '' } as const;
  return planned(header, (limit) => lines.slice(0, limit).map((line, i): Row => ({ kind: 'ctx', oldNo: 0, newNo: i + 1, text: show(line), language: lang })));
}

/** The rows, added and removed lines of `hunks`, without building them. `endNotes`: whether
 *  "No newline at end of file" says something (it does of a file, not of an edited fragment). */
function hunkCounts(hunks: StructuredPatchHunk[], endNotes: boolean): { count: number; added: number; removed: number } {
  let count = 0;
  let added = 0;
  let removed = 0;
  for (const h of hunks) {
    count++;
    for (const raw of h.lines) {
      if (raw[0] === '+') added++;
      else if (raw[0] === '-') removed++;
      else if (raw[0] === '\\' && !endNotes) continue;
      count++;
    }
  }
  return { count, added, removed };
}

/** Appends the rows of `hunks` until `rows` holds `limit`. */
function hunkRows(hunks: StructuredPatchHunk[], language: string, rows: Row[], endNotes: boolean, limit: number): void {
  for (const h of hunks) {
    if (rows.length >= limit) return;
    rows.push({ kind: 'hunk', oldNo: 0, newNo: 0, text: `@@ -${h.oldStart},${h.oldLines} +${h.newStart},${h.newLines} @@`, language: '' });
    let o = h.oldStart;
    let n = h.newStart;
    for (const raw of h.lines) {
      if (rows.length >= limit) return;
      const text = visible(stripCR(raw.slice(1)));
      switch (raw[0]) {
        case '+': rows.push({ kind: 'add', oldNo: 0, newNo: n++, text, language }); break;
        case '-': rows.push({ kind: 'del', oldNo: o++, newNo: 0, text, language }); break;
        case '\\': if (endNotes) rows.push({ kind: 'meta', oldNo: 0, newNo: 0, text: raw.slice(2), language: '' }); break;
        default: rows.push({ kind: 'ctx', oldNo: o++, newNo: n++, text, language });
      }
    }
  }
}

/** Every old line removed, every new line added: for texts too long or too different to
 *  compare line by line. */
function replacement(oldLines: string[], newLines: string[], language: string, note: string): Omit<Plan, 'ends'> {
  const header = { count: 1 + oldLines.length + newLines.length, numbers: 'two', added: newLines.length, removed: oldLines.length, note } as const;
  return planned(header, (limit) => {
    const rows: Row[] = [{ kind: 'hunk', oldNo: 0, newNo: 0, text: `@@ -1,${oldLines.length} +1,${newLines.length} @@`, language: '' }];
    for (let i = 0; i < oldLines.length && rows.length < limit; i++) rows.push({ kind: 'del', oldNo: i + 1, newNo: 0, text: visible(oldLines[i]), language });
    for (let i = 0; i < newLines.length && rows.length < limit; i++) rows.push({ kind: 'add', oldNo: 0, newNo: i + 1, text: visible(newLines[i]), language });
    return rows;
  });
}

const TOO_MANY = 'Too many changes to compare line by line: shown as replaced.';

/** Whether more than `limit` lines of either side are missing from the other side: each
 *  such line is added or removed, so their count bounds the edit from below. Stops as soon
 *  as the limit is passed, which for a rewrite is within the first few hundred lines. */
function beyondLimit(a: string[], b: string[], limit: number): boolean {
  let missing = 0;
  const inB = new Set(b);
  for (const line of a) if (!inB.has(line) && ++missing > limit) return true;
  const inA = new Set(a);
  for (const line of b) if (!inA.has(line) && ++missing > limit) return true;
  return false;
}

function editPlan(oldText: string, newText: string, language: string): Omit<Plan, 'ends'> {
  if (oldText === newText) return planned({ count: 0, numbers: 'none', added: 0, removed: 0, note: 'No change: the old and the new text are the same.' }, () => []);
  const lang = looksBinary(oldText) || looksBinary(newText) ? '' : language;
  const oldLines = oldText === '' ? [] : splitLines(oldText);
  const newLines = newText === '' ? [] : splitLines(newText);
  if (oldLines.length > DIFFED_LINES || newLines.length > DIFFED_LINES) {
    return replacement(oldLines, newLines, lang, `Too long to compare line by line (over ${DIFFED_LINES.toLocaleString('en')} lines): shown as replaced.`);
  }
  // Past the limit the search for the shortest edit is not worth starting.
  if (beyondLimit(oldLines, newLines, EDIT_LIMIT)) return replacement(oldLines, newLines, lang, TOO_MANY);
  const patch = structuredPatch('', '', oldText, newText, '', '', { context: CONTEXT_LINES, maxEditLength: EDIT_LIMIT });
  if (!patch) return replacement(oldLines, newLines, lang, TOO_MANY);
  return planned({ ...hunkCounts(patch.hunks, false), numbers: 'two', note: '' }, (limit) => {
    const rows: Row[] = [];
    hunkRows(patch.hunks, lang, rows, false, limit);
    return rows;
  });
}

const fileName = (name: string | undefined) => (name ?? '').replace(/^[ab]\//, '').replace(/\t.*$/, '');

/** Lines coloured by their first character, for patch texts that do not parse. */
function prefixPlan(text: string): Omit<Plan, 'ends'> {
  const lines = splitLines(text);
  const kindOf = (line: string): RowKind => (/^(\+\+\+ |--- |diff |index |\*\*\* )/.test(line) ? 'file'
    : line.startsWith('@@') ? 'hunk' : line.startsWith('+') ? 'add' : line.startsWith('-') ? 'del' : 'ctx');
  let added = 0;
  let removed = 0;
  for (const line of lines) {
    const kind = kindOf(line);
    if (kind === 'add') added++;
    if (kind === 'del') removed++;
  }
  return planned({ count: lines.length, numbers: 'none', added, removed, note: '' },
    (limit) => lines.slice(0, limit).map((line): Row => ({ kind: kindOf(line), oldNo: 0, newNo: 0, text: visible(line), language: '' })));
}

function patchPlan(text: string): Omit<Plan, 'ends'> {
  let files;
  try {
    files = parsePatch(text);
  } catch {
    return prefixPlan(text);
  }
  if (!files.some((f) => f.hunks.length)) return prefixPlan(text);
  const parts = files.map((f) => {
    const oldName = fileName(f.oldFileName);
    const newName = fileName(f.newFileName);
    const shown = newName === '/dev/null' ? oldName : newName;
    const label = !oldName && !newName ? '' : oldName === '/dev/null' ? `${newName} (new file)` : newName === '/dev/null' ? `${oldName} (deleted)`
      : oldName && oldName !== newName ? `${oldName} → ${newName}` : shown;
    return { label, language: languageFor(shown), hunks: f.hunks, ...hunkCounts(f.hunks, true) };
  });
  const header = {
    count: parts.reduce((n, p) => n + p.count + (p.label ? 1 : 0), 0),
    numbers: 'two', added: parts.reduce((n, p) => n + p.added, 0), removed: parts.reduce((n, p) => n + p.removed, 0), note: '',
  } as const;
  return planned(header, (limit) => {
    const rows: Row[] = [];
    for (const p of parts) {
      if (rows.length >= limit) break;
      if (p.label) rows.push({ kind: 'file', oldNo: 0, newNo: 0, text: visible(p.label), language: '' });
      hunkRows(p.hunks, p.language, rows, true, limit);
    }
    return rows;
  });
}

function planOf(view: ArgView): Omit<Plan, 'ends'> {
  switch (view.kind) {
    case 'edit': return editPlan(view.oldText, view.newText, languageFor(view.path));
    case 'patch': return patchPlan(view.text);
    case 'command': return textPlan(view.text, 'bash');
    default: return textPlan(view.text, languageFor(view.path));
  }
}

/** A view's header and its rows on demand. */
export function viewPlan(view: ArgView): Plan {
  const ends = view.kind === 'edit' ? lineEnds(view.newText) || lineEnds(view.oldText) : lineEnds(view.text);
  return { ...planOf(view), ends };
}

/** All the rows of a view. */
export function viewRows(view: ArgView): Rendered {
  const { rows, count, ...header } = viewPlan(view);
  return { ...header, rows: rows(count) };
}

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

function decode(s: string): string {
  return s.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (m, e: string) => {
    if (e[0] === '#') return String.fromCodePoint(e[1] === 'x' || e[1] === 'X' ? parseInt(e.slice(2), 16) : Number(e.slice(1)));
    return ENTITIES[e.toLowerCase()] ?? m;
  });
}

/** The highlighter's HTML as one list of text tokens per line, each with the class of the
 *  innermost span around it. */
export function tokenLines(html: string): Token[][] {
  const lines: Token[][] = [[]];
  const classes: string[] = [];
  for (const m of html.matchAll(/<span class="([^"]*)">|<\/span>|[^<]+|</g)) {
    if (m[1] !== undefined) classes.push(m[1]);
    else if (m[0] === '</span>') classes.pop();
    else {
      const cls = classes[classes.length - 1] ?? '';
      decode(m[0]).split('\n').forEach((part, i) => {
        if (i > 0) lines.push([]);
        if (part) lines[lines.length - 1].push({ cls, text: part });
      });
    }
  }
  return lines;
}

function highlightRun(texts: string[], language: string): Token[][] {
  if (!language) return texts.map((text) => [{ cls: '', text }]);
  const lines = tokenLines(highlightCode(texts.join('\n'), language));
  // A highlighter that ever changed the line count falls back to plain text.
  return lines.length === texts.length ? lines : texts.map((text) => [{ cls: '', text }]);
}

/** Highlighted tokens for each of `rows`: each run of code lines between headers is
 *  highlighted as its old side (context and removed lines) and its new side (context and
 *  added lines), so constructs spanning lines keep their colour. */
export function highlightRows(rows: readonly Row[]): Token[][] {
  const out: Token[][] = new Array(rows.length);
  let start = 0;
  while (start < rows.length) {
    const lang = rows[start].language;
    let end = start;
    while (end < rows.length && ['add', 'del', 'ctx'].includes(rows[end].kind) && rows[end].language === lang) end++;
    if (end === start) {
      out[start] = [{ cls: '', text: rows[start].text }];
      start++;
      continue;
    }
    const run = rows.slice(start, end);
    const oldIdx = run.flatMap((r, i) => (r.kind === 'add' ? [] : [i]));
    const newIdx = run.flatMap((r, i) => (r.kind === 'del' ? [] : [i]));
    const oldTokens = highlightRun(oldIdx.map((i) => run[i].text), lang);
    const newTokens = run.every((r) => r.kind === 'ctx') ? oldTokens : highlightRun(newIdx.map((i) => run[i].text), lang);
    oldIdx.forEach((i, k) => { if (run[i].kind === 'del') out[start + i] = oldTokens[k]; });
    newIdx.forEach((i, k) => { out[start + i] = newTokens[k]; });
    start = end;
  }
  return out;
}
