// The text that is read aloud for an agent's answer: its short summary when it has one,
// otherwise a spoken script of its blocks, capped unless the user asked for the details.
import { isRec, list, str } from '../live/read';

export const SPOKEN_CAP = 800;
export const CUT_SUFFIX = '… I can show the rest on screen.';
export const NO_SPOKEN_ANSWER = "I don't have a spoken answer for that.";

const ORDINALS = ['First', 'Second', 'Third', 'Fourth', 'Fifth', 'Sixth', 'Seventh', 'Eighth', 'Ninth', 'Tenth'];

/** The answer record that is spoken: a message row's answer members. */
export interface SpeakableAnswer {
  blocks?: unknown;
  short_summary?: string;
  answer?: string;
}

function ordinal(index: number): string {
  return ORDINALS[index] ?? String(index + 1);
}

function trimmed(v: unknown): string {
  return str(v).trim();
}

function listText(block: Record<string, unknown>): string {
  const items = list(block.items)
    .map((item) => list(item).map((b) => trimmed(isRec(b) ? b.content : '')).filter(Boolean).join(' '))
    .filter(Boolean);
  if (block.ordered === true) return items.map((t, i) => `${ordinal(i)}: ${t}`).join(' ');
  return items.join('. ');
}

function codeText(block: Record<string, unknown>, full: boolean): string {
  const lines = list(block.lines).map(str);
  if (full) return lines.join(' ').trim() || 'A code snippet.';
  const lang = trimmed(block.language);
  const l = lang ? `${lang} ` : '';
  if (lines.length === 0) return `A ${l}code snippet.`;
  if (lines.length === 1) return `A 1-line ${l}snippet.`;
  return `A ${lines.length}-line ${l}snippet.`;
}

function tableText(block: Record<string, unknown>): string {
  const headers = list(block.headers).map(trimmed);
  const rows = list(block.rows);
  if (headers.length === 0 && rows.length === 0) return 'A table.';
  const spoken = rows
    .map((row) =>
      list(row)
        .map((cell, col) => {
          const text = trimmed(cell);
          return text ? `${headers[col] || `Column ${col + 1}`}: ${text}` : '';
        })
        .filter(Boolean)
        .join('. '),
    )
    .filter(Boolean);
  return spoken.length ? spoken.join('. ') : 'A table.';
}

function noteText(block: Record<string, unknown>): string {
  const text = trimmed(block.content);
  if (!text) return '';
  if (block.note_kind === 'warning') return `Warning: ${text}`;
  if (block.note_kind === 'error') return `Error: ${text}`;
  return text;
}

export function blockSpeech(block: unknown, full: boolean): string {
  if (!isRec(block)) return '';
  switch (block.type) {
    case 'note':
      return noteText(block);
    case 'list':
      return listText(block);
    case 'code':
      return codeText(block, full);
    case 'table':
      return tableText(block);
    default:
      return trimmed(block.content);
  }
}

function cap(script: string, full: boolean): string {
  const chars = Array.from(script);
  if (full || chars.length <= SPOKEN_CAP) return script;
  return chars.slice(0, SPOKEN_CAP).join('').trimEnd() + CUT_SUFFIX;
}

export function toSpokenScript(answer: SpeakableAnswer, full = false): string {
  const blocks = list(answer.blocks);
  if (blocks.length === 0) {
    const text = trimmed(answer.answer);
    return text ? cap(text, full) : NO_SPOKEN_ANSWER;
  }
  const script = blocks.map((b) => blockSpeech(b, full)).filter(Boolean).join(' ');
  return script ? cap(script, full) : NO_SPOKEN_ANSWER;
}

export function speakableFromAnswer(answer: SpeakableAnswer | null | undefined, options: { full?: boolean } = {}): string {
  if (!answer) return NO_SPOKEN_ANSWER;
  const full = options.full === true;
  const summary = trimmed(answer.short_summary);
  if (!full && summary) return summary;
  return toSpokenScript(answer, full);
}
