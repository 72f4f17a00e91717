// Text facts the change views show: the language a file name implies, lines, line ends,
// binary-looking text and control characters made visible. Loaded with lib/changeRender.ts.

// Names of files without an extension that still say what they hold.
const NAMED_FILES: Record<string, string> = {
  makefile: 'makefile', gnumakefile: 'makefile', dockerfile: 'dockerfile', 'cmakelists.txt': 'cmake',
  '.bashrc': 'bash', '.zshrc': 'bash', '.profile': 'bash', gemfile: 'ruby', rakefile: 'ruby',
};
// Extensions the highlighter does not know by that name.
const EXTENSIONS: Record<string, string> = {
  svelte: 'xml', vue: 'xml', htm: 'xml', html: 'xml', svg: 'xml', toml: 'ini', cfg: 'ini', conf: 'ini',
  hh: 'cpp', hxx: 'cpp', cxx: 'cpp', ipp: 'cpp', mjs: 'javascript', cjs: 'javascript', jsonc: 'json',
};

/** The highlighting language for a path: by its extension, or by a well-known file name;
 *  empty when neither says (the highlighter then shows plain text). */
export function languageFor(path: string): string {
  const first = path.split(',')[0].trim();
  const base = (first.split(/[\\/]/).pop() ?? '').toLowerCase();
  if (NAMED_FILES[base]) return NAMED_FILES[base];
  const dot = base.lastIndexOf('.');
  if (dot <= 0 || dot === base.length - 1) return '';
  const ext = base.slice(dot + 1);
  return EXTENSIONS[ext] ?? ext;
}

/** The text's lines without their line ends; a final line end opens no empty line. */
export function splitLines(text: string): string[] {
  // Splitting at a character is several times faster than at a pattern, and most text has LF only.
  const lines = text.includes('\r') ? text.split(/\r\n|\r|\n/) : text.split('\n');
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  return lines;
}

/** "CRLF", "CR" or "mixed" line ends worth a word in the view; plain LF gives empty text. */
export function lineEnds(text: string): string {
  const sample = text.slice(0, 200_000);
  if (!sample.includes('\r')) return '';
  const kinds = [sample.includes('\r\n') && 'CRLF', /\r(?!\n)/.test(sample) && 'CR', /(?<!\r)\n/.test(sample) && 'LF'].filter(Boolean);
  if (kinds.length > 1) return 'mixed line ends';
  return kinds[0] === 'LF' || !kinds.length ? '' : `${kinds[0]} line ends`;
}

// Control characters other than tab and the line ends.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g;

/** True for text that is likely a binary file: a NUL, or many control characters. */
export function looksBinary(text: string): boolean {
  const sample = text.slice(0, 8_000);
  if (sample.includes('\u0000')) return true;
  return (sample.match(CONTROL)?.length ?? 0) > sample.length / 20;
}

/** Control characters as their visible pictures (␀, ␛, ␡), so they can be read and copied. */
export function visibleControls(text: string): string {
  return text.replace(CONTROL, (c) => String.fromCharCode(c === '\u007f' ? 0x2421 : 0x2400 + c.charCodeAt(0)));
}

/** True when the text holds any character `visibleControls` would change. */
export const hasControls = (text: string): boolean => text.search(CONTROL) >= 0;
