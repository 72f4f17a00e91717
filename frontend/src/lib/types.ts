// Page-facing records returned by the bound operations, field names exactly as the
// native side encodes them. Keys that the native side omits when empty are optional.

export interface SessionStatus {
  signed_in: boolean;
  brain_url?: string;
  user_id?: string;
  origin_id?: string;
}

// The records below are filled in with the page's core logic.
export type Conversation = Record<string, unknown>;
export type ModelProfile = { id: string; name: string };
export type ACPBridge = Record<string, unknown>;
export type LocalWorker = Record<string, unknown>;
export type ConversationWorkerStatus = Record<string, unknown>;
export type ChatHistory = Record<string, unknown>;
export type AttRef = { id: string; mime_type: string; filename: string };
export type AttachmentSniff = { mime_type: string; kind: string; filename: string };
export type AttachmentDownload = { data: string; mime_type: string; filename: string };
export type SpeechConfigStatus = Record<string, unknown>;
export type SpeechTranscriptResult = Record<string, unknown>;
export type SettingsUserProfile = Record<string, unknown>;
export type SettingsMemory = Record<string, unknown>;
export type SettingsPolicy = Record<string, unknown>;
export type SettingsProfileDetail = Record<string, unknown>;
export type SettingsRoleOption = Record<string, unknown>;
export type SettingsActiveProfile = Record<string, unknown>;

/** One event as the relay forwards it. */
export interface EventEnvelope {
  event_id?: string;
  event_type?: string;
  conversation_id?: string;
  conversation_name?: string;
  activity_channel_id?: string;
  payload: unknown;
}
