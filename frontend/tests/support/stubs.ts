// What the stand-in views record: the shell and the stage are tested against the final
// interfaces of the views they mount, not against whatever those views draw.
export interface StubLog {
  /** Each view mounted, as "slot:conversation id", in order. */
  viewsMounted: string[];
  /** Operations the shell called on a view, as [conversation id, operation, argument]. */
  viewCalls: [string | null, string, unknown][];
  /** Times the input's toggleMic was called. */
  micToggles: number;
}

export const stubLog: StubLog = { viewsMounted: [], viewCalls: [], micToggles: 0 };

export function resetStubLog(): void {
  stubLog.viewsMounted.length = 0;
  stubLog.viewCalls.length = 0;
  stubLog.micToggles = 0;
}
