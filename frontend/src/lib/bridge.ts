// The one module that touches the window shell's globals. Every other module calls
// the native side through `app` and listens through `onEvent`.
import type {
  ACPBridge, AttachmentDownload, AttachmentSniff, AttRef, ChatHistory, Conversation,
  ConnectionStatus, ConversationWorkerStatus, EventEnvelope, LocalWorker, ModelProfile, SessionStatus,
  SettingsActiveProfile, SettingsMemory, SettingsPolicy, SettingsProfileDetail, SettingsRoleOption,
  SettingsUserProfile, SpeechConfigStatus, SpeechTranscriptResult, StoredConversation, TokenUsage,
} from './types';
import type { KeepFor, SavedState } from './savedState';
import type { SearchCoverage, SearchResults } from './search/results';
import type { Scheme, SystemAppearance } from './appearance';

/** Every bound operation: positional arguments and the resolved result. */
export interface Operations {
  GetSession(): SessionStatus;
  AppInfo(): string;
  LogFrontendError(source: string, message: string): void;
  GetConversations(): Conversation[];
  GetModelProfiles(): ModelProfile[];
  SetConversationMode(convID: string, mode: string): void;
  SetConversationProfile(convID: string, profileID: string): void;
  CreateConversation(mode: string): Conversation;
  CreateACPConversation(bridgeID: string): Conversation;
  GetACPBridges(): ACPBridge[];
  GetLocalWorkers(): LocalWorker[];
  AttachConversation(convID: string, workerID: string): void;
  GetConversationWorkerStatus(convID: string): ConversationWorkerStatus;
  ListConversationFiles(convID: string, path: string): string;
  OpenConversation(convID: string): ChatHistory;
  UnsubscribeConversation(convID: string): void;
  /** What the local memory holds: the list as last seen, a conversation's turns and events. */
  GetStoredConversations(): Conversation[];
  OpenStoredConversation(convID: string): StoredConversation;
  /** Keep local copies or not, and for how long. */
  SetLocalMemory(keep: boolean, keepFor: KeepFor): void;
  ForgetLocalCopies(): void;
  /** The last 30 days. */
  GetTokenUsage(): TokenUsage[];
  /** The best matches across everything the local memory holds; the text as typed. */
  SearchConversations(text: string): SearchResults;
  /** What the search's background crawl has left to fetch. */
  GetSearchCoverage(): SearchCoverage;
  /** Fetches a conversation's history into the local memory without opening it. */
  IndexConversation(convID: string): void;
  SendTurn(convID: string, text: string, voice: boolean): void;
  SendTurnWithAttachments(convID: string, text: string, refs: AttRef[], voice: boolean): void;
  SendClarificationAnswer(convID: string, clarificationID: string, answer: string): void;
  SendCancelTurn(convID: string): void;
  UploadAttachment(filePath: string): AttRef;
  PickAttachmentPath(): string;
  SniffAttachment(filePath: string): AttachmentSniff;
  DownloadAttachment(id: string): AttachmentDownload;
  UploadAttachmentWithProgress(filePath: string, transferID: string): AttRef;
  DownloadAttachmentWithProgress(id: string, transferID: string): AttachmentDownload;
  UploadPastedFile(token: string, transferID: string): AttRef;
  CancelTransfer(transferID: string): void;
  ExportConversation(name: string, markdown: string): string;
  GetSpeechConfig(): SpeechConfigStatus;
  StartDictation(): void;
  StopDictation(): SpeechTranscriptResult;
  CancelDictation(): void;
  SpeakText(text: string, voice: string): void;
  CancelSpeech(): void;
  StartTalk(pauseMs: number): void;
  StopTalk(): void;
  TranscribeUtterance(): SpeechTranscriptResult;
  GetUserProfile(): SettingsUserProfile;
  UpdateUserProfile(displayName: string, timezone: string): void;
  ListMemories(): SettingsMemory[];
  CreateMemory(mtype: string, content: string): string;
  UpdateMemory(id: string, content: string): void;
  DeleteMemory(id: string): void;
  ListUserPolicy(): SettingsPolicy[];
  SetUserPolicyAutoApprove(id: string, enabled: boolean): void;
  DeleteUserPolicy(id: string): void;
  ListModelProfileDetails(): SettingsProfileDetail[];
  SaveModelProfile(id: string, name: string, overrides: Record<string, string>): void;
  DeleteModelProfile(id: string): void;
  ListProfileOptions(): SettingsRoleOption[];
  GetUserActiveProfile(): SettingsActiveProfile;
  SetUserActiveProfile(profileID: string): void;
  /** `group`: a newer notification of the group replaces the one up; `actions`: a button's
   *  id, then its label, for each button. */
  ShowNotification(key: string, group: string, title: string, body: string, actions: string[]): boolean;
  WithdrawNotification(key: string): void;
  SendInputAgain(inputID: string): void;
  /** The page's saved document (any version, or null); `savedState.ts` reads it. */
  LoadPageState(): unknown;
  SavePageState(state: SavedState): void;
  GetConnection(): ConnectionStatus;
  SetWindowAttention(title: string, urgent: boolean): void;
  GetAppearance(): SystemAppearance;
  SetWindowAppearance(scheme: Scheme): void;
}

