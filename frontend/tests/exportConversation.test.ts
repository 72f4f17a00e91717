import { beforeAll, describe, expect, it } from 'vitest';
import { conversationMarkdown, exportConversation, localTime, stepsSummary } from '../src/lib/exportConversation';
import { PersistentMap } from '../src/lib/live/pmap';
import type { ArchivedActivity, MessageRow } from '../src/lib/live/state';
import { loadMarkdown, renderMarkdown } from '../src/lib/markdown';
import { installFakeVelk } from './support/fakeVelk';

beforeAll(() => loadMarkdown());

const step = (kind: 'tool' | 'llm', toolName?: string) =>
  ({ key: `${kind}${toolName}`, match: '', kind, status: 'done', toolName, durationMs: 1 }) as ArchivedActivity['activity'][number];

const answer = 'Here is the plan:\n\n1. read `main.go`\n2. fix it\n\n```go\nfmt.Println("hi")\n```';
const rows: MessageRow[] = [
  {
    turn_id: 't1', created_at: '2026-12-17T09:05:00Z', question: 'What is wrong?\nSecond line', answer,
    attachments: [{ id: 'a1', filename: 'trace.txt', mime_type: 'text/plain' }, { id: 'a2', filename: '', mime_type: 'image/png' }],
  },
  { turn_id: 't2', question: 'And now?' },  // asked, not answered yet
  { role: 'dev-worker' },                      // neither: left out
];
const turnActivity = PersistentMap.empty<ArchivedActivity>().set('t1', {
  activity: [step('tool', 'read_file'), step('tool', 'read_file'), step('tool', 'grep'), step('llm')],
  subagents: [{ runId: 'r', role: 'coder', steps: [] }],
});

describe('export', () => {
  it('writes the title, each turn with its time, quoted question, attachments, steps and answer', () => {
    const md = conversationMarkdown('Fix the\nbuild', { messages: rows, turnActivity });
    expect(md).toBe([
      '# Fix the build',
      `## Turn 1 · ${localTime('2026-12-17T09:05:00Z')}`,
      '> What is wrong?\n> Second line',
      'Attachments: trace.txt, a2',
      'Steps: 3 tool calls (read_file, grep), 1 model call, 1 sub-agent',
      answer,
      '## Turn 2',
      '> And now?',
    ].join('\n\n') + '\n');
  });

  it.each([
    ['nothing seen', undefined, ''],
    ['models only', { activity: [step('llm'), step('llm')], subagents: [] }, '2 model calls'],
    ['a tool without a name', { activity: [step('tool')], subagents: [] }, '1 tool call'],
  ])('sums up steps: %s', (_n, filed, want) => {
    expect(stepsSummary(filed as ArchivedActivity | undefined)).toBe(want);
  });

  it('renders back with the page\'s renderer to the texts the pane shows', () => {
    const html = renderMarkdown(conversationMarkdown('Fix the build', { messages: rows, turnActivity }))!;
    const doc = document.createElement('div');
    doc.innerHTML = html;
    expect(doc.querySelector('h1')?.textContent).toBe('Fix the build');
    expect([...doc.querySelectorAll('blockquote')].map((q) => q.textContent?.trim())).toEqual(['What is wrong?\nSecond line', 'And now?']);
    const shown = document.createElement('div');
    shown.innerHTML = renderMarkdown(answer)!;
    // The answer's own rendering appears whole inside the document's.
    expect(doc.innerHTML).toContain(shown.innerHTML.trim());
  });

  it('proposes "<name>.md" and hands over exactly the document', async () => {
    const velk = installFakeVelk({ ExportConversation: () => '/home/me/Fix.md' });
    try {
      expect(await exportConversation('  Fix  ', { messages: rows, turnActivity })).toBe('/home/me/Fix.md');
      expect(velk.callsOf('ExportConversation')).toEqual([['Fix.md', conversationMarkdown('Fix', { messages: rows, turnActivity })]]);
      expect(await exportConversation('', { messages: [], turnActivity })).toBe('/home/me/Fix.md');
      expect(velk.callsOf('ExportConversation')[1]).toEqual(['conversation.md', '# conversation\n']);
    } finally {
      velk.uninstall();
    }
  });
});
