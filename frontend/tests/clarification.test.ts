import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import ClarificationPrompt from '../src/components/ClarificationPrompt.svelte';
import type { Clarification } from '../src/lib/liveStore';
import { batchSummary, clip, previewArgs, hiddenArgKeys, stepsLine, stepsOf } from '../src/lib/toolApproval';
import type { ToolCall } from '../src/lib/types';
import { installFakeVelk, type FakeVelk } from './support/fakeVelk';

const call = (name: string, extra: Partial<ToolCall> = {}): ToolCall => ({ name, ...extra });

describe('batch summary', () => {
  it.each([
    ['two bash calls and an unlisted tool', [call('bash'), call('read_file'), call('bash')], '1 safe call + 2 bash commands'],
    ['every risk', [call('execute'), call('edit_file'), call('write_local_file'), call('x')], '1 safe call + 2 file writes + 1 bash command'],
    ['no calls', [], '1 pending call'],
    ['a call without a name', [{} as ToolCall], '1 safe call'],
  ])('%s', (_n, calls, want) => {
    expect(batchSummary(calls)).toBe(want);
  });
});

describe('steps', () => {
  it.each([
    ['one of three auto', [{ text: 'ls', tier: 'whitelist' }, { text: 'rm', tier: 'blacklist' }, { text: 'cc', tier: 'greylist' }], '— 3 commands, 2 to review'],
    ['a single step', [{ text: 'ls', tier: 'whitelist' }], '— 1 command, 0 to review'],
    ['steps without tiers are reviewed', [{ text: 'a' }, { text: 'b', tier: 'weird' }], '— 2 commands, 2 to review'],
  ])('%s', (_n, steps, want) => {
    expect(stepsLine(stepsOf(call('bash', { steps } as Partial<ToolCall>)))).toBe(want);
  });
});

describe('argument preview', () => {
  const long = 'x'.repeat(100_000);
  it.each([
    ['a title keeps the summary keys', { paths: 'a,b', body: 'text', title: 'T' }, [['paths', 'a,b'], ['title', 'T']], ['body']],
    ['without a title every argument', { cmd: long, n: 3 }, [['cmd', 'x'.repeat(200) + '…'], ['n', '3']], []],
    ['arrays, objects and null as text', { a: [1, 'b'], o: { k: { d: 1 } }, z: null }, [['a', '[1,"b"]'], ['o', '{"k":{"d":1}}'], ['z', '']], []],
    ['arguments that are not a map', ['x'], [], []],
    ['absent arguments', undefined, [], []],
  ])('%s', (_n, args, shown, hidden) => {
    expect(previewArgs(args)).toEqual(shown);
    expect(hiddenArgKeys(args)).toEqual(hidden);
  });

  it.each([
    ['exactly 200', 'a'.repeat(200), 'a'.repeat(200)],
    ['201', 'a'.repeat(201), 'a'.repeat(200) + '…'],
    ['astral characters are never split', '😀'.repeat(201), '😀'.repeat(200) + '…'],
    ['astral, 150 fit', '😀'.repeat(150), '😀'.repeat(150)],
  ])('clips %s', (_n, text, want) => {
    expect(clip(text)).toBe(want);
  });
});

