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

export interface Token { cls: string; text: string }

const stripCR = (s: string) => (s.endsWith('\r') ? s.slice(0, -1) : s);

/** The text with control characters made visible; the same text when it has none. */
const visible = (text: string) => (hasControls(text) ? visibleControls(text) : text);

function textRows(text: string, language: string): ViewRows {
  const binary = looksBinary(text);
  const lang = binary ? '' : language;
  const rows = splitLines(visible(text)).map((line, i): Row => ({ kind: 'ctx', oldNo: 0, newNo: i + 1, text: line, language: lang }));
  return { rows, numbers: rows.length > 1 ? 'one' : 'none', added: 0, removed: 0, note: binary ? 'Looks like binary data: control characters are shown as symbols.' : '' };
}

/** Appends the rows of `hunks`. `endNotes`: whether "No newline at end of file" says
 *  something (it does of a file, not of an edited fragment). */
function hunkRows(hunks: StructuredPatchHunk[], language: string, rows: Row[], endNotes: boolean): { added: number; removed: number } {
  let added = 0;
  let removed = 0;
  for (const h of hunks) {
    rows.push({ kind: 'hunk', oldNo: 0, newNo: 0, text: `@@ -${h.oldStart},${h.oldLines} +${h.newStart},${h.newLines} @@`, language: '' });
    let o = h.oldStart;
    let n = h.newStart;
    for (const raw of h.lines) {
      const text = visible(stripCR(raw.slice(1)));
      switch (raw[0]) {
        case '+': rows.push({ kind: 'add', oldNo: 0, newNo: n++, text, language }); added++; break;
        case '-': rows.push({ kind: 'del', oldNo: o++, newNo: 0, text, language }); removed++; break;
        case '\\': if (endNotes) rows.push({ kind: 'meta', oldNo: 0, newNo: 0, text: raw.slice(2), language: '' }); break;
        default: rows.push({ kind: 'ctx', oldNo: o++, newNo: n++, text, language });
      }
    }
  }
  return { added, removed };
}

/** Every old line removed, every new line added: for texts too long or too different to
 *  compare line by line. */
function replacement(oldLines: string[], newLines: string[], language: string, note: string): ViewRows {
  const rows: Row[] = [{ kind: 'hunk', oldNo: 0, newNo: 0, text: `@@ -1,${oldLines.length} +1,${newLines.length} @@`, language: '' }];
  oldLines.forEach((l, i) => rows.push({ kind: 'del', oldNo: i + 1, newNo: 0, text: visible(l), language }));
  newLines.forEach((l, i) => rows.push({ kind: 'add', oldNo: 0, newNo: i + 1, text: visible(l), language }));
  return { rows, numbers: 'two', added: newLines.length, removed: oldLines.length, note };
}

const TOO_MANY = 'Too many changes to compare line by line: shown as replaced.';

/** The number of lines of either side that the other side does not have at all. */
function unmatched(a: string[], b: string[]): number {
  const inA = new Set(a);
  const inB = new Set(b);
  return a.reduce((n, l) => n + (inB.has(l) ? 0 : 1), 0) + b.reduce((n, l) => n + (inA.has(l) ? 0 : 1), 0);
}

function editRows(oldText: string, newText: string, language: string): ViewRows {
  if (oldText === newText) return { rows: [], numbers: 'none', added: 0, removed: 0, note: 'No change: the old and the new text are the same.' };
  const lang = looksBinary(oldText) || looksBinary(newText) ? '' : language;
  const oldLines = oldText === '' ? [] : splitLines(oldText);
  const newLines = newText === '' ? [] : splitLines(newText);
  if (oldLines.length > DIFFED_LINES || newLines.length > DIFFED_LINES) {
    return replacement(oldLines, newLines, lang, `Too long to compare line by line (over ${DIFFED_LINES.toLocaleString('en')} lines): shown as replaced.`);
  }
  // Every line found on one side only is added or removed, so their count bounds the edit
  // from below: past the limit the search is not worth starting.
  if (unmatched(oldLines, newLines) > EDIT_LIMIT) return replacement(oldLines, newLines, lang, TOO_MANY);
  const patch = structuredPatch('', '', oldText, newText, '', '', { context: CONTEXT_LINES, maxEditLength: EDIT_LIMIT });
  if (!patch) return replacement(oldLines, newLines, lang, TOO_MANY);
  const rows: Row[] = [];
  const { added, removed } = hunkRows(patch.hunks, lang, rows, false);
  return { rows, numbers: 'two', added, removed, note: '' };
}

const fileName = (name: string | undefined) => (name ?? '').replace(/^[ab]\//, '').replace(/\t.*$/, '');

/** Lines coloured by their first character, for patch texts that do not parse. */
function prefixRows(text: string): ViewRows {
  let added = 0;
  let removed = 0;
  const rows = splitLines(text).map((line): Row => {
    const kind: RowKind = /^(\+\+\+ |--- |diff |index |\*\*\* )/.test(line) ? 'file'
      : line.startsWith('@@') ? 'hunk' : line.startsWith('+') ? 'add' : line.startsWith('-') ? 'del' : 'ctx';
    if (kind === 'add') added++;
    if (kind === 'del') removed++;
    return { kind, oldNo: 0, newNo: 0, text: visible(line), language: '' };
  });
  return { rows, numbers: 'none', added, removed, note: '' };
}

function patchRows(text: string): ViewRows {
  let files;
  try {
    files = parsePatch(text);
  } catch {
    return prefixRows(text);
  }
  if (!files.some((f) => f.hunks.length)) return prefixRows(text);
  const rows: Row[] = [];
  let added = 0;
  let removed = 0;
  for (const f of files) {
    const oldName = fileName(f.oldFileName);
    const newName = fileName(f.newFileName);
    const shown = newName === '/dev/null' ? oldName : newName;
    if (oldName || newName) {
      const label = oldName === '/dev/null' ? `${newName} (new file)` : newName === '/dev/null' ? `${oldName} (deleted)`
        : oldName && oldName !== newName ? `${oldName} → ${newName}` : shown;
      rows.push({ kind: 'file', oldNo: 0, newNo: 0, text: visible(label), language: '' });
    }
    const counts = hunkRows(f.hunks, languageFor(shown), rows, true);
    added += counts.added;
    removed += counts.removed;
  }
  return { rows, numbers: 'two', added, removed, note: '' };
}

function rowsOf(view: ArgView): ViewRows {
  switch (view.kind) {
    case 'edit': return editRows(view.oldText, view.newText, languageFor(view.path));
    case 'patch': return patchRows(view.text);
    case 'command': return textRows(view.text, 'bash');
    default: return textRows(view.text, languageFor(view.path));
  }
}

/** The rows of a view. */
export function viewRows(view: ArgView): Rendered {
  const ends = view.kind === 'edit' ? lineEnds(view.newText) || lineEnds(view.oldText) : lineEnds(view.text);
  return { ...rowsOf(view), ends };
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
