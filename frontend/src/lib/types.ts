// Page-facing records returned by the bound operations, field names exactly as the
// native side encodes them. Keys that the native side omits when empty are optional.
// Times are display times ("YYYY-MM-DD HH:MM").

export interface SessionStatus {
  signed_in: boolean;
  brain_url?: string;
  user_id?: string;
  origin_id?: string;
  /** Signed in from the session file, but the sign-in service has not answered since
   *  start-up: the native side keeps retrying and says so with a "velk:session" event. */
  sign_in_service_unreachable?: boolean;
  /** Signed in from the session file, but the issuer refused its refresh token: calls
   *  fail until the user signs in again, which the native side picks up by itself. */
  session_expired?: boolean;
}

/** Which of the window's links are down; `seq` grows with every change. */
export interface ConnectionStatus {
  seq: number;
  bus_down: boolean;
  sign_in_down: boolean;
  brain_down: boolean;
}

export interface Conversation {
  id: string;
  name: string;
  primary_document_id?: string;
  pinned: boolean;
  updated_at: string;
  turn_count: number;
  mode?: string;
  profile?: string;
  repo_binding?: string;
  type?: string;
}

export interface ModelProfile {
  id: string;
  name: string;
}

export interface ACPBridge {
  bridge_id: string;
  profile?: string;
  host?: string;
  default_cwd?: string;
  live: boolean;
  label: string;
}

export interface LocalWorker {
  worker_id: string;
  host: string;
  root?: string;
  repos?: string[];
  live: boolean;
  busy: boolean;
  label: string;
}

export interface ConversationWorkerStatus {
  attached_worker_id?: string;
  live: boolean;
  mode?: string;
  workspace_mismatch: boolean;
}

/** A tool call awaiting approval. Live events may carry more members (`id`, `steps`). */
export interface ToolCall {
  name: string;
  arguments?: Record<string, string>;
  steps?: { text: string; tier: string }[];
}

export interface PendingClar {
  clarification_id: string;
  question: string;
  pending_tool_calls?: ToolCall[];
  allow_always?: boolean;
}

export interface ActiveTask {
  task_id: string;
  kind: string;
  status: string;
  model: string;
  started_at: string;
  last_activity_at: string;
}

export interface ChatMessage {
  turn_id: string;
  turn_number: number;
  question: string;
  answer?: string;
  /** The rich answer's blocks; the page shows the answer from them. */
  blocks?: Block[];
  short_summary?: string;
  source?: string;
  created_at: string;
  role?: string;
}

export interface ChatHistory {
  conversation_id: string;
  name?: string;
  turns: ChatMessage[];
  pending_clarification?: PendingClar;
  active_task?: ActiveTask;
}

/** What the local memory holds of a conversation: its turns as last seen and the live
 *  events received for them, oldest first. */
export interface StoredConversation {
  conversation_id: string;
  turns: ChatMessage[];
  events: unknown[];
}

/** Tokens of one day's model steps of one model, as this window saw them. */
export interface TokenUsage {
  day: string;
  model: string;
  tokens_in: number;
  tokens_out: number;
}

export interface AttRef {
  id: string;
  mime_type: string;
  filename: string;
}

export interface AttachmentSniff {
  mime_type: string;
  kind: 'image' | 'text' | 'other';
  filename: string;
}

export interface AttachmentDownload {
  data: string;
  mime_type: string;
  filename: string;
}

export interface SpeechConfigStatus {
  stt_available: boolean;
  stt_model?: string;
  tts_available: boolean;
  tts_model?: string;
  default_voice?: string;
  default_voice_label?: string;
  max_audio_bytes?: number;
  max_text_chars?: number;
}

export interface SpeechTranscriptResult {
  text: string;
  language?: string;
  duration_ms?: number;
  model?: string;
}

export interface SettingsUserProfile {
  display_name: string;
  timezone: string;
}

export interface SettingsMemory {
  id: string;
  type: string;
  title: string;
  content: string;
  created_at: string;
  updated_at: string;
}

export interface SettingsPolicy {
  id: string;
  repo_url: string;
  tool_name: string;
  match_type: string;
  match_pattern: string;
  auto_approve: boolean;
  created_at: string;
}

export interface SettingsProfileDetail {
  id: string;
  name: string;
  overrides: Record<string, string> | null;
  updated_at: string;
}

export interface SettingsRoleOption {
  role: string;
  default_model: string;
  options: string[] | null;
}

export interface SettingsActiveProfile {
  profile_id: string;
  name: string;
}

/** One block of a rich answer, as the agent sends it inside "attention.done". */
export interface Block {
  type: string;
  content?: string;
  level?: number;
  ordered?: boolean;
  items?: Block[][];
  language?: string;
  lines?: string[];
  headers?: string[];
  rows?: string[][];
  note_kind?: string;
}

export interface RichAnswer {
  blocks: Block[];
  source?: string;
  short_summary?: string;
}

/** One event as the relay forwards it. Everything in it is untrusted. */
export interface EventEnvelope {
  event_id?: string;
  event_type?: string;
  conversation_id?: string;
  conversation_name?: string;
  activity_channel_id?: string;
  payload?: unknown;
}

// Payload members the live store reads, by event family. Every member may be absent
// or of the wrong type on the wire; the store checks each one before use.

export interface AttentionPayload {
  turn_id?: string;
  question?: string;
  source?: string;
  role?: string;
  origin_id?: string;
  answer?: string | RichAnswer;
  voice?: boolean;
  error?: string;
  clarification_id?: string;
  allow_always?: boolean;
  allow_convo?: boolean;
  pending_tool_calls?: ToolCall[];
}

export interface LifecyclePayload {
  name?: string;
  mode?: string;
  type?: string;
  new_name?: string;
  new_mode?: string;
  binding?: string;
  repo?: string;
}

export interface ActivityPayload {
  turn_id?: string;
  step_number?: number;
  tool_name?: string;
  input_summary?: string;
  duration_ms?: number;
  error?: string;
  denied?: boolean;
  model?: string;
  tokens_in?: number;
  tokens_out?: number;
  reason?: string;
  clarification_id?: string;
  winning_ui?: string;
  winning_answer?: string;
}

export interface SubagentPayload {
  turn_id?: string;
  step_number?: number;
  tool_name?: string;
  duration_ms?: number;
  error?: string;
  denied?: boolean;
  subagent_run_id?: string;
  subagent_role?: string;
  text?: string;
}