export type OperationName = keyof Operations;

/** The operation names in table order; a native test compares them with the shell's table. */
export const OPERATION_NAMES: readonly OperationName[] = [
  'GetSession', 'AppInfo', 'LogFrontendError', 'GetConversations', 'GetModelProfiles',
  'SetConversationMode', 'SetConversationProfile', 'CreateConversation', 'CreateACPConversation',
  'GetACPBridges', 'GetLocalWorkers', 'AttachConversation', 'GetConversationWorkerStatus',
  'ListConversationFiles', 'OpenConversation', 'UnsubscribeConversation',
  'GetStoredConversations', 'OpenStoredConversation', 'SetLocalMemory', 'ForgetLocalCopies', 'GetTokenUsage', 'SearchConversations', 'GetSearchCoverage', 'IndexConversation', 'SendTurn',
  'SendTurnWithAttachments', 'SendClarificationAnswer', 'SendCancelTurn', 'UploadAttachment',
  'PickAttachmentPath', 'SniffAttachment', 'DownloadAttachment', 'UploadAttachmentWithProgress',
  'DownloadAttachmentWithProgress', 'UploadPastedFile', 'CancelTransfer', 'ExportConversation', 'GetSpeechConfig',
  'StartDictation', 'StopDictation', 'CancelDictation', 'SpeakText', 'CancelSpeech',
  'StartTalk', 'StopTalk', 'TranscribeUtterance',
  'GetUserProfile', 'UpdateUserProfile', 'ListMemories', 'CreateMemory', 'UpdateMemory',
  'DeleteMemory', 'ListUserPolicy', 'SetUserPolicyAutoApprove', 'DeleteUserPolicy',
  'ListModelProfileDetails', 'SaveModelProfile', 'DeleteModelProfile', 'ListProfileOptions',
  'GetUserActiveProfile', 'SetUserActiveProfile', 'ShowNotification', 'WithdrawNotification',
  'SendInputAgain',
  'LoadPageState', 'SavePageState', 'GetConnection',
  'SetWindowAttention',
  'GetAppearance', 'SetWindowAppearance',
];

type Remote = { [K in OperationName]: (...args: Parameters<Operations[K]>) => Promise<ReturnType<Operations[K]>> };

/** The four page events the relay emits, the sign-in state, the shell's click on a desktop
 *  notification, the window closing, and files and transfers the shell follows. */
export type PageEventName =
  | 'velk:attention' | 'velk:lifecycle' | 'velk:activity' | 'velk:subagent' | 'velk:notification' | 'velk:closing'
  | 'velk:transfer' | 'velk:files' | 'velk:drag' | 'velk:connection' | 'velk:session' | 'velk:appearance' | 'velk:talk';

interface ShellGlobals {
  app: Remote;
  events: { on(name: string, callback: (payload: unknown) => void): () => void };
}

function shell(): ShellGlobals | undefined {
  return (globalThis as { velk?: ShellGlobals }).velk;
}

/** True when the page runs outside the window shell (an ordinary browser). */
export function isDevMode(): boolean {
  return shell()?.app === undefined;
}

/** The bound operations. Calling one in dev mode rejects with `DEV_MODE_SHORT`. */
export const app: Remote = new Proxy({} as Remote, {
  get(_target, name: string) {
    return (...args: unknown[]) => {
      const remote = shell()?.app as Record<string, (...a: unknown[]) => Promise<unknown>> | undefined;
      if (!remote) return Promise.reject(new Error(DEV_MODE_SHORT));
      return remote[name](...args);
    };
  },
});

/** Listens to a page event's raw payload; outside the window (dev mode) nothing comes.
 *  Returns the function that stops listening. */
function listen(name: PageEventName, handler: (payload: unknown) => void): () => void {
  const events = shell()?.events;
  return events ? events.on(name, handler) : () => {};
}

/** Listens to one page event; returns the function that stops listening. A listener's
 *  error is reported from here, so the page's error handlers see its own message. */
export function onEvent(name: PageEventName, callback: (envelope: EventEnvelope) => void): () => void {
  return listen(name, (payload) => {
    try {
      callback(payload as EventEnvelope);
    } catch (err) {
      globalThis.reportError(err);
    }
  });
}

/** Listens to clicks on the desktop notifications the page asked for; the callback gets
 *  the notification's key and the action ("default" for the body, else a button's id).
 *  Returns the function that stops listening. */
export function onNotificationClick(callback: (key: string, action: string) => void): () => void {
  return listen('velk:notification', (payload) => {
    const { key, action } = (payload ?? {}) as { key?: unknown; action?: unknown };
    if (typeof key === 'string' && key !== '') callback(key, typeof action === 'string' && action ? action : 'default');
  });
}

