import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import MessageInput, { STT_UNAVAILABLE, STT_UNCONFIGURED } from '../src/components/MessageInput.svelte';
import { setSTT, setTTS, type STT, type STTHandlers } from '../src/lib/speech';
import type { AttRef } from '../src/lib/types';
import { installFakeVelk, type FakeVelk } from './support/fakeVelk';
import { resetSavedState } from '../src/lib/savedState';

let velk: FakeVelk;

/** A dictation facility the test drives: it records starts and stops and hands out the handlers. */
function fakeSTT(available = true) {
  const stt = {
    available,
    handlers: null as STTHandlers | null,
    start: vi.fn((h: STTHandlers) => { stt.handlers = h; }),
    stop: vi.fn(),
  };
  setSTT(stt as STT);
  return stt;
}

const tts = { speak: vi.fn(async () => {}), cancel: vi.fn() };

function mount(props: Record<string, unknown> = {}) {
  const events = {
    onsend: vi.fn(), onstop: vi.fn(), onttstoggle: vi.fn(), ondetails: vi.fn(), oncommandhelp: vi.fn(),
  };
  const view = render(MessageInput, { disabled: false, canStop: false, ttsEnabled: false, conversationId: 'c1', ...events, ...props });
  const box = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
  return { ...events, view, box };
}

/** Puts `text` in the box with the caret at "|" (at the end without one), as typing would. */
async function type(box: HTMLTextAreaElement, marked: string) {
  const caret = marked.includes('|') ? marked.indexOf('|') : marked.length;
  box.value = marked.replace('|', '');
  box.setSelectionRange(caret, caret);
  await fireEvent.input(box);
}

const key = (box: HTMLElement, k: string, extra: KeyboardEventInit = {}) => fireEvent.keyDown(box, { key: k, ...extra });
const hints = () => document.querySelector('.hints')?.textContent?.replace(/\s+/g, ' ').trim();
const entries = () => [...document.querySelectorAll('[role="option"]')].map((e) => e.textContent?.replace(/\s+/g, ' ').trim());

beforeEach(() => {
  resetSavedState(); // each test's conversation starts without a draft
  velk = installFakeVelk();
  setTTS(tts);
  tts.cancel.mockClear();
});
afterEach(() => {
  cleanup();
  velk.uninstall();
});

