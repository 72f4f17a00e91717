// The page's one talk mode, over the bound operations, the live store and the
// Preferences' pause.
import { get } from 'svelte/store';
import { app, onTalkEvent } from '../bridge';
import { change, convState, entryOf } from '../live/state';
import { preferences } from '../savedState';
import { createTalk, type Talk } from './controller';
import { sendTranscript, type TalkTarget } from './send';

export type { Talk } from './controller';
export type { TalkPhase, TalkState } from './machine';
export { PHASE_ANNOUNCEMENT } from './machine';

export function createPageTalk(target: () => TalkTarget | undefined): Talk {
  const talk = createTalk({
    ops: app,
    onTalkEvent,
    pauseMs: () => get(preferences).talkPauseMs,
    busy: (id) => !!entryOf(id)?.pendingAnswer,
    send: (_id, text) => sendTranscript(target(), text),
    status: (id, text) => change(id, false, (e) => ({ ...e, status: text })),
  });
  // A turn of the talk conversation that stops running has ended, answered or not.
  let wasRunning = false;
  convState.subscribe((all) => {
    const id = get(talk.state).conversationId;
    const running = !!id && !!all.get(id)?.pendingAnswer;
    if (id && wasRunning && !running) talk.turnEnded(id);
    wasRunning = running;
  });
  return talk;
}
