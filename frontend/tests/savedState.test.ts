import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import MessageInput from '../src/components/MessageInput.svelte';
import PreferencesTab from '../src/components/settings/PreferencesTab.svelte';
import { SLOTS, assignConversation, focusedSlot, panes, setFocusedSlot } from '../src/lib/paneStore';
import * as S from '../src/lib/savedState';
import { notificationsEnabled } from '../src/lib/notifications';
import type { AttRef } from '../src/lib/types';
import { installFakeVelk, type FakeVelk } from './support/fakeVelk';
import { resetStores } from './support/stores';

let velk: FakeVelk;

beforeEach(() => {
  localStorage.clear();
  resetStores();
  velk = installFakeVelk();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  velk.uninstall();
});

const shown = () => SLOTS.map((s) => get(panes)[s]?.id ?? null);
const saves = () => velk.callsOf('SavePageState').map((args) => args[0] as S.SavedState);

describe('reading a stored document', () => {
  test.each([
    ['nothing saved', null, {}],
    ['a legacy "off" in local storage, nothing saved', null, { notifications: false }, 'off'],
    ['saved preferences win over local storage', { version: 1, preferences: { notifications: true } }, {}, 'off'],
    ['wrong types fall back one by one', { version: 1, preferences: { readAloud: 'yes', restorePanes: false } }, { restorePanes: false }],
    ['a document from a later version keeps what it shares', { version: 7, preferences: { readAloud: true }, extra: 1 }, { readAloud: true }],
    ['a talk pause inside its range', { version: 1, preferences: { talkPauseMs: 1250 } }, { talkPauseMs: 1250 }],
    ['a talk pause out of range is brought into it', { version: 1, preferences: { talkPauseMs: 50 } }, { talkPauseMs: 400 }],
    ['a talk pause that is no number falls back', { version: 1, preferences: { talkPauseMs: '900' } }, {}],
  ])('preferences: %s', (_name, doc, want, legacy?: string) => {
    if (legacy) localStorage.setItem(S.LEGACY_NOTIFICATIONS_KEY, legacy);
    expect(S.migrate(doc).preferences).toEqual({ ...S.DEFAULT_PREFERENCES, ...want });
  });

  test('panes, focus and drafts: damaged entries dropped, the rest kept', () => {
    const got = S.migrate({
      version: 1,
      panes: { 1: 'a', 2: 'a', 3: 7, 4: 'd', 5: 'e' },
      focused: 9,
      drafts: { a: { text: 'x'.repeat(S.DRAFT_LIMIT + 5), attachments: ['f.png', 3] }, b: { text: '' }, c: 'nope', d: { attachments: ['g.pdf'] } },
    });
    expect(got.panes).toEqual({ 1: 'a', 4: 'd' });
    expect(got.focused).toBeNull();
    expect(got.drafts.a.text).toHaveLength(S.DRAFT_LIMIT);
    expect(got.drafts.a.attachments).toEqual(['f.png']);
    expect(got.drafts.d).toEqual({ text: '', attachments: ['g.pdf'] });
    expect(Object.keys(got.drafts)).toEqual(['a', 'd']);
  });
});

