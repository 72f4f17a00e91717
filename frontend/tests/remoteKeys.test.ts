import { describe, expect, it } from 'vitest';
import { remoteActionFromEvent } from '../src/lib/remoteKeys';

describe('remote keys', () => {
  it.each([
    [{ code: 'PageUp', key: 'PageUp', keyCode: 33 }, 'cycle-left'],
    [{ code: 'F13' }, 'cycle-left'],
    [{ code: 'PageDown' }, 'cycle-right'],
    [{ code: '', key: 'F14' }, 'cycle-right'],
    [{ code: 'F8' }, 'ptt'],
    [{ code: 'Unidentified', key: 'F15' }, 'ptt'],
    // The code wins over the key value, and both over the legacy key code.
    [{ code: 'F8', key: 'PageUp', keyCode: 34 }, 'ptt'],
    [{ code: 'KeyX', key: 'x', keyCode: 119 }, 'ptt'],
    [{ keyCode: 0, which: 34 }, 'cycle-right'],
    [{ code: 'F5', key: 'F5', keyCode: 116 }, null],
    [{ code: 'Enter', key: 'Enter', keyCode: 13 }, null],
    [{}, null],
  ])('%o maps to %s', (event, action) => {
    expect(remoteActionFromEvent(event)).toBe(action);
  });
});
