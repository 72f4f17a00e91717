import { describe, expect, test } from 'vitest';
import { KEYMAP, actionFor, type KeyEventLike } from '../src/lib/keymap';

describe('the keymap', () => {
  test('no key means two things in one scope; no view takes a remote key but the list\'s pages, nor a window key but find\'s own steps', () => {
    const seen = new Set<string>();
    const scopeKeys = (scope: string) => new Set(KEYMAP.filter((s) => s.scope === scope).flatMap((s) => s.keys));
    const remote = scopeKeys('remote');
    const window = scopeKeys('window');
    const reused: string[] = [];
    const taken: string[] = [];
    for (const s of KEYMAP) {
      for (const k of s.keys) {
        const at = `${s.scope} ${k}`;
        expect(seen.has(at), at).toBe(false);
        seen.add(at);
        if (s.scope === 'remote') continue;
        if (s.overRemote) taken.push(at);
        else expect(remote.has(k), `${at} is a remote key`).toBe(false);
        if (s.scope !== 'window' && window.has(k)) reused.push(at);
      }
    }
    // The find bar steps through its own pane's matches, as F3 does for the focused pane.
    expect(reused).toEqual(['find F3', 'find Shift+F3']);
    // The conversation list pages with the page keys while it has the focus: it covers
    // the panes those keys would cycle.
    expect(taken).toEqual(['drawer-list PageDown', 'drawer-list PageUp']);
  });

  test.each<[KeyEventLike, string | null]>([
    [{ key: 'k', code: 'KeyK', ctrlKey: true }, 'palette'],
    [{ key: 'K', code: 'KeyK', ctrlKey: true }, 'palette'],
    [{ key: 'л', code: 'KeyK', ctrlKey: true }, 'palette'],
    [{ key: 'p', code: 'KeyP', ctrlKey: true }, 'palette'],
    [{ key: 'k', code: 'KeyK', ctrlKey: true, shiftKey: true }, null],
    [{ key: 'k', code: 'KeyK', ctrlKey: true, metaKey: true }, 'palette'],
    [{ key: 'k', code: 'KeyK' }, null],
    [{ key: 'f', code: 'KeyF', ctrlKey: true }, 'find'],
    [{ key: 'F3', code: 'F3' }, 'find-next'],
    [{ key: 'F3', code: 'F3', shiftKey: true }, 'find-previous'],
    [{ key: 'PageDown', code: 'PageDown' }, null],
    [{ key: 'F', code: 'KeyF', ctrlKey: true, shiftKey: true }, 'search'],
  ])('window scope: %j is %s', (event, want) => {
    expect(actionFor(event, 'window')).toBe(want);
  });
});