describe('restoring the panes', () => {
  const saved = (over: Partial<S.SavedState> = {}) => ({
    ...S.migrate(null),
    panes: { 1: 'a', 2: 'gone', 3: 'b' },
    focused: 3 as const,
    ...over,
  });

  test.each([
    ['missing conversations leave their panes empty; the focus comes back', saved(), ['a', 'b'], ['a', null, 'b', null], 3],
    ['the focused pane\'s conversation is gone: the first shown pane has the focus', saved({ focused: 2 }), ['a', 'b'], ['a', null, 'b', null], 1],
    ['nothing listed: nothing placed', saved(), [], [null, null, null, null], null],
  ])('%s', (_name, state, listed, want, focus) => {
    S.restorePanes(state, new Set(listed));
    expect(shown()).toEqual(want);
    expect(get(focusedSlot)).toBe(focus);
  });

  test('what the user placed meanwhile stays where it is', () => {
    assignConversation('b', 1);
    S.restorePanes(saved(), new Set(['a', 'b']));
    expect(shown()).toEqual([null, null, null, null].map((_, i) => (i === 0 ? 'b' : null)));
    expect(get(focusedSlot)).toBe(1);
  });

  test('restore switched off: preferences and drafts come back, the panes do not', async () => {
    velk.answer({
      LoadPageState: () => ({ version: 1, preferences: { restorePanes: false, readAloud: true }, panes: { 1: 'a' }, drafts: { a: { text: 'hi' } } }),
    });
    const prefs = await S.restoreSavedState(new Set(['a']));
    expect(prefs.readAloud).toBe(true);
    expect(shown()).toEqual([null, null, null, null]);
    expect(S.draftOf('a').text).toBe('hi');
  });

  test('a failed load starts blank and still saves later changes', async () => {
    vi.useFakeTimers();
    velk.answer({ LoadPageState: () => Promise.reject('saved state: not available') });
    await S.restoreSavedState(new Set(['a']));
    assignConversation('a', 2);
    vi.advanceTimersByTime(S.SAVE_DELAY_MS);
    expect(saves().at(-1)).toMatchObject({ version: 1, panes: { 2: 'a' }, focused: 2 });
  });
});

