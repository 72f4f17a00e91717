import { afterEach, describe, expect, it } from 'vitest';
import { listenForShellKeys, type ShellKeyTargets } from '../src/lib/shell/keys';

function targets(over: Partial<ShellKeyTargets> = {}) {
  const calls: string[] = [];
  let talking = false;
  const view = { openFind: () => void calls.push('find'), findStep: (d: 1 | -1) => void calls.push(`find ${d}`) };
  const t: ShellKeyTargets = {
    cycleFocus: (d) => void calls.push(`cycle ${d}`),
    toggleMic: () => void calls.push('mic'),
    talking: () => talking,
    setTalk: (on) => {
      calls.push(`talk ${on}`);
      talking = on;
    },
    dialogOpen: () => false,
    focusedView: () => view,
    openPalette: () => void calls.push('palette'),
    nextWaiting: () => void calls.push('next-waiting'),
    openSearch: () => void calls.push('search'),
    ...over,
  };
  return { t, calls, setTalking: (on: boolean) => (talking = on) };
}

function press(init: KeyboardEventInit & { keyCode?: number }, target: EventTarget = document.body): KeyboardEvent {
  const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
}

describe('the shell keys', () => {
  let stop: (() => void) | null = null;
  afterEach(() => {
    stop?.();
    stop = null;
    document.body.innerHTML = '';
  });

  // One row per key: what it asks of the shell.
  const cases: [string, KeyboardEventInit, string[]][] = [
    ['PageUp focuses the previous pane', { key: 'PageUp', code: 'PageUp' }, ['cycle -1']],
    ['PageDown focuses the next pane', { key: 'PageDown', code: 'PageDown' }, ['cycle 1']],
    ['F8 is push-to-talk', { key: 'F8', code: 'F8' }, ['talk false', 'mic']],
    ['Ctrl+F finds in the pane', { key: 'f', code: 'KeyF', ctrlKey: true }, ['find']],
    ['F3 goes to the next match', { key: 'F3', code: 'F3' }, ['find 1']],
    ['Shift+F3 goes to the previous match', { key: 'F3', code: 'F3', shiftKey: true }, ['find -1']],
    ['Ctrl+K opens the palette', { key: 'k', code: 'KeyK', ctrlKey: true }, ['palette']],
    ['Ctrl+J shows the next waiting conversation', { key: 'j', code: 'KeyJ', ctrlKey: true }, ['next-waiting']],
    ['F9 starts talk mode', { key: 'F9', code: 'F9' }, ['talk true']],
    ['Ctrl+Shift+F searches everything', { key: 'F', code: 'KeyF', ctrlKey: true, shiftKey: true }, ['search']],
    ['a plain letter does nothing', { key: 'a', code: 'KeyA' }, []],
  ];
  it.each(cases)('%s', (_name, init, expected) => {
    const { t, calls } = targets();
    stop = listenForShellKeys(t);
    press(init);
    expect(calls).toEqual(expected);
  });

  it('no shortcut acts behind a dialog, while the remote keys still do', () => {
    const { t, calls } = targets({ dialogOpen: () => true });
    stop = listenForShellKeys(t);
    press({ key: 'k', code: 'KeyK', ctrlKey: true });
    press({ key: 'F9', code: 'F9' });
    press({ key: 'PageDown', code: 'PageDown' });
    expect(calls).toEqual(['cycle 1']);
  });

  it('Escape ends talk mode only while it is on and no view took the key', () => {
    const { t, calls, setTalking } = targets();
    stop = listenForShellKeys(t);
    press({ key: 'Escape', code: 'Escape' });
    expect(calls).toEqual([]);
    setTalking(true);
    const field = document.body.appendChild(document.createElement('input'));
    field.addEventListener('keydown', (e) => e.preventDefault());
    press({ key: 'Escape', code: 'Escape' }, field);
    expect(calls).toEqual([]);
    press({ key: 'Escape', code: 'Escape' });
    expect(calls).toEqual(['talk false']);
  });

  it('auto-repeated remote keys are ignored, and nothing is heard once stopped', () => {
    const { t, calls } = targets();
    stop = listenForShellKeys(t);
    press({ key: 'PageDown', code: 'PageDown', repeat: true });
    stop();
    stop = null;
    press({ key: 'PageDown', code: 'PageDown' });
    press({ key: 'k', code: 'KeyK', ctrlKey: true });
    expect(calls).toEqual([]);
  });
});
