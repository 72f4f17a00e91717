// Text as find and filters compare it: letters without their accents (Unicode
// decomposition, combining marks dropped), in lower case, every run of white space one
// blank, so that "resume" finds "Résumé" and a phrase finds its words across a line break.

const MARK = /\p{M}/gu;
const SPACE = /\s/u;
// Only what differs from its folded form: a single blank is left alone, and only runs
// outside ASCII are decomposed (marks reorder only among themselves, all outside ASCII).
// Long lists of names fold several times faster so.
const BLANKS = /\s{2,}|[^\S ]/gu;
const NON_ASCII = /[^\x00-\x7f]+/g;

function foldChar(ch: string): string {
  return ch.toLowerCase().normalize('NFD').replace(MARK, '');
}

/** The folded form of `text`: the same, character for character, as folding each
 *  character on its own (`unfoldSpans` relies on it), done on the whole text at once. */
export function fold(text: string): string {
  return text.toLowerCase().replace(NON_ASCII, (run) => run.normalize('NFD').replace(MARK, '')).replace(BLANKS, ' ');
}

/** Where spans of `fold(text)` lie in `text`: each [start, end) of the folded form, in
 *  ascending order, becomes the [start, end) of the characters it came from. Characters
 *  that fold to nothing (combining marks, the rest of a run of blanks) go with the span
 *  they follow. */
export function unfoldSpans(text: string, spans: readonly (readonly [number, number])[]): [number, number][] {
  const out: [number, number][] = [];
  let k = 0;
  let start = -1;
  let end = -1;
  let folded = 0;
  let blank = false;
  let i = 0;
  for (const ch of text) {
    if (k >= spans.length) return out;
    let width: number;
    const code = ch.charCodeAt(0);
    // ASCII folds to one character each; only the rest needs Unicode's tables.
    if (code < 128 ? code === 32 || (code >= 9 && code <= 13) : SPACE.test(ch)) {
      width = blank ? 0 : 1;
      blank = true;
    } else {
      width = code < 128 ? 1 : foldChar(ch).length;
      blank = false;
    }
    if (start >= 0 && width > 0 && folded >= spans[k][1]) {
      out.push([start, end]);
      start = -1;
      k += 1;
      if (k >= spans.length) return out;
    }
    if (start < 0 && width > 0 && spans[k][0] < folded + width) start = i;
    if (start >= 0) end = i + ch.length;
    folded += width;
    i += ch.length;
  }
  if (start >= 0) out.push([start, end]);
  return out;
}
