import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import ActivityIndicator from '../src/components/ActivityIndicator.svelte';
import type { ActivityStep, SubagentGroup } from '../src/lib/liveStore';
import { fmtMs } from '../src/lib/steps';

afterEach(cleanup);

function tool(over: Partial<ActivityStep>): ActivityStep {
  return { key: over.key ?? `k${Math.random()}`, match: '', kind: 'tool', status: 'done', durationMs: 0, ...over };
}

function rowOf(container: HTMLElement, i = 0): HTMLElement {
  return container.querySelectorAll<HTMLElement>('.step')[i];
}

describe('fmtMs', () => {
  it.each([
    [0, ''], [undefined, ''], [-5, ''], [Number.NaN, ''], [999, '999ms'], [1000, '1.0s'], [1500, '1.5s'], [61_250, '61.3s'],
  ])('%s gives %j', (ms, text) => expect(fmtMs(ms)).toBe(text));
});

describe('step rows', () => {
  it('shows a running tool step pulsing with "…" and no duration', () => {
    const { container } = render(ActivityIndicator, { activity: [tool({ status: 'running', toolName: 'grep', inputSummary: 'needle in src/', durationMs: 1200 })] });
    const row = rowOf(container);
    expect(row.querySelector('.mark')!.textContent).toBe('●');
    expect(row.querySelector('.mark')!.classList.contains('pulse')).toBe(true);
    expect(row.textContent).toContain('…');
    expect(row.textContent).not.toContain('1.2s');
    expect(row.querySelector('.summary')!.getAttribute('title')).toBe('needle in src/');
  });

  it.each([
    ['done', '✓', 'done'],
    ['error', '✕', 'error'],
    ['denied', '⊘', 'denied'],
    ['mystery', '●', 'running'],
  ])('status %s shows %s in the %s colour', (status, mark, cls) => {
    const { container } = render(ActivityIndicator, { activity: [tool({ status: status as ActivityStep['status'] })] });
    expect(rowOf(container).querySelector('.mark')!.textContent).toBe(mark);
    expect(rowOf(container).classList.contains(cls)).toBe(true);
  });

  it.each([
    ['zero tokens show no counts', { tokensIn: 0, tokensOut: 0 }, null],
    ['counts of a finished model step', { tokensIn: 120, tokensOut: 0 }, '↑120 ↓0'],
  ])('%s', (_n, tokens, shown) => {
    const { container } = render(ActivityIndicator, { activity: [tool({ kind: 'llm', model: 'sonnet', durationMs: 850, ...tokens })] });
    const row = rowOf(container);
    expect(row.textContent).toContain('llm sonnet');
    expect(row.textContent).toContain('850ms');
    expect(row.querySelector('.tokens')?.textContent ?? null).toBe(shown);
  });

  it('shows an error text and survives steps with missing fields', () => {
    const broken = [{ key: 'a', status: 'error', error: 'exit 2' }, { key: 'b' }, null] as unknown as ActivityStep[];
    const { container } = render(ActivityIndicator, { activity: broken });
    expect(rowOf(container, 0).textContent).toContain('tool');
    expect(rowOf(container, 0).querySelector('.err')!.textContent).toBe('exit 2');
    expect(container.querySelectorAll('.step')).toHaveLength(2);
  });
});

describe('indicator', () => {
  it('takes no space without steps or groups', () => {
    const { container } = render(ActivityIndicator, { activity: [], subagents: [] });
    expect(container.innerHTML.replace(/<!--.*?-->/g, '')).toBe('');
  });

  it('folds a finished turn into «▸ 2 steps · 1.5s · 1 not completed» and opens it', async () => {
    const { container } = render(ActivityIndicator, {
      activity: [tool({ toolName: 'read', durationMs: 1500 }), tool({ toolName: 'rm', status: 'denied' })],
      collapsed: true,
    });
    const summary = container.querySelector('summary')!;
    expect(summary.textContent!.replace(/\s+/g, ' ').trim()).toBe('▸ 2 steps · 1.5s · 1 not completed');
    expect(container.querySelectorAll('.step')).toHaveLength(0);
    const details = container.querySelector('details')!;
    details.open = true;
    await fireEvent(details, new Event('toggle'));
    expect(container.querySelectorAll('.step')).toHaveLength(2);
  });

  it('counts sub-agent steps in the folded line and says "1 step" alone', () => {
    const one: SubagentGroup[] = [{ runId: 'r', role: 'coder', steps: [{ key: 's', match: '', status: 'done', toolName: 'x', durationMs: 0, error: '', denied: false }] }];
    const { container } = render(ActivityIndicator, { subagents: one, collapsed: true });
    expect(container.querySelector('summary')!.textContent!.replace(/\s+/g, ' ').trim()).toBe('▸ 1 step');
  });

  it('shows a sub-agent group with its role, a running mark and a note in italics', () => {
    const groups: SubagentGroup[] = [
      { runId: 'r1', role: 'researcher', steps: [
        { key: 'n', match: '', status: 'note', toolName: 'looking at the logs', durationMs: 400, error: '', denied: false },
        { key: 't', match: '', status: 'running', toolName: '', durationMs: 0, error: '', denied: false },
      ] },
      { runId: 'r2', role: '', steps: [] },
    ];
    const { container } = render(ActivityIndicator, { subagents: groups });
    const [first, second] = container.querySelectorAll<HTMLElement>('[data-testid="subagent"]');
    expect(first.querySelector('.role')!.textContent).toContain('researcher');
    expect(first.querySelector('.role .live')).not.toBeNull();
    const note = first.querySelector<HTMLElement>('[data-status="note"]')!;
    expect(note.querySelector('.mark')!.textContent).toBe('·');
    expect(note.querySelector('.name.note')!.textContent).toBe('looking at the logs');
    expect(note.textContent).not.toContain('400ms');
    expect(first.querySelector('[data-status="running"]')!.textContent).toContain('tool');
    expect(second.querySelector('.role')!.textContent!.trim()).toBe('sub-agent');
    expect(second.querySelector('.role .live')).toBeNull();
  });
});

describe('what a screen reader hears of the steps', () => {
  it('running steps are busy, so their changes are not read one by one; folded ones are quiet text', () => {
    const { container } = render(ActivityIndicator, { activity: [tool({ status: 'running', toolName: 'grep' })] });
    expect(container.querySelector('[data-testid=activity]')?.getAttribute('aria-busy')).toBe('true');
    cleanup();
    const folded = render(ActivityIndicator, { activity: [tool({ status: 'done', toolName: 'grep' })], collapsed: true });
    expect(folded.container.querySelector('[data-testid=activity]')?.hasAttribute('aria-busy')).toBe(false);
  });
});