describe('ClarificationPrompt', () => {
  let velk: FakeVelk;
  beforeEach(() => {
    velk = installFakeVelk();
  });
  afterEach(() => {
    cleanup();
    velk.uninstall();
  });

  const approval = (over: Partial<Clarification> = {}): Clarification => ({
    clarification_id: 'cl-1',
    question: 'May I?\nPlease.',
    allow_always: false,
    allow_convo: false,
    pending_tool_calls: [
      call('bash', { steps: [{ text: 'ls -la', tier: 'whitelist' }, { text: 'make', tier: 'greylist' }, { text: 'rm -rf /', tier: 'blacklist' }, { text: 'odd', tier: 'purple' }] }),
      call('write_file', { arguments: { title: 'Notes', body: 'secret body', paths: 'a.md' } }),
      call('lookup'),
    ],
    ...over,
  });

  function show(clarification: Clarification | null, onanswered = vi.fn()) {
    render(ClarificationPrompt, { clarification, conversationId: 'c1', onanswered });
    return onanswered;
  }

  const buttonNames = () => screen.queryAllByRole('button').map((b) => b.textContent);

  // A screen reader hears that the agent waits, in a few words: an alert with the title
  // of an approval (not its whole list of calls), or the question itself.
  it.each([
    ['an approval', () => approval(), 'Tool approval required1 safe call + 1 file write + 1 bash command'],
    ['a question', () => approval({ pending_tool_calls: [], question: 'Which branch?' }), 'Which branch?'],
  ])('announces %s', (_n, make, said) => {
    show(make());
    // the warning mark is hidden from screen readers
    const heard = (a: HTMLElement) => [...a.childNodes].filter((n) => !(n as Element).ariaHidden).map((n) => n.textContent).join('').replace(/\s+/g, '');
    expect(screen.getAllByRole('alert').map(heard)).toEqual([said.replace(/\s+/g, '')]);
  });

  it('shows nothing without a clarification', () => {
    show(null);
    expect(document.body.textContent?.trim()).toBe('');
  });

  it('lists a tool approval: title, summary, badges, step tags, preview and disclosures', async () => {
    show(approval());
    expect(screen.getByText('Tool approval required')).toBeTruthy();
    expect(screen.getByText('1 safe call + 1 file write + 1 bash command')).toBeTruthy();
    expect([...document.querySelectorAll('.badge')].map((b) => b.textContent)).toEqual(['high', 'med', 'safe']);
    expect(screen.getByText('1. bash')).toBeTruthy();
    expect(screen.getByText('— 4 commands, 3 to review')).toBeTruthy();
    const tags = [...document.querySelectorAll('.tag')].map((t) => [t.textContent, t.className.split(' ')[1]]);
    expect(tags).toEqual([['auto', 'whitelist'], ['ASK', 'greylist'], ['stop', 'blacklist'], ['ASK', 'greylist']]);
    expect(screen.getByText('Notes')).toBeTruthy();
    // The body is no preview line (a change view may show it once the renderer is in).
    expect([...document.querySelectorAll('.line .text')].map((t) => t.textContent)).not.toContain('secret body');
    const summaries = [...document.querySelectorAll('summary')].map((s) => s.textContent);
    expect(summaries).toEqual(['Show full arguments(body)', "Show the agent's request"]);
    await fireEvent.click(screen.getByText('Show full arguments(body)'));
    await waitFor(() => expect(document.querySelector('details[open] pre')?.textContent)
      .toBe(JSON.stringify({ title: 'Notes', body: 'secret body', paths: 'a.md' }, null, 2)));
  });

  it.each([
    ['neither', false, false, ['Yes', 'No']],
    ['for this conversation', false, true, ['Yes', 'No', 'For this conversation']],
    ['always', true, false, ['Yes', 'No', 'Always']],
    ['both', true, true, ['Yes', 'No', 'For this conversation', 'Always']],
  ])('offers the answers when allowed: %s', (_n, allow_always, allow_convo, want) => {
    show(approval({ allow_always, allow_convo }));
    expect(buttonNames()).toEqual(want);
  });

  it.each([
    ['Yes', 'yes'], ['No', 'no'], ['For this conversation', 'conversation'], ['Always', 'always'],
  ])('"%s" sends "%s" and reports it answered', async (label, value) => {
    const onanswered = show(approval({ allow_always: true, allow_convo: true }));
    await fireEvent.click(screen.getByRole('button', { name: label }));
    await waitFor(() => expect(onanswered).toHaveBeenCalledWith('cl-1', value));
    expect(velk.callsOf('SendClarificationAnswer')).toEqual([['c1', 'cl-1', value]]);
  });

  it('shows a refused answer and lets the user answer again', async () => {
    let release!: () => void;
    velk.answer({
      SendClarificationAnswer: () => new Promise<void>((_, reject) => {
        release = () => reject(new Error('clarification already answered'));
      }),
    });
    const onanswered = show(approval());
    await fireEvent.click(screen.getByRole('button', { name: 'Yes' }));
    expect(screen.getAllByRole('button').every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    await fireEvent.click(screen.getByRole('button', { name: 'No' }));
    expect(velk.callsOf('SendClarificationAnswer')).toHaveLength(1);
    release();
    await screen.findByText('clarification already answered');
    expect(screen.getAllByRole('alert').map((a) => a.textContent)).toContain('clarification already answered');
    expect(screen.getAllByRole('button').every((b) => !(b as HTMLButtonElement).disabled)).toBe(true);
    expect(onanswered).not.toHaveBeenCalled();
  });

  it('asks a free-text question without buttons', () => {
    show({ clarification_id: 'q', question: 'Which branch?\nmain or dev', pending_tool_calls: [] });
    expect(buttonNames()).toEqual([]);
    expect(screen.getByText('Type your answer in the message box below.')).toBeTruthy();
    expect(document.querySelector('.question')?.textContent).toBe('Which branch?\nmain or dev');
  });

  it('renders odd calls without failing', () => {
    const odd = [{ arguments: 5 }, { name: 'bash', steps: 'not a list' }, { name: 'x', arguments: { big: 'y'.repeat(100_000) } }] as unknown as ToolCall[];
    show({ clarification_id: 'o', question: '', pending_tool_calls: odd });
    expect(screen.getByText('1.')).toBeTruthy();
    expect(screen.getByText('y'.repeat(200) + '…')).toBeTruthy();
    expect(screen.queryByText("Show the agent's request")).toBeNull();
  });
});
