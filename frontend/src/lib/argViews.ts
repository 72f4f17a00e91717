// What a tool call will change, read from the shape of its arguments rather than from the
// tool's name (tools are renamed and added on the platform's side): new file content, an
// edit as an old and a new text, a patch, a shell command. The views only ever show
// argument text as text.
import type { ToolCall } from './types';
import { PREVIEW_CLIP } from './toolApproval';

export type ArgView =
  | { kind: 'content'; key: string; path: string; text: string }
  | { kind: 'command'; key: string; path: ''; text: string }
  | { kind: 'edit'; key: string; path: string; oldText: string; newText: string }
  | { kind: 'patch'; key: string; path: ''; text: string };

/** Lines shown before "Show all N lines". */
export const FOLDED_LINES = 30;
/** Lines highlighted and numbered at most; the rest stays one click away as plain text. */
export const HIGHLIGHTED_LINES = 2_000;

// Argument names compared without case, "_" or "-": filePath, file_path and file-path alike.
const norm = (key: string) => key.toLowerCase().replace(/[^a-z0-9]/g, '');

const PATH_KEYS = new Set(['path', 'paths', 'file', 'filepath', 'filename', 'targetfile', 'targetpath', 'relativepath', 'absolutepath', 'notebookpath']);
const CONTENT_KEYS = new Set(['content', 'contents', 'filetext', 'filecontent', 'newcontent', 'body', 'text', 'data', 'code', 'source', 'newsource']);
const COMMAND_KEYS = new Set(['command', 'cmd', 'script', 'shellcommand', 'commandline']);
const PATCH_KEYS = new Set(['patch', 'diff', 'unifieddiff', 'patchtext']);
/** Old and new halves of an edit, in the order they are looked for. */
const EDIT_PAIRS: [string, string][] = [
  ['oldstring', 'newstring'], ['oldstr', 'newstr'], ['oldtext', 'newtext'], ['oldcontent', 'newcontent'],
  ['oldcode', 'newcode'], ['old', 'new'], ['search', 'replace'], ['find', 'replace'], ['before', 'after'],
  ['original', 'updated'], ['original', 'modified'],
];
/** Names the approval preview summarises a call by; never content. */
const LABEL_KEYS = new Set(['title']);

type Args = Record<string, unknown>;

const isMap = (v: unknown): v is Args => !!v && typeof v === 'object' && !Array.isArray(v);
/** More than one line: a line end before the text's last one. */
function multiline(s: string): boolean {
  const first = s.search(/[\r\n]/);
  return first >= 0 && first < s.length - (s.endsWith('\r\n') ? 2 : 1);
}

/** A hunk header of a unified diff at the start of a line. */
const HUNK = /^@@ -\d+(?:,\d+)? \+\d+(?:,\d+)? @@/m;

/** True when the text reads as a unified diff: file headers or a hunk header. */
export function looksLikeDiff(text: string): boolean {
  return HUNK.test(text.slice(0, 20_000)) || /^--- .*\r?\n\+\+\+ /m.test(text.slice(0, 20_000));
}

/** The file a call names, as written ("a.ts, b.ts" for several). */
function pathOf(args: Args): string {
  for (const [k, v] of Object.entries(args)) {
    if (!PATH_KEYS.has(norm(k))) continue;
    if (typeof v === 'string' && v.trim()) return v.trim();
    if (Array.isArray(v)) {
      const paths = v.filter((p): p is string => typeof p === 'string' && p.trim() !== '');
      if (paths.length) return paths.join(', ');
    }
  }
  return '';
}

function findPair(args: Args): [string, string] | null {
  const byNorm = new Map(Object.keys(args).map((k) => [norm(k), k]));
  for (const [o, n] of EDIT_PAIRS) {
    const ok = byNorm.get(o);
    const nk = byNorm.get(n);
    if (ok !== undefined && nk !== undefined && typeof args[ok] === 'string' && typeof args[nk] === 'string') return [ok, nk];
  }
  return null;
}

/** The views of one set of arguments; `used` collects the names a view shows. */
function viewsOf(args: Args, hasSteps: boolean, label: string, inherited: string, used: Set<string>): ArgView[] {
  const views: ArgView[] = [];
  const path = pathOf(args) || inherited;

  const pair = findPair(args);
  if (pair) {
    views.push({ kind: 'edit', key: label || `${pair[0]} → ${pair[1]}`, path, oldText: args[pair[0]] as string, newText: args[pair[1]] as string });
    used.add(pair[0]).add(pair[1]);
  }
  for (const [k, v] of Object.entries(args)) {
    // A list of edits: each item an old and a new text, perhaps with a file of its own.
    if (!Array.isArray(v) || used.has(k)) continue;
    const items = v.filter((e) => isMap(e) && findPair(e));
    items.forEach((item, i) => views.push(...viewsOf(item as Args, false, `${k} ${i + 1} of ${items.length}`, path, new Set())));
    if (items.length) used.add(k);
  }
  for (const [k, v] of Object.entries(args)) {
    if (typeof v !== 'string' || used.has(k) || v === '') continue;
    const n = norm(k);
    if (PATCH_KEYS.has(n) || (multiline(v) && looksLikeDiff(v))) {
      views.push({ kind: 'patch', key: k, path: '', text: v });
    } else if (COMMAND_KEYS.has(n)) {
      // A one-line command without steps reads well enough in the preview line.
      if (!hasSteps && !multiline(v) && v.length <= PREVIEW_CLIP) continue;
      views.push({ kind: 'command', key: k, path: '', text: v });
    } else if (!PATH_KEYS.has(n) && !LABEL_KEYS.has(n) && (multiline(v) || (path && (CONTENT_KEYS.has(n) || v.length > PREVIEW_CLIP)))) {
      views.push({ kind: 'content', key: k, path, text: v });
    } else {
      continue;
    }
    used.add(k);
  }
  return views;
}

/** The change views of a call, and the argument names they show in full. */
export function argViews(call: ToolCall | null | undefined): { views: ArgView[]; shown: Set<string> } {
  const shown = new Set<string>();
  const args: unknown = call?.arguments;
  if (!isMap(args)) return { views: [], shown };
  const hasSteps = Array.isArray(call?.steps) && call.steps.length > 0;
  return { views: viewsOf(args, hasSteps, '', '', shown), shown };
}
