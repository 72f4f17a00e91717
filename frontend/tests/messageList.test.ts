import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { tick } from 'svelte';
import MessageList from '../src/components/MessageList.svelte';
import AttachmentViewer from '../src/components/AttachmentViewer.svelte';
import { isImageRef } from '../src/lib/actions/download';
import { loadMarkdown } from '../src/lib/markdown';
import type { ActivityStep, ArchivedActivity, MessageRow } from '../src/lib/liveStore';
import type { AttRef } from '../src/lib/types';
import { installFakeVelk, type FakeVelk } from './support/fakeVelk';

let velk: FakeVelk;
// As in the window, where the renderer has loaded before the first answer shows.
beforeAll(() => loadMarkdown());
beforeEach(() => {
  velk = installFakeVelk();
});
afterEach(() => {
  cleanup();
  velk.uninstall();
});

const step = (toolName: string, over: Partial<ActivityStep> = {}): ActivityStep =>
  ({ key: toolName, match: '', kind: 'tool', status: 'done', toolName, durationMs: 0, ...over });

/** What the list shows, top to bottom, one word per item. */
function outline(container: HTMLElement): string[] {
  const items = container.querySelectorAll('[data-testid="message-list"] > *');
  return [...items].map((el) => {
    const id = el.getAttribute('data-testid') ?? (el.classList.contains('mine') ? 'mine' : el.tagName.toLowerCase());
    return id === 'activity' && el.tagName === 'DETAILS' ? 'steps' : id;
  });
}

describe('rows', () => {
  it('puts a finished turn\'s folded steps between its question and its answer', () => {
    const turnActivity = new Map<string, ArchivedActivity>([['t1', { activity: [step('read', { durationMs: 1500 })], subagents: [] }]]);
    const messages: MessageRow[] = [
      { turn_id: 't0', question: 'deploy done', role: 'dev-worker' },
      { turn_id: 't1', question: 'What broke?', answer: 'The **build**.', attachments: [{ id: 'a', mime_type: 'text/plain', filename: 'log.txt' }] },
    ];
    const { container } = render(MessageList, { messages, turnActivity });
    expect(outline(container)).toEqual(['unsolicited', 'mine', 'steps', 'answer']);
    expect(screen.getByTestId('unsolicited').textContent).toBe('deploy done');
    expect(screen.getByTestId('answer').querySelector('strong')!.textContent).toBe('build');
    expect(screen.getByTitle('Download log.txt')).toBeTruthy();
  });

  it.each([
    ['nothing pending', { messages: [] }, ['empty']],
    ['loading', { messages: [], loading: true }, []],
    ['an answer pending with live steps', { messages: [{ id: 'p', question: 'q' }], pendingAnswer: true, activity: [step('grep', { status: 'running' })] }, ['mine', 'activity', 'thinking']],
    ['a clarification pending', { messages: [{ id: 'p', question: 'q' }], pendingAnswer: true, clarifying: true, activity: [step('grep')] }, ['mine']],
  ] as [string, object, string[]][])('with %s', (_n, props, want) => {
    const { container } = render(MessageList, props as never);
    const got = outline(container).map((o) => (o === 'p' ? 'empty' : o));
    expect(got).toEqual(want);
    if (want.includes('empty')) expect(container.textContent).toContain('Start the conversation — type below.');
  });
});