describe('sending', () => {
  it.each([
    ['plain text', 'Hello agent', { send: 'Hello agent' }],
    ['no-break spaces become blanks', '\u00a0hi\u00a0there\u00a0', { send: 'hi there' }],
    ['a bind repo command', 'Velk command, bind repo: My-Repo!', { send: '/bind_repo my repo' }],
    ['a command with extra words', 'velk command compact now', { send: '/compact' }],
    ['remember', 'Velk command remember: tea, no sugar.', { send: '/remember tea no sugar' }],
    ['a details phrase', 'Read it all!', { event: 'ondetails' }],
    ['the command word alone', 'velk command', { event: 'oncommandhelp' }],
    ['an unknown command', 'velk command deploy', { event: 'oncommandhelp' }],
    ['"start over"', 'velk command start over', { event: 'oncommandhelp' }],
    ['"discard"', 'velk command discard', { event: 'oncommandhelp' }],
  ] as const)('%s', async (_n, text, want) => {
    const m = mount();
    await type(m.box, text);
    await key(m.box, 'Enter');
    expect(m.box.value).toBe('');
    if ('send' in want) {
      expect(m.onsend).toHaveBeenCalledWith({ question: want.send, attachments: [], voice: false });
    } else {
      expect(m.onsend).not.toHaveBeenCalled();
      expect(m[want.event]).toHaveBeenCalledOnce();
    }
  });

  it.each([
    ['only no-break spaces', '\u00a0\u00a0', {}],
    ['a disabled input', 'hello', { disabled: true }],
  ])('keeps the text and sends nothing: %s', async (_n, text, props) => {
    const m = mount(props);
    await type(m.box, text);
    await key(m.box, 'Enter');
    expect(m.box.value).toBe(text);
    expect(m.onsend).not.toHaveBeenCalled();
  });

  it('leaves Shift+Enter to the box', async () => {
    const m = mount();
    await type(m.box, 'a');
    expect(await key(m.box, 'Enter', { shiftKey: true })).toBe(true);
    expect(m.onsend).not.toHaveBeenCalled();
  });

  it('shows Send unless disabled, enabled only for a text, and Stop while a turn can stop', async () => {
    const m = mount({ canStop: true });
    const send = screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    await type(m.box, 'hi');
    expect(send.disabled).toBe(false);
    await fireEvent.click(send);
    expect(m.onsend).toHaveBeenCalledWith({ question: 'hi', attachments: [], voice: false });
    await fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    expect(m.onstop).toHaveBeenCalledOnce();
    await m.view.rerender({ disabled: true, canStop: false });
    expect(screen.queryByRole('button', { name: 'Send' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Stop' })).toBeNull();
  });

  it('marks read-aloud in the hint line and in the turn', async () => {
    const m = mount({ ttsEnabled: true });
    expect(hints()).toBe('Enter to send · Shift+Enter for a newline · TTS on (voice turns)');
    await type(m.box, 'hi');
    await key(m.box, 'Enter');
    expect(m.onsend).toHaveBeenCalledWith({ question: 'hi', attachments: [], voice: true });
  });

  it('switches read-aloud off, cancelling speech in progress', async () => {
    const m = mount({ ttsEnabled: true });
    await fireEvent.click(screen.getByRole('button', { name: 'Disable text-to-speech' }));
    expect(tts.cancel).toHaveBeenCalledOnce();
    expect(m.onttstoggle).toHaveBeenCalledWith(false);
    expect(screen.getByRole('button', { name: 'Enable text-to-speech' })).toBeTruthy();
  });
});

describe('attachments', () => {
  const ref = (id: string, filename: string): AttRef => ({ id, filename, mime_type: 'text/plain' });
  const textSniff = (p: string) => ({ kind: 'text' as const, mime_type: 'text/plain', filename: p.slice(p.lastIndexOf('/') + 1) });
  const chips = () => [...document.querySelectorAll('[aria-label="Staged files"] li')].map((e) => e.textContent?.replace(/\s+/g, ' ').trim());

  /** Uploads that finish only when the test says so, by transfer id. */
  function heldUploads() {
    const held = new Map<string, { path: string; resolve: (r: AttRef) => void; reject: (e: Error) => void }>();
    velk.answer({
      SniffAttachment: textSniff,
      UploadAttachmentWithProgress: (path, id) => new Promise<AttRef>((resolve, reject) => held.set(id, { path, resolve, reject })),
    });
    return held;
  }

  it('stages uploads, sends them with the next turn, keeps them for details, and clears them', async () => {
    let n = 0;
    velk.answer({
      PickAttachmentPath: () => `/tmp/f${++n}.txt`,
      SniffAttachment: textSniff,
      UploadAttachmentWithProgress: (p) => ref(`a${n}`, p.slice(5)),
    });
    const m = mount();
    const attach = screen.getByRole('button', { name: 'Attach a file' });
    await fireEvent.click(attach);
    await waitFor(() => expect(hints()).toContain('· Attached f1.txt'));
    await fireEvent.click(attach);
    await waitFor(() => expect(hints()).toContain('· Attached f2.txt'));
    expect(velk.callsOf('UploadAttachmentWithProgress').map((c) => c[0])).toEqual(['/tmp/f1.txt', '/tmp/f2.txt']);

    await type(m.box, 'details');
    await key(m.box, 'Enter');
    expect(m.ondetails).toHaveBeenCalledOnce();
    await type(m.box, 'look');
    await key(m.box, 'Enter');
    expect(m.onsend).toHaveBeenCalledWith({ question: 'look', attachments: [ref('a1', 'f1.txt'), ref('a2', 'f2.txt')], voice: false });
    expect(screen.queryByText('clear attachments')).toBeNull();

    await fireEvent.click(attach);
    await fireEvent.click(await screen.findByText('clear attachments'));
    await type(m.box, 'again');
    await key(m.box, 'Enter');
    expect(m.onsend).toHaveBeenLastCalledWith({ question: 'again', attachments: [], voice: false });
  });

  it.each([
    ['a kind the agent cannot read', { SniffAttachment: () => ({ kind: 'other' as const, mime_type: 'application/zip', filename: 'b.zip' }) },
      "Can't attach b.zip: the agent can't read application/zip files"],
    ['a failed upload', { UploadAttachmentWithProgress: () => { throw new Error('upload: 413 too large'); } }, 'upload: 413 too large'],
    ['a missing file', { SniffAttachment: () => { throw new Error('open /x: no such file'); } }, 'open /x: no such file'],
  ])('refuses %s with its text', async (_n, handlers, text) => {
    velk.answer({
      PickAttachmentPath: () => '/x',
      SniffAttachment: () => ({ kind: 'image', mime_type: 'image/png', filename: 'x' }),
      UploadAttachmentWithProgress: () => ref('a', 'x'),
      ...handlers,
    });
    mount();
    await fireEvent.click(screen.getByRole('button', { name: 'Attach a file' }));
    await waitFor(() => expect(hints()).toContain(`· ${text}`));
    expect(document.querySelector('.hints .err')?.textContent).toBe(`· ${text}`);
    expect(chips()).toEqual([]);
    if (text.startsWith("Can't")) expect(velk.callsOf('UploadAttachmentWithProgress')).toEqual([]);
  });

  it('shows each upload\'s progress and size, holds the turn until they finish, and "x" cancels one', async () => {
    const held = heldUploads();
    const m = mount();
    velk.emit('velk:files', { source: 'drop', x: 1, y: 1, paths: ['/d/a.txt', '/d/b.txt'], refused: [] });
    await waitFor(() => expect(held.size).toBe(2));
    const [a, b] = [...held.keys()];
    expect([held.get(a)!.path, held.get(b)!.path]).toEqual(['/d/a.txt', '/d/b.txt']);

    velk.emit('velk:transfer', { id: a, done: 1_250_000, total: 5_000_000 });
    velk.emit('velk:transfer', { id: 'someone-else', done: 9, total: 10 });
    await waitFor(() => expect(chips()).toEqual(['a.txt 25% of 5.0 MB ×', 'b.txt 0% ×']));
    expect((document.querySelector('progress[aria-label="Uploading a.txt"]') as HTMLProgressElement).value).toBe(25);

    await type(m.box, 'now');
    await key(m.box, 'Enter');
    expect(m.onsend).not.toHaveBeenCalled();
    expect(hints()).toContain('Wait for the uploads to finish, or remove them');

    await fireEvent.click(screen.getByRole('button', { name: 'Remove b.txt' }));
    expect(velk.callsOf('CancelTransfer')).toEqual([[b]]);
    held.get(b)!.resolve(ref('late', 'b.txt'));  // finished anyway: not used
    held.get(a)!.resolve(ref('ra', 'a.txt'));
    await waitFor(() => expect(chips()).toEqual(['a.txt 5.0 MB ×']));

    await type(m.box, 'now');
    await key(m.box, 'Enter');
    expect(m.onsend).toHaveBeenCalledWith({ question: 'now', attachments: [ref('ra', 'a.txt')], voice: false });
  });

  it('stages a drop in order, shows what was refused, and focuses the pane it landed on', async () => {
    const held = heldUploads();
    const pane = document.createElement('section');
    pane.setAttribute('data-slot', '2');
    document.body.appendChild(pane);
    const { setFocusedSlot, assignConversation, focusedSlot } = await import('../src/lib/paneStore');
    assignConversation('c1', 1);
    assignConversation('c2', 2);
    setFocusedSlot(1);
    // The test's document lays nothing out: the point finds the pane by its x alone.
    document.elementFromPoint = (x: number) => (x === 50 ? pane : document.body);
    try {
      mount();
      velk.emit('velk:files', {
        source: 'drop', x: 50, y: 60, paths: ['/d/1.txt', '/d/2.txt', '/d/3.txt'],
        refused: ['photos is a folder: only files can be attached'],
      });
      await waitFor(() => expect(held.size).toBe(3));
      expect([...held.values()].map((h) => h.path)).toEqual(['/d/1.txt', '/d/2.txt', '/d/3.txt']);
      expect(hints()).toContain('· photos is a folder: only files can be attached');
      let slot: unknown;
      focusedSlot.subscribe((s) => (slot = s))();
      expect(slot).toBe(2);
    } finally {
      delete (document as { elementFromPoint?: unknown }).elementFromPoint;
      pane.remove();
    }
  });

  it('keeps staged files with their conversation while the focus moves to another', async () => {
    const held = heldUploads();
    const m = mount();
    m.box.focus();
    velk.emit('velk:files', { source: 'paste', x: 0, y: 0, paths: ['/d/a.txt'], refused: [] });
    await waitFor(() => expect(held.size).toBe(1));
    await waitFor(() => expect(chips()).toEqual(['a.txt 0% ×']));
    await m.view.rerender({ conversationId: 'c2' });
    expect(chips()).toEqual([]);
    await m.view.rerender({ conversationId: 'c1' });
    expect(chips()).toEqual(['a.txt 0% ×']);
  });

  it('takes pasted files and pictures only while the message box has the focus', async () => {
    const held = heldUploads();
    const pastes: [string, string][] = [];
    velk.answer({ UploadPastedFile: (token, id) => (pastes.push([token, id]), ref('p1', 'pasted-image-2026-12-17-090500.png')) });
    const m = mount();
    const picture = { token: 'pasted-1', filename: 'pasted-image-2026-12-17-090500.png', size: 2048 };
    velk.emit('velk:files', { source: 'paste', x: 0, y: 0, paths: ['/d/elsewhere.txt'], refused: [], pasted: [picture] });
    m.box.focus();
    velk.emit('velk:files', { source: 'paste', x: 0, y: 0, paths: ['/d/pasted.txt'], refused: [], pasted: [picture] });
    await waitFor(() => expect(held.size).toBe(1));
    expect([...held.values()][0].path).toBe('/d/pasted.txt');
    await waitFor(() => expect(chips()).toContain('pasted-image-2026-12-17-090500.png 2 KB ×'));
    expect(pastes.map((p) => p[0])).toEqual(['pasted-1']);
  });

  it('does nothing when the dialog is cancelled', async () => {
    velk.answer({ PickAttachmentPath: () => '' });
    mount();
    await fireEvent.click(screen.getByRole('button', { name: 'Attach a file' }));
    await waitFor(() => expect(velk.callsOf('PickAttachmentPath')).toHaveLength(1));
    expect(velk.callsOf('SniffAttachment')).toEqual([]);
    expect(hints()).toBe('Enter to send · Shift+Enter for a newline');
  });
});

describe('file mentions', () => {
  const SRC = Array.from({ length: 40 }, (_, i) => `src/f${String(i).padStart(2, '0')}.ts\t${i} B`).join('\n');
  const ROOT = 'docs/\t\nsrc/\t\nREADME.md\t2 KB\n';
  const DOCS = 'docs/guide.md\t1 KB\ndocs/img/\t\n';

  beforeEach(() => {
    velk.answer({ ListConversationFiles: (_c, dir) => ({ '': ROOT, 'src/': SRC, 'docs/': DOCS } as Record<string, string>)[dir] ?? '' });
  });

  it('completes after "@src/", at most 30, fetching a directory once', async () => {
    const m = mount();
    await type(m.box, 'see @src/');
    await waitFor(() => expect(entries()).toHaveLength(30));
    expect(entries()[0]).toBe('f00.ts 0 B');
    await type(m.box, 'see @src/f1');
    await waitFor(() => expect(entries()).toHaveLength(10));
    expect(velk.callsOf('ListConversationFiles')).toEqual([['c1', 'src/']]);
  });

  it('moves the highlight with wrapping, inserts with Tab, hides with Escape', async () => {
    const m = mount();
    await type(m.box, 'open @');
    await waitFor(() => expect(entries()).toEqual(['docs/', 'src/', 'README.md 2 KB']));
    await key(m.box, 'ArrowUp');
    expect(document.querySelector('[aria-selected="true"]')?.textContent).toContain('README.md');
    await key(m.box, 'ArrowDown');
    await key(m.box, 'ArrowDown');
    await key(m.box, 'Tab');
    expect(m.box.value).toBe('open @src/');
    await waitFor(() => expect(entries()).toHaveLength(30));
    await key(m.box, 'Escape');
    expect(entries()).toEqual([]);
  });

  it('sends on Enter while the list is open', async () => {
    const m = mount();
    await type(m.box, 'look at @REA');
    await waitFor(() => expect(entries()).toEqual(['README.md 2 KB']));
    await key(m.box, 'Enter');
    expect(m.onsend).toHaveBeenCalledWith({ question: 'look at @REA', attachments: [], voice: false });
  });

  it('browses with "@@": a directory lists without changing the text, a file replaces the token', async () => {
    const m = mount();
    await type(m.box, 'read @@| please');
    const dialog = await screen.findByRole('dialog', { name: 'Browse files' });
    await waitFor(() => expect(entries()).toEqual(['docs/', 'src/', 'README.md 2 KB']));
    expect(dialog.textContent).toContain('Tab/Enter dir to descend · file to insert · Esc closes');
    await key(m.box, 'Enter');
    await waitFor(() => expect(entries()).toEqual(['guide.md 1 KB', 'img/']));
    expect(dialog.querySelector('header')?.textContent).toContain('@docs/');
    expect(m.box.value).toBe('read @@ please');
    await fireEvent.click(screen.getByText('guide.md'));
    expect(m.box.value).toBe('read @docs/guide.md please');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(m.onsend).not.toHaveBeenCalled();
  });

  it.each([
    ['Escape', (box: HTMLElement) => key(box, 'Escape')],
    ['the backdrop', () => fireEvent.click(screen.getByRole('button', { name: 'Close file picker' }))],
  ])('closes the picker with %s', async (_n, close) => {
    const m = mount();
    await type(m.box, '@@');
    await screen.findByRole('dialog');
    await close(m.box);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(m.box.value).toBe('@@');
  });

  it.each([
    ['a failed listing', { conversationId: 'c1' }, 'listing: permission denied'],
    ['no conversation', { conversationId: '' }, 'no conversation selected'],
  ])('shows %s in the list', async (_n, props, text) => {
    velk.answer({ ListConversationFiles: () => { throw new Error('listing: permission denied'); } });
    const m = mount(props);
    await type(m.box, '@a');
    expect((await screen.findByText(text)).closest('.completion')).toBeTruthy();
  });

  it('keeps the newest directory when an older listing answers late', async () => {
    let late!: (text: string) => void;
    velk.answer({
      ListConversationFiles: (_c, dir) => (dir === 'src/' ? new Promise<string>((r) => { late = r; }) : DOCS),
    });
    const m = mount();
    await type(m.box, '@src/');
    await type(m.box, '@docs/');
    await waitFor(() => expect(entries()).toEqual(['guide.md 1 KB', 'img/']));
    late(SRC);
    await new Promise((r) => setTimeout(r, 0));
    expect(entries()).toEqual(['guide.md 1 KB', 'img/']);
  });

  it('lists the newly focused conversation instead of completing from the previous one', async () => {
    const m = mount();
    await type(m.box, '@src/');
    await waitFor(() => expect(entries()).toHaveLength(30));
    velk.answer({ ListConversationFiles: () => 'src/other.ts\t1\n' });
    await m.view.rerender({ conversationId: 'c2' });
    expect(entries()).toEqual([]);
    await type(m.box, '@src/');
    await waitFor(() => expect(entries()).toEqual(['other.ts 1']));
    expect(velk.callsOf('ListConversationFiles')).toEqual([['c1', 'src/'], ['c2', 'src/']]);
  });

  it('says so when a picked directory is empty', async () => {
    const m = mount();
    await type(m.box, '@@nothing/');
    expect(await screen.findByText('empty directory')).toBeTruthy();
  });
});

describe('dictation', () => {
  it('switches read-aloud on, then sends the transcript as a voice turn', async () => {
    const stt = fakeSTT();
    const m = mount();
    await type(m.box, 'also');
    await fireEvent.click(screen.getByRole('button', { name: 'Dictate (push to talk)' }));
    expect(m.onttstoggle).toHaveBeenCalledWith(true);
    expect(stt.start).toHaveBeenCalledOnce();
    await fireEvent.click(screen.getByRole('button', { name: 'Stop dictation' }));
    expect(stt.stop).toHaveBeenCalledOnce();
    expect(hints()).toContain('· Transcribing…');
    stt.handlers!.onResult('check the logs');
    stt.handlers!.onEnd();
    await waitFor(() => expect(m.onsend).toHaveBeenCalledWith({ question: 'also check the logs', attachments: [], voice: true }));
    expect(screen.getByRole('button', { name: 'Dictate (push to talk)' })).toBeTruthy();
    expect(hints()).toBe('Enter to send · Shift+Enter for a newline · TTS on (voice turns)');
  });

  it('shows a dictation failure and stops listening', async () => {
    const stt = fakeSTT();
    mount({ ttsEnabled: true });
    await fireEvent.click(screen.getByRole('button', { name: 'Dictate (push to talk)' }));
    stt.handlers!.onError('no speech detected');
    await waitFor(() => expect(document.querySelector('.hints .err')?.textContent).toBe('· no speech detected'));
    expect(screen.getByRole('button', { name: 'Dictate (push to talk)' })).toBeTruthy();
  });

  it.each([
    ['the button', (c: MessageInput) => fireEvent.click(screen.getByRole('button', { name: 'Dictate (push to talk)' })), STT_UNCONFIGURED, false],
    ['push to talk', (c: MessageInput) => c.toggleMic(), STT_UNAVAILABLE, true],
  ])('reports an unavailable facility from %s', async (_n, press, text, switchesOn) => {
    const stt = fakeSTT(false);
    const m = mount();
    await press(m.view.component as MessageInput);
    await waitFor(() => expect(document.querySelector('.hints .err')?.textContent).toBe(`· ${text}`));
    expect(stt.start).not.toHaveBeenCalled();
    expect(m.onttstoggle.mock.calls.length > 0).toBe(switchesOn);
  });

  it('stops when the input is disabled and keeps the transcript in the box', async () => {
    const stt = fakeSTT();
    const m = mount({ ttsEnabled: true });
    (m.view.component as MessageInput).toggleMic();
    await waitFor(() => expect(stt.start).toHaveBeenCalledOnce());
    await m.view.rerender({ disabled: true });
    expect(stt.stop).toHaveBeenCalledOnce();
    stt.handlers!.onResult('.');
    stt.handlers!.onEnd();
    await waitFor(() => expect(m.box.value).toBe('.'));
    expect(m.onsend).not.toHaveBeenCalled();
  });
});
