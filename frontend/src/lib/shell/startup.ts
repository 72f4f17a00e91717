// The shell's start-up and the sign-in's changes after it: page-event listeners first,
// then `GetSession`, the conversation list (the memory's while the service's is on its
// way), the model profiles and the speech set-up, and what the last run left. The shell
// keeps the state; this decides the order.
import { app, errorText, isDevMode, onEvent, onSessionChange, DEV_MODE_NOTICE } from '../bridge';
import { handleActivity, handleAttention, handleLifecycle, handleSubagent, setOriginID } from '../liveStore';
import { preloadMarkdown } from '../markdown';
import { listedByService, refreshWhenBack, showStoredList } from '../memory/list';
import { applyLocalCopies } from '../memory/settings';
import { restoreSavedState } from '../savedState';
import { startCrawl } from '../search/crawl';
import { noteSignedInAgain, sessionChange, usable } from '../session/session';
import { dropUserState } from '../session/user';
import { installServiceSpeech } from '../actions/speechSetup';
import { refreshConversations } from '../actions/conversations';
import type { SessionStatus } from '../types';

export interface ShellState {
  session(): SessionStatus;
  setSession(s: SessionStatus): void;
  status(): string;
  setStatus(text: string): void;
  /** The ids of the conversations the page lists now. */
  listedIds(): string[];
  loadProfiles(): Promise<void>;
  /** After the speech set-up: talk mode follows the read-aloud. */
  speechReady(): void;
  /** Another user signed in: the shell's own per-user state goes (dialogs, the worker). */
  dropShellState(): void;
  /** What the last run left: the read-aloud switch. */
  restored(readAloud: boolean): void;
}

export interface ShellStart {
  /** The conversation list from the service; its failure lands in the status. */
  refresh(): Promise<void>;
  /** Stops every listener the start installed. */
  stop(): void;
}

export function startShell(shell: ShellState): ShellStart {
  const stops: (() => void)[] = [];
  let sessionAnswered = false; // GetSession has answered the start
  let sessionEvent: SessionStatus | null = null; // the latest "velk:session": newer than any answer
  let pageUser = ''; // the user whose conversations the page holds

  async function refresh(): Promise<void> {
    shell.setStatus('');
    const failure = await refreshConversations();
    shell.setStatus(failure);
    if (!failure) listedByService();
  }

  async function start(): Promise<void> {
    const dev = isDevMode();
    if (!dev) {
      // Listeners first, so no event that answers a request is missed.
      stops.push(
        onEvent('velk:attention', handleAttention),
        onEvent('velk:lifecycle', handleLifecycle),
        onEvent('velk:activity', handleActivity),
        onEvent('velk:subagent', handleSubagent),
        onSessionChange(sessionChanged),
        refreshWhenBack(refresh),
        applyLocalCopies(),
        startCrawl(),
      );
    }
    try {
      const s = await app.GetSession();
      shell.setSession(sessionEvent ?? (s && typeof s === 'object' ? s : { signed_in: false }));
    } catch (err) {
      shell.setSession(sessionEvent ?? { signed_in: false });
      if (!sessionEvent) shell.setStatus(dev ? DEV_MODE_NOTICE : errorText(err));
    }
    sessionAnswered = true;
    const session = shell.session();
    setOriginID(session.origin_id ?? '');
    if (!usable(session)) return;
    pageUser = session.user_id ?? '';
    await loadSignedIn();
  }

  async function loadSignedIn(): Promise<void> {
    // What the memory kept shows while the service's list is on its way, or away; the
    // service is asked first.
    const listed = refresh();
    await showStoredList();
    await listed;
    // Answers can show from here on; the list paints first.
    preloadMarkdown();
    await shell.loadProfiles();
    await installServiceSpeech();
    shell.speechReady();
  }

  // The native side tells of every change of the sign-in state. One that signs the page
  // in after GetSession answered "not signed in" (the start-up was still loading the
  // session, or nobody had signed in yet) loads what the start would have; one before
  // the answer wins over it. A refused sign-in that works again brings the list and the
  // open panes up to date; another user's takes the previous user's state away first.
  function sessionChanged(s: SessionStatus): void {
    const change = sessionAnswered ? sessionChange(shell.session(), s, pageUser) : 'none';
    sessionEvent = s;
    shell.setSession(s);
    if (change === 'none') return;
    shell.setStatus('');
    setOriginID(s.origin_id ?? '');
    if (change === 'signed-in-again') {
      void refresh();
      noteSignedInAgain();
      return;
    }
    // The one place the page lets go of a user: the shell's state and what features
    // keep per user (their hooks, `onUserChange`); the new user's list loads after it.
    if (change === 'other-user') {
      shell.dropShellState();
      dropUserState();
    }
    pageUser = s.user_id ?? '';
    void loadSignedIn().finally(pickUpWhereLeftOff);
  }

  // Signed out, there is nothing to pick up. The panes need the conversation list:
  // when its load failed only the preferences and drafts come back.
  async function pickUpWhereLeftOff(): Promise<void> {
    if (!usable(shell.session())) return;
    // Offline, the panes come back over the stored list, as offline copies.
    const ids = shell.listedIds();
    const listed = !shell.status() || ids.length > 0;
    const prefs = await restoreSavedState(listed ? new Set(ids) : null);
    shell.restored(prefs.readAloud);
  }

  // Started while the panes mount rather than after: the session's round trip to the
  // native side overlaps the page's first layout instead of following it. What the last
  // run left comes back once the start-up is done.
  void start().finally(pickUpWhereLeftOff);

  return { refresh, stop: () => stops.forEach((s) => s()) };
}