describe('following the bottom', () => {
  /** Gives the list a layout jsdom lacks: 1000 px of content in a 300 px window. */
  function layout(el: HTMLElement, height = { value: 1000 }) {
    Object.defineProperty(el, 'scrollHeight', { get: () => height.value, configurable: true });
    Object.defineProperty(el, 'clientHeight', { get: () => 300, configurable: true });
    return height;
  }

  it.each([
    ['200 px up stays put', 500, 500],
    ['40 px up is still followed', 660, 1100],
  ])('a new answer with the list %s', async (_n, scrollTop, after) => {
    const messages: MessageRow[] = [{ turn_id: 't1', question: 'q', answer: 'a' }];
    const { rerender } = render(MessageList, { messages });
    const list = screen.getByTestId('message-list');
    const height = layout(list);
    list.scrollTop = scrollTop;
    await fireEvent.scroll(list);
    height.value = 1100;
    await rerender({ messages: [...messages, { turn_id: 't2', question: 'q2', answer: 'a2' }] });
    await tick();
    expect(list.scrollTop).toBe(after);
  });

  it('scrollToBottom brings a list scrolled up back down and follows again', async () => {
    const { component, rerender } = render(MessageList, { messages: [{ turn_id: 't1', question: 'q', answer: 'a' }] });
    const list = screen.getByTestId('message-list');
    const height = layout(list);
    list.scrollTop = 500;
    await fireEvent.scroll(list);
    (component as unknown as { scrollToBottom(): void }).scrollToBottom();
    await waitFor(() => expect(list.scrollTop).toBe(1000));
    height.value = 1400;
    await rerender({ messages: [{ turn_id: 't1', question: 'q', answer: 'a' }], pendingAnswer: true });
    await tick();
    expect(list.scrollTop).toBe(1400);
  });
});

describe('long histories', () => {
  const rows = (n: number, from = 0): MessageRow[] => Array.from({ length: n }, (_, i) => ({ turn_id: `t${from + i}`, question: `q${from + i}` }));
  const shownQuestions = () => screen.queryAllByTestId('question').map((q) => q.textContent);

  it('shows the last 60 rows and earlier pages on request, keeping the view in place', async () => {
    render(MessageList, { messages: rows(150) });
    expect(shownQuestions()).toHaveLength(60);
    expect(shownQuestions()[59]).toBe('q149');
    await fireEvent.click(screen.getByText('Show earlier messages (90)'));
    expect(shownQuestions()[0]).toBe('q30');
    await fireEvent.click(screen.getByText('Show earlier messages (30)'));
    expect(shownQuestions()).toHaveLength(150);
    expect(screen.queryByText(/Show earlier messages/)).toBeNull();
  });

  it('goes to a row far back as a page of rows, rendering later ones as the reader scrolls down', async () => {
    const { component } = render(MessageList, { messages: rows(300) });
    const reveal = (row: number) => (component as unknown as { reveal(row: number): Promise<void> }).reveal(row);
    const ends = () => [shownQuestions()[0], shownQuestions().at(-1)];
    await reveal(10);
    expect(ends()).toEqual(['q10', 'q69']);
    expect(screen.getByText('Show earlier messages (10)')).toBeTruthy();
    const list = screen.getByTestId('message-list');
    Object.defineProperty(list, 'scrollHeight', { get: () => 5000, configurable: true });
    Object.defineProperty(list, 'clientHeight', { get: () => 300, configurable: true });
    list.scrollTop = 4700;
    await fireEvent.scroll(list);
    expect(ends()).toEqual(['q10', 'q129']);
    // A page or less before or after the rows shown: they extend to it.
    await reveal(0);
    expect(ends()).toEqual(['q0', 'q129']);
    await reveal(150);
    expect(ends()).toEqual(['q0', 'q209']);
    // Further on: a page from there, which here reaches the end.
    await reveal(280);
    expect(ends()).toEqual(['q280', 'q299']);
    (component as unknown as { scrollToBottom(): void }).scrollToBottom();
    await tick();
    expect(ends()).toEqual(['q240', 'q299']);
  });

  it('slides with new rows while following, and holds still for a reader scrolled up', async () => {
    const { rerender } = render(MessageList, { messages: rows(60) });
    await rerender({ messages: rows(61) });
    expect(shownQuestions()[0]).toBe('q1');
    const list = screen.getByTestId('message-list');
    Object.defineProperty(list, 'scrollHeight', { get: () => 5000, configurable: true });
    Object.defineProperty(list, 'clientHeight', { get: () => 300, configurable: true });
    list.scrollTop = 1000;
    await fireEvent.scroll(list);
    await rerender({ messages: rows(63) });
    expect(shownQuestions()[0]).toBe('q1');
    expect(shownQuestions().at(-1)).toBe('q62');
  });
});