describe('saving', () => {
  test('nothing is saved before the saved state was read, so it is never overwritten blank', async () => {
    vi.useFakeTimers();
    assignConversation('a', 1);
    S.setPreference('readAloud', true);
    vi.advanceTimersByTime(S.SAVE_DELAY_MS * 2);
    expect(saves()).toEqual([]);
  });

  test('changes are saved together after a pause, and at once when the window closes', async () => {
    vi.useFakeTimers();
    velk.answer({ LoadPageState: () => null });
    await S.restoreSavedState(new Set(['a', 'b']));
    assignConversation('a', 1);
    assignConversation('b', 2);
    setFocusedSlot(2);
    S.setDraft('b', 'half a thought', []);
    vi.advanceTimersByTime(S.SAVE_DELAY_MS - 1);
    expect(saves()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(saves()).toHaveLength(1);
    expect(saves()[0]).toEqual({
      version: 1, preferences: S.DEFAULT_PREFERENCES, panes: { 1: 'a', 2: 'b' }, focused: 2,
      drafts: { b: { text: 'half a thought', attachments: [] } },
    });

    S.setDraft('a', 'typed just before closing', []);
    velk.emit('velk:closing', null);
    expect(saves()).toHaveLength(2);
    expect(saves()[1].drafts.a.text).toBe('typed just before closing');
  });
});

describe('queued follow-ups', () => {
  test('are kept with the drafts, in order, and come back once', async () => {
    vi.useFakeTimers();
    const Q = await import('../src/lib/queue/store');
    velk.answer({
      LoadPageState: () => ({
        version: 1, panes: {}, drafts: {
          a: { text: 'draft', attachments: [], queued: [{ question: 'one' }, { question: 'two', voice: true }] },
          b: { queued: 'junk' },
        },
      }),
    });
    await S.restoreSavedState(null);
    expect(Q.queueOf('a').items.map((m) => [m.question, m.voice])).toEqual([['one', false], ['two', true]]);
    expect(Q.queueOf('b').items).toEqual([]);
    Q.enqueue('c', 'queued this run');
    vi.advanceTimersByTime(S.SAVE_DELAY_MS);
    expect(saves().at(-1)?.drafts).toEqual({
      a: { text: 'draft', attachments: [], queued: [{ question: 'one', attachments: [], voice: false }, { question: 'two', attachments: [], voice: true }] },
      c: { text: '', attachments: [], queued: [{ question: 'queued this run', attachments: [], voice: false }] },
    });
  });
});

describe('drafts in the message input', () => {
  const file: AttRef = { id: 'att-1', mime_type: 'image/png', filename: 'shot.png' };
  const box = () => screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
  const hints = () => document.querySelector('.hints')?.textContent?.replace(/\s+/g, ' ').trim();

  async function type(text: string) {
    await fireEvent.input(box(), { target: { value: text } });
  }

  test('each conversation keeps its own text while the focus moves, and sending clears it', async () => {
    const onsend = vi.fn();
    const view = render(MessageInput, { conversationId: 'a', onsend });
    await type('for a');
    await view.rerender({ conversationId: 'b', onsend });
    expect(box().value).toBe('');
    await type('for b');
    await view.rerender({ conversationId: 'a', onsend });
    expect(box().value).toBe('for a');
    await fireEvent.keyDown(box(), { key: 'Enter' });
    expect(onsend).toHaveBeenCalledWith({ question: 'for a', attachments: [], voice: false });
    expect(S.draftOf('a').text).toBe('');
    expect(S.draftOf('b').text).toBe('for b');
  });

  test('a restored draft fills an input that was already there; staged files of the last run are named once', async () => {
    render(MessageInput, { conversationId: 'a' });
    velk.answer({
      LoadPageState: () => ({ version: 1, drafts: { a: { text: 'unsent', attachments: ['shot.png', 'notes.pdf'] } } }),
    });
    await S.restoreSavedState(null);
    await vi.waitFor(() => expect(box().value).toBe('unsent'));
    expect(hints()).toContain('Not kept from the last run: shot.png, notes.pdf (attach again)');
    expect(S.takeUnkeptAttachments('a')).toEqual([]);
  });

  test('staged files are saved by name only', async () => {
    vi.useFakeTimers();
    velk.answer({ LoadPageState: () => null });
    await S.restoreSavedState(null);
    S.setDraft('a', '', [file]);
    vi.advanceTimersByTime(S.SAVE_DELAY_MS);
    expect(saves()[0].drafts).toEqual({ a: { text: '', attachments: ['shot.png'] } });
    expect(JSON.stringify(saves())).not.toContain('att-1');
  });
});

describe('the Preferences tab', () => {
  test.each([
    ['Desktop notifications', 'notifications', true],
    ['Read answers aloud by default', 'readAloud', false],
    ['Restore panes at start', 'restorePanes', true],
    ['Allow answering approvals from notifications', 'answerFromNotifications', true],
    ['Keep local copies', 'keepLocalCopies', true],
  ] as const)('"%s" shows and flips %s', async (label, key, initial) => {
    vi.useFakeTimers();
    velk.answer({ LoadPageState: () => null });
    await S.restoreSavedState(null);
    render(PreferencesTab);
    const box = screen.getByRole('checkbox', { name: new RegExp(label) }) as HTMLInputElement;
    expect(box.checked).toBe(initial);
    await fireEvent.click(box);
    expect(get(S.preferences)[key]).toBe(!initial);
    vi.advanceTimersByTime(S.SAVE_DELAY_MS);
    expect(saves().at(-1)?.preferences[key]).toBe(!initial);
  });

  test('the talk pause slider shows and sets the pause', async () => {
    vi.useFakeTimers();
    velk.answer({ LoadPageState: () => null });
    await S.restoreSavedState(null);
    render(PreferencesTab);
    const slider = screen.getByRole('slider', { name: /Talk mode pause/ }) as HTMLInputElement;
    expect(slider.value).toBe('800');
    await fireEvent.input(slider, { target: { value: '1500' } });
    expect(get(S.preferences).talkPauseMs).toBe(1500);
    vi.advanceTimersByTime(S.SAVE_DELAY_MS);
    expect(saves().at(-1)?.preferences.talkPauseMs).toBe(1500);
  });

  test('notifications off reaches the notifications and the old local-storage switch', async () => {
    await S.restoreSavedState(null);
    render(PreferencesTab);
    await fireEvent.click(screen.getByRole('checkbox', { name: /Desktop notifications/ }));
    expect(notificationsEnabled()).toBe(false);
    expect(localStorage.getItem(S.LEGACY_NOTIFICATIONS_KEY)).toBe('off');
  });
});
