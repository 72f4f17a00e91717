import { describe, expect, it, vi } from 'vitest';
import {
  CUT_SUFFIX, NO_SPOKEN_ANSWER, createBrainSTT, createBrainTTS, createWebSpeechSTT, createWebSpeechTTS, formatTTSError,
  speakableFromAnswer, type STTHandlers,
} from '../src/lib/speech';

const p = (content: string) => ({ type: 'paragraph', content });

describe('spoken text of an answer', () => {
  const long = 'word '.repeat(200); // 1000 characters
  const twelve = Array.from({ length: 12 }, (_, i) => [{ type: 'paragraph', content: `item ${i + 1}` }]);
  const code = (language?: string, n = 12) => ({ blocks: [{ type: 'code', language, lines: Array(n).fill('select 1;') }] });

  it.each([
    ['no answer', null, false, NO_SPOKEN_ANSWER],
    ['the summary', { short_summary: ' Short. ', answer: 'Long.' }, false, 'Short.'],
    ['the full script, ignoring the summary', { short_summary: 'Short.', blocks: [p('Long.')] }, true, 'Long.'],
    ['a capped long text', { answer: long }, false, long.slice(0, 800).trimEnd() + CUT_SUFFIX],
    ['a long text in full', { answer: long }, true, long.trim()],
    ['a blank answer', { answer: '  ', blocks: [] }, false, NO_SPOKEN_ANSWER],
    ['only empty blocks', { blocks: [p(' '), { type: 'note', note_kind: 'warning' }] }, false, NO_SPOKEN_ANSWER],
    ['a 12-line sql block', code('sql'), false, 'A 12-line sql snippet.'],
    ['a 12-line block', code(), false, 'A 12-line snippet.'],
    ['a 1-line block', code('go', 1), false, 'A 1-line go snippet.'],
    ['an empty block', code('go', 0), false, 'A go code snippet.'],
    ['code in full', { blocks: [{ type: 'code', lines: [' a', 'b '] }] }, true, 'a b'],
    ['empty code in full', { blocks: [{ type: 'code', lines: [] }] }, true, 'A code snippet.'],
    ['notes', { blocks: [{ type: 'note', note_kind: 'warning', content: 'w' }, { type: 'note', note_kind: 'error', content: 'e' }, { type: 'note', note_kind: 'info', content: 'i' }] }, false, 'Warning: w Error: e i'],
    ['an unordered list', { blocks: [{ type: 'list', items: [[p('a'), p(' b ')], [p(' ')], [p('c')]] }] }, false, 'a b. c'],
    ['a table without cells', { blocks: [{ type: 'table' }, { type: 'table', headers: ['x'], rows: [[' ']] }] }, false, 'A table. A table.'],
    ['a table row', { blocks: [{ type: 'table', headers: ['Name', 'Size', ''], rows: [['a', '', 'c', 'd'], ['e']] }] }, false, 'Name: a. Column 3: c. Column 4: d. Name: e'],
    ['mixed blocks', { blocks: [{ type: 'heading', content: 'H' }, { type: 'custom', content: ' x ' }, { type: 'quote', content: 'q' }] }, false, 'H x q'],
  ])('%s', (_n, answer, full, text) => {
    expect(speakableFromAnswer(answer, { full })).toBe(text);
  });

  it('names twelve ordered items by ordinal up to ten, then by number', () => {
    const text = speakableFromAnswer({ blocks: [{ type: 'list', ordered: true, items: twelve }] });
    expect(text).toBe(
      'First: item 1 Second: item 2 Third: item 3 Fourth: item 4 Fifth: item 5 Sixth: item 6 Seventh: item 7 ' +
        'Eighth: item 8 Ninth: item 9 Tenth: item 10 11: item 11 12: item 12',
    );
  });
});