describe('attachments', () => {
  it.each([
    [{ id: '1', mime_type: '', filename: 'PHOTO.JPG' }, true],
    [{ id: '2', mime_type: 'IMAGE/PNG', filename: 'x' }, true],
    [{ id: '3', mime_type: 'application/pdf', filename: 'a.svg.pdf' }, false],
    [{ id: '4', mime_type: '', filename: 'notes.txt' }, false],
    [{ id: '5' } as AttRef, false],
  ])('%j is an image: %s', (ref, image) => {
    expect(isImageRef(ref)).toBe(image);
  });

  it('loads an upper-case .JPG with an empty type once as an image tile, and shows "err" on failure', async () => {
    velk.answer({
      DownloadAttachmentWithProgress: (id) => {
        if (id === 'bad') throw new Error('404 not found');
        return { data: 'AAAA', mime_type: '', filename: 'PHOTO.JPG' };
      },
    });
    const refs: AttRef[] = [
      { id: 'img', mime_type: '', filename: 'PHOTO.JPG' },
      { id: 'bad', mime_type: 'image/png', filename: 'gone.png' },
      { id: '', mime_type: 'image/png', filename: 'no-id.png' },
    ];
    const { container, rerender } = render(AttachmentViewer, { refs });
    expect(container.querySelectorAll('.tile')).toHaveLength(2);
    await waitFor(() => expect(container.querySelector('img')?.getAttribute('src')).toBe('data:application/octet-stream;base64,AAAA'));
    await waitFor(() => expect(screen.getByText('err')).toBeTruthy());
    await rerender({ refs: [...refs] });
    expect(velk.callsOf('DownloadAttachmentWithProgress').map((c) => c[0])).toEqual(['img', 'bad']);
  });

  it('shows a file\'s download progress until it has arrived', async () => {
    let finish: (v: { data: string; mime_type: string; filename: string }) => void = () => {};
    let key = '';
    velk.answer({
      DownloadAttachmentWithProgress: (_id, transferID) => {
        key = transferID;
        return new Promise((r) => (finish = r));
      },
    });
    render(AttachmentViewer, { refs: [{ id: 'big', mime_type: 'application/pdf', filename: 'big.pdf' }] });
    await fireEvent.click(screen.getByTitle('Download big.pdf'));
    await waitFor(() => expect(key).not.toBe(''));
    velk.emit('velk:transfer', { id: key, done: 3_000_000, total: 4_000_000 });
    await waitFor(() => expect((screen.getByLabelText('Downloading big.pdf') as HTMLProgressElement).value).toBe(75));
    expect(screen.getByTitle('Download big.pdf').textContent).toContain('75% of 4.0 MB');
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
    finish({ data: 'aGk=', mime_type: 'application/pdf', filename: 'big.pdf' });
    await waitFor(() => expect(screen.queryByLabelText('Downloading big.pdf')).toBeNull());
    click.mockRestore();
  });

  it('saves a file through a temporary link under its name, and does nothing for a failed one', async () => {
    velk.answer({
      DownloadAttachmentWithProgress: (id) => {
        if (id === 'bad') throw new Error('boom');
        return { data: 'aGk=', mime_type: 'text/plain', filename: 'x' };
      },
    });
    const clicked: [string, string][] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push([this.download, this.href]);
    });
    render(AttachmentViewer, { refs: [{ id: 'f1', mime_type: 'text/plain', filename: 'notes.txt' }, { id: 'bad', mime_type: '', filename: 'bad.bin' }] });
    await fireEvent.click(screen.getByTitle('Download notes.txt'));
    await fireEvent.click(screen.getByTitle('Download bad.bin'));
    await waitFor(() => expect(velk.callsOf('DownloadAttachmentWithProgress')).toHaveLength(2));
    await new Promise((r) => setTimeout(r, 0));
    expect(clicked).toEqual([['notes.txt', 'data:text/plain;base64,aGk=']]);
    expect(document.querySelectorAll('a[download]')).toHaveLength(0);
    click.mockRestore();
  });
});