/** Listens to the desktop's light or dark preference ("velk:appearance"): the payload is
 *  the record GetAppearance returns. Returns the function that stops listening. */
export function onAppearanceChange(callback: (appearance: unknown) => void): () => void {
  return listen('velk:appearance', callback);
}

/** Listens to changes of the sign-in state ("velk:session"): the payload is the record
 *  GetSession returns. Returns the function that stops listening. */
export function onSessionChange(callback: (session: SessionStatus) => void): () => void {
  return listen('velk:session', (payload) => {
    if (payload && typeof payload === 'object') callback(payload as SessionStatus);
  });
}

/** What a failed input call says when its outcome is unknown: the stream may hold it. */
export interface UnconfirmedInput {
  input_id: string;
}

/** The input of a failure whose outcome is unknown ("publish input: not confirmed: …"),
 *  to be sent again with `SendInputAgain`; null for a plain refusal. */
export function unconfirmedInput(err: unknown): UnconfirmedInput | null {
  const detail = (err as { detail?: { input_id?: unknown } } | null)?.detail;
  return typeof detail?.input_id === 'string' && detail.input_id !== '' ? { input_id: detail.input_id } : null;
}

/** Listens to the window's closing: the shell waits for the listeners (and the calls
 *  they start) before the window goes. Returns the function that stops listening. */
export function onWindowClosing(callback: () => void): () => void {
  return listen('velk:closing', () => callback());
}

/** How far one upload or download the page follows has come ("velk:transfer"). */
export interface TransferProgress {
  id: string;
  done: number;
  total: number;
}

/** Listens to the progress of transfers; returns the function that stops listening. */
export function onTransferProgress(callback: (p: TransferProgress) => void): () => void {
  return listen('velk:transfer', (payload) => {
    const p = payload as Partial<TransferProgress> | null;
    if (typeof p?.id === 'string' && typeof p.done === 'number' && typeof p.total === 'number') {
      callback({ id: p.id, done: p.done, total: p.total });
    }
  });
}

/** Files the user gave the window natively: dropped on it (at a point of the page) or
 *  pasted into it. The paths are already recorded as chosen; `refused` holds the texts
 *  of what was not taken. */
export interface FilesGiven {
  source: 'drop' | 'paste';
  x: number;
  y: number;
  paths: string[];
  refused: string[];
  /** Pasted pictures the native side holds, uploaded by token (`UploadPastedFile`). */
  pasted: PastedFile[];
}

export interface PastedFile {
  token: string;
  filename: string;
  size: number;
}

/** Listens to files given by drop or paste ("velk:files"). */
export function onFilesGiven(callback: (given: FilesGiven) => void): () => void {
  return listen('velk:files', (payload) => {
    const g = payload as Partial<FilesGiven> | null;
    const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
    if (g?.source !== 'drop' && g?.source !== 'paste') return;
    const pasted = (Array.isArray(g.pasted) ? g.pasted : []).filter(
      (p): p is PastedFile => typeof p?.token === 'string' && typeof p.filename === 'string' && typeof p.size === 'number');
    callback({
      source: g.source, x: Number(g.x) || 0, y: Number(g.y) || 0, paths: texts(g.paths), refused: texts(g.refused), pasted,
    });
  });
}

/** What talk mode's listener heard ("velk:talk"); `lib/talk/events.ts` reads it. */
export function onTalkEvent(callback: (payload: unknown) => void): () => void {
  return listen('velk:talk', callback);
}

/** Listens to changes of the window's links ("velk:connection"). */
export function onConnectionChange(callback: (status: ConnectionStatus) => void): () => void {
  return listen('velk:connection', (payload) => {
    const c = payload as Partial<ConnectionStatus> | null;
    if (typeof c?.seq !== 'number') return;
    callback({ seq: c.seq, bus_down: c.bus_down === true, sign_in_down: c.sign_in_down === true, brain_down: c.brain_down === true });
  });
}

/** Where a drag the window accepts is over the page ("velk:drag"); null once it left. */
export function onDragOver(callback: (at: { x: number; y: number } | null) => void): () => void {
  return listen('velk:drag', (payload) => {
    const d = payload as { over?: unknown; x?: unknown; y?: unknown } | null;
    callback(d?.over === true ? { x: Number(d.x) || 0, y: Number(d.y) || 0 } : null);
  });
}

/** A failure as the page shows it: the error's message, else its text form. */
export function errorText(err: unknown): string {
  if (err && typeof err === 'object' && 'message' in err && typeof err.message === 'string') return err.message;
  return String(err);
}

export const DEV_MODE_NOTICE = 'velk-zuzo runs in front-end dev mode: the desktop bindings are not available.';
export const DEV_MODE_SHORT = 'dev mode: the desktop bindings are not available.';