describe('service-backed read-aloud', () => {
  it.each([
    ['Error: tts part 3/7 failed: 502\nmore', 'Speech stopped: tts part 3/7 failed: 502'],
    ['ERROR:   something broke ', 'Speech stopped: something broke'],
    ['x'.repeat(181), `Speech stopped: ${'x'.repeat(177)}…`],
    ['x'.repeat(180), `Speech stopped: ${'x'.repeat(180)}`],
    ['', 'Speech stopped: speech failed'],
  ])('formats %j', (message, text) => {
    expect(formatTTSError(new Error(message))).toBe(text);
    expect(formatTTSError(message)).toBe(text);
  });

  function ops(fail?: string) {
    const calls: string[] = [];
    const pending: ((e: string) => void)[] = [];
    return {
      calls, pending,
      SpeakText: vi.fn((text: string, voice: string) => {
        calls.push(`${text}|${voice}`);
        return fail === undefined ? Promise.resolve() : new Promise<void>((_r, reject) => pending.push(reject));
      }),
      CancelSpeech: vi.fn(() => Promise.reject(new Error('ignored'))),
    };
  }

  it('speaks trimmed text with the default voice and skips blank text', async () => {
    const o = ops();
    const tts = createBrainTTS(o);
    await tts.speak('  hi ');
    await tts.speak('   ');
    expect(o.calls).toEqual(['hi|']);
  });

  it.each([
    ['context canceled', undefined],
    ['playback Cancelled by user', undefined],
    ['Error: tts part 1/2 failed', 'Speech stopped: tts part 1/2 failed'],
  ])('a failure %j completes quietly unless it is real', async (message, expected) => {
    const o = ops('fail');
    const tts = createBrainTTS(o);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const speaking = tts.speak('x');
    o.pending[0](message);
    if (expected === undefined) await expect(speaking).resolves.toBeUndefined();
    else await expect(speaking).rejects.toThrow(expected);
  });

  it('drops the failure of a speech replaced by a newer one or cancelled', async () => {
    const o = ops('fail');
    const tts = createBrainTTS(o);
    const first = tts.speak('one');
    const second = tts.speak('two');
    tts.cancel();
    o.pending[0]('boom');
    o.pending[1]('boom');
    await expect(first).resolves.toBeUndefined();
    await expect(second).resolves.toBeUndefined();
    expect(o.CancelSpeech).toHaveBeenCalledOnce();
  });
});

type Deferred<T> = { promise: Promise<T>; resolve: (v: T) => void; reject: (e: unknown) => void };
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void, reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}
const flush = () => new Promise((r) => setTimeout(r, 0));

/** A scripted native side: every call is logged and answered by the test. */
function dictation() {
  const log: string[] = [];
  const starts: Deferred<void>[] = [];
  const stops: Deferred<{ text: string }>[] = [];
  return {
    log, starts, stops,
    StartDictation: () => (log.push('start'), starts[starts.push(deferred<void>()) - 1].promise),
    StopDictation: () => (log.push('stop'), stops[stops.push(deferred<{ text: string }>()) - 1].promise),
    CancelDictation: () => (log.push('cancel'), Promise.resolve()),
  };
}
function handlers() {
  const seen: string[] = [];
  const h: STTHandlers = {
    onResult: (t) => seen.push(`result:${t}`),
    onError: (m) => seen.push(`error:${m}`),
    onEnd: () => seen.push('end'),
  };
  return { h, seen };
}

