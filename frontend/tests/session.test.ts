import { describe, expect, test } from 'vitest';
import { get } from 'svelte/store';
import { sessionChange, usable } from '../src/lib/session/session';
import { dropUserState, onUserChange } from '../src/lib/session/user';
import { convState, conversations, ensureState, setConversations } from '../src/lib/liveStore';
import { assignConversation, panes } from '../src/lib/paneStore';
import type { SessionStatus } from '../src/lib/types';

const out: SessionStatus = { signed_in: false };
const u1: SessionStatus = { signed_in: true, user_id: 'u-1' };
const u1Expired: SessionStatus = { ...u1, session_expired: true };
const u2: SessionStatus = { signed_in: true, user_id: 'u-2' };

describe('what a change of the sign-in state means', () => {
  test.each([
    ['first sign-in', out, u1, '', 'signed-in'],
    ['still signed in', u1, u1, 'u-1', 'none'],
    ['expired', u1, u1Expired, 'u-1', 'none'],
    ['signed in again', u1Expired, u1, 'u-1', 'signed-in-again'],
    ['expired before the page loaded anything', u1Expired, u1, '', 'signed-in'],
    ['another user after the first was let go', out, u2, 'u-1', 'other-user'],
    ['another user straight away', u1, u2, 'u-1', 'other-user'],
    ['another user, expired', u1, { ...u2, session_expired: true }, 'u-1', 'none'],
    ['signed out', u1, out, 'u-1', 'none'],
  ] as const)('%s', (_name, prev, next, lastUser, want) => {
    expect(sessionChange(prev, next, lastUser)).toBe(want);
  });

  test('an expired session is not usable', () => {
    expect(usable(u1)).toBe(true);
    expect(usable(u1Expired)).toBe(false);
    expect(usable(out)).toBe(false);
  });
});

test("dropping a user's state empties panes, entries and list, and runs the hooks once", () => {
  setConversations([{ id: 'a' }, { id: 'b' }]);
  ensureState('a');
  ensureState('only-live');
  assignConversation('a', 1);
  assignConversation('not-listed', 3);
  let ran = 0;
  const stop = onUserChange(() => (ran += 1));
  dropUserState();
  stop();
  dropUserState();
  expect(ran).toBe(1);
  expect(get(conversations)).toEqual([]);
  expect(get(convState).size).toBe(0);
  expect(Object.values(get(panes)).every((p) => p === null)).toBe(true);
});
