import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { answerClarification } from '../src/lib/actions/answer';
import { stopTurn } from '../src/lib/actions/conversations';
import { installFakeVelk, type FakeVelk } from './support/fakeVelk';

let velk: FakeVelk;
let n = 0;
let conv: string;

const notConfirmed = (id: string) =>
  Object.assign(new Error('publish input: not confirmed: timeout'), { detail: { input_id: id } });

beforeEach(() => {
  n += 1;
  conv = `cu${n}`;
  velk = installFakeVelk();
});
afterEach(() => velk.uninstall());

describe('answers and cancels whose outcome was unknown', () => {
  it.each([
    ['an answer', () => answerClarification(conv, 'q1', 'yes'), 'SendClarificationAnswer' as const],
    ['a cancel', async () => { const f = await stopTurn(conv); if (f) throw new Error(f); }, 'SendCancelTurn' as const],
  ])('%s asked for again repeats the same input until confirmed, then is new again', async (_n, ask, op) => {
    velk.answer({ [op]: () => { throw notConfirmed(`in-${n}`); } });
    velk.answer({ SendInputAgain: () => { throw notConfirmed(`in-${n}`); } });
    await expect(ask()).rejects.toThrow('publish input: not confirmed: timeout');
    await expect(ask()).rejects.toThrow('publish input: not confirmed: timeout');
    velk.answer({ SendInputAgain: () => undefined });
    await ask();
    expect(velk.callsOf(op)).toHaveLength(1);
    expect(velk.callsOf('SendInputAgain')).toEqual([[`in-${n}`], [`in-${n}`]]);
    // Confirmed: asking once more is a new input.
    velk.answer({ [op]: () => undefined });
    await ask();
    expect(velk.callsOf(op)).toHaveLength(2);
  });

  it('a plain refusal is not held, and a different answer is a new input', async () => {
    velk.answer({ SendClarificationAnswer: () => { throw new Error('nats not connected'); } });
    await expect(answerClarification(conv, 'q1', 'yes')).rejects.toThrow('nats not connected');
    velk.answer({ SendClarificationAnswer: (_c, _q, a) => { if (a === 'yes') throw notConfirmed('in-yes'); } });
    await expect(answerClarification(conv, 'q1', 'yes')).rejects.toThrow('not confirmed');
    await answerClarification(conv, 'q1', 'no');
    expect(velk.callsOf('SendClarificationAnswer').map((c) => c[2])).toEqual(['yes', 'yes', 'no']);
    expect(velk.callsOf('SendInputAgain')).toEqual([]);
  });
});