describe('service-backed dictation', () => {
  async function recording(o = dictation()) {
    const stt = createBrainSTT({ available: true }, o);
    const { h, seen } = handlers();
    stt.start(h);
    await flush();
    o.starts[0].resolve();
    await flush();
    expect(stt.phase).toBe('recording');
    return { stt, o, seen };
  }

  it.each([
    [' hello ', ['result:hello', 'end']],
    ['.', ['error:no speech detected', 'end']],
    ['  ', ['error:no speech detected', 'end']],
  ])('a transcript %j reports %o', async (text, expected) => {
    const { stt, o, seen } = await recording();
    stt.stop();
    expect(stt.phase).toBe('stopping');
    stt.stop(); // a second release while stopping does nothing
    o.stops[0].resolve({ text });
    await flush();
    expect(seen).toEqual(expected);
    expect(stt.phase).toBe('idle');
    expect(o.log).toEqual(['start', 'stop']);
  });

  it('reports a failed transcription with its own text', async () => {
    const { stt, o, seen } = await recording();
    stt.stop();
    o.stops[0].reject(new Error('no audio captured — hold the mic a moment longer'));
    await flush();
    expect(seen).toEqual(['error:no audio captured — hold the mic a moment longer', 'end']);
  });

  it('only ends the old handlers when a stale transcript arrives after a new start', async () => {
    const { stt, o, seen } = await recording();
    stt.stop();
    const next = handlers();
    stt.start(next.h);
    o.stops[0].resolve({ text: 'late' });
    await flush();
    expect(seen).toEqual(['end']);
    expect(next.seen).toEqual([]);
    expect(stt.phase).toBe('arming');
  });

  it('cancels a running recording before starting anew', async () => {
    const { stt, o } = await recording();
    stt.start(handlers().h);
    await flush();
    expect(o.log).toEqual(['start', 'cancel', 'start']);
  });

  it('says the microphone was not ready when push-to-talk is released while arming', async () => {
    const o = dictation();
    const stt = createBrainSTT({ available: true }, o);
    const { h, seen } = handlers();
    stt.start(h);
    await flush();
    stt.stop();
    expect(seen).toEqual(['error:microphone was not ready — try again', 'end']);
    expect(stt.phase).toBe('idle');
    // The microphone opening late is closed again rather than left recording.
    o.starts[0].resolve();
    await flush();
    expect(o.log).toEqual(['start', 'cancel', 'cancel']);
    expect(stt.phase).toBe('idle');
  });

  it('reports a microphone that fails to open', async () => {
    const o = dictation();
    const stt = createBrainSTT({ available: true }, o);
    const { h, seen } = handlers();
    stt.start(h);
    await flush();
    o.starts[0].reject(new Error('no device'));
    await flush();
    expect(seen).toEqual(['error:microphone: no device', 'end']);
    expect(stt.phase).toBe('idle');
  });

  it('refuses to start while unavailable, and a stop while idle has no one to tell', () => {
    const o = dictation();
    const stt = createBrainSTT({ available: false }, o);
    const { h, seen } = handlers();
    stt.start(h);
    expect(seen).toEqual(['error:speech-to-text is not available (brain STT not configured)', 'end']);
    stt.stop();
    expect(seen).toHaveLength(2);
    expect(o.log).toEqual(['cancel']);
    stt.setAvailable(true);
    expect(stt.available).toBe(true);
  });
});

describe('web view dictation', () => {
  it('reports that recognition is missing and ends at once', () => {
    const stt = createWebSpeechSTT({});
    const { h, seen } = handlers();
    expect(stt.available).toBe(false);
    stt.start(h);
    expect(seen).toEqual(['error:speech recognition not available in this webview', 'end']);
  });

  it('dictates one utterance and reports errors by code', () => {
    const made: FakeRecognizer[] = [];
    class FakeRecognizer {
      continuous = true; interimResults = true; started = false; stopped = false;
      onresult: ((ev: unknown) => void) | null = null;
      onerror: ((ev: { error?: string }) => void) | null = null;
      onend: (() => void) | null = null;
      constructor() { made.push(this); }
      start() { this.started = true; }
      stop() { this.stopped = true; }
    }
    const stt = createWebSpeechSTT({ webkitSpeechRecognition: FakeRecognizer });
    const { h, seen } = handlers();
    stt.start(h);
    const r = made[0];
    expect([r.started, r.continuous, r.interimResults]).toEqual([true, false, false]);
    r.onresult!({ results: [[{ transcript: 'hi there' }]] });
    r.onerror!({});
    r.onend!();
    expect(seen).toEqual(['result:hi there', 'error:dictation error: unknown', 'end']);
    stt.start(h);
    stt.start(h);
    expect(made[1].stopped).toBe(true);
  });
});

describe('web view read-aloud', () => {
  it('completes at once without speech synthesis or text', async () => {
    await expect(createWebSpeechTTS({}).speak('hello')).resolves.toBeUndefined();
    const speak = vi.fn();
    await expect(createWebSpeechTTS({ speechSynthesis: { speak, cancel: vi.fn() } as never, SpeechSynthesisUtterance: class {} as never }).speak('  ')).resolves.toBeUndefined();
    expect(speak).not.toHaveBeenCalled();
  });

  it('replaces speech in progress and completes when the utterance ends', async () => {
    const cancel = vi.fn();
    let utterance: { text: string; rate: number; onend: () => void } | undefined;
    class Utterance { rate = 0; onend = () => {}; constructor(public text: string) {} }
    const synth = { cancel, speak: (u: typeof utterance) => (utterance = u) };
    const done = createWebSpeechTTS({ speechSynthesis: synth as never, SpeechSynthesisUtterance: Utterance as never }).speak(' hi ');
    expect(cancel).toHaveBeenCalledOnce();
    expect(utterance).toMatchObject({ text: 'hi', rate: 1 });
    utterance!.onend();
    await expect(done).resolves.toBeUndefined();
  });
});
