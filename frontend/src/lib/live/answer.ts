// The answer of an "attention.done" event as the message rows keep it: Markdown text
// built from the rich answer's blocks, plus the members the views and read-aloud use.
import type { Block } from '../types';
import { bool, isRec, list, str, type Rec } from './read';

export interface AnswerMembers {
  answer: string;
  short_summary: string;
  blocks?: Block[];
  voice: boolean;
  origin_id: string;
}

function tableLine(cells: unknown[]): string {
  return `| ${cells.map(str).join(' | ')} |`;
}

/** Markdown of one block; an absent or malformed block gives empty text. */
export function blockMarkdown(block: unknown): string {
  if (!isRec(block)) return '';
  switch (block.type) {
    case 'code':
      return '```' + str(block.language) + '\n' + list(block.lines).map(str).join('\n') + '\n```';
    case 'list':
      return list(block.items)
        .map((item) => '- ' + list(item).map((b) => str(isRec(b) ? b.content : undefined)).join(' '))
        .join('\n');
    case 'table': {
      const headers = list(block.headers);
      const lines = [tableLine(headers), tableLine(headers.map(() => '---'))];
      for (const row of list(block.rows)) lines.push(tableLine(list(row)));
      return lines.join('\n');
    }
    default:
      return str(block.content);
  }
}

/** The answer as Markdown: a string unchanged, a record from its blocks, anything else empty. */
export function answerText(answer: unknown): string {
  if (typeof answer === 'string') return answer;
  if (!isRec(answer)) return '';
  const blocks = list(answer.blocks);
  if (blocks.length === 0) return '';
  return blocks.map(blockMarkdown).join('\n\n').trim();
}

export function answerMembers(payload: Rec): AnswerMembers {
  const answer = payload.answer;
  const members: AnswerMembers = {
    answer: answerText(answer),
    short_summary: isRec(answer) ? str(answer.short_summary) : '',
    voice: bool(payload.voice),
    origin_id: str(payload.origin_id),
  };
  if (isRec(answer) && Array.isArray(answer.blocks)) members.blocks = answer.blocks as Block[];
  return members;
}
