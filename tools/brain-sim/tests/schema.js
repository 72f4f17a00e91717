// The JSON forms clients rely on, written down independently of the encoders, and a checker
// that holds a value to one: no unknown keys, keys in order, presence and value kinds.
//
// A field is [key, kind, presence]; presence is "always", "optional" (absent or a value,
// never null) or "omitempty" (absent, or a non-empty value). Kinds: text, int, flag, time,
// map (object of texts), any, a record name, or [kind] for a list.

const F = (key, kind, presence = "always") => [key, kind, presence];

export const RECORDS = {
  Block: [
    F("type", "text"), F("content", "text", "omitempty"), F("level", "int", "omitempty"),
    F("ordered", "flag", "omitempty"), F("items", [["Block"]], "omitempty"), F("language", "text", "omitempty"),
    F("lines", ["text"], "omitempty"), F("headers", ["text"], "omitempty"), F("rows", [["text"]], "omitempty"),
    F("note_kind", "text", "omitempty"),
  ],
  RichAnswer: [F("blocks", ["Block"]), F("source", "text"), F("short_summary", "text", "omitempty")],
  ConversationList: [F("conversations", ["ConversationListItem"])],
  ConversationListItem: [
    F("id", "text"), F("name", "text", "optional"), F("primary_document_id", "text", "optional"),
    F("pinned_at", "time", "optional"), F("updated_at", "time"), F("turn_count", "int"),
    F("active_profile_id", "text", "optional"), F("mode", "text", "optional"), F("repo_binding", "text", "optional"),
    F("host", "text", "optional"), F("type", "text", "optional"), F("acp_bridge", "text", "optional"),
  ],
  ConversationCreated: [
    F("id", "text"), F("created_at", "time"), F("updated_at", "time"), F("primary_document_id", "text", "optional"),
    F("mode", "text", "optional"), F("type", "text", "optional"),
  ],
  ConversationSnapshot: [
    F("id", "text"), F("user_id", "text"), F("name", "text", "optional"), F("slug", "text", "optional"),
    F("primary_document_id", "text", "optional"), F("pinned_at", "time", "optional"), F("created_at", "time"),
    F("updated_at", "time"), F("turns", ["TurnSummary"]), F("active_task", "ActiveTaskInfo", "optional"),
    F("active_proposal", "ProposalSnapshot", "optional"), F("last_event_id", "text", "omitempty"),
    F("pending_clarification", "PendingClarification", "optional"),
  ],
  TurnSummary: [
    F("id", "text"), F("turn_number", "int"), F("question", "text"), F("answer", "RichAnswer", "optional"),
    F("role", "text", "optional"), F("model", "text", "optional"), F("provider", "text", "optional"),
    F("source", "text", "omitempty"), F("created_at", "time"),
  ],
  ActiveTaskInfo: [
    F("task_id", "text"), F("kind", "text"), F("status", "text"), F("model", "text"), F("started_at", "time"),
    F("last_activity_at", "time"),
  ],
  ProposalSnapshot: [
    F("id", "text"), F("description", "text"), F("status", "text"), F("created_at", "time"),
    F("submitted_at", "time", "optional"), F("files", ["StagedFileSnapshot"]),
  ],
  StagedFileSnapshot: [
    F("id", "text"), F("file_path", "text"), F("original_content", "text", "optional"),
    F("proposed_content", "text"), F("is_delete", "flag"),
  ],
  PendingClarification: [
    F("clarification_id", "text"), F("question", "text"), F("pending_tool_calls", ["ToolCall"], "omitempty"),
    F("expires_at", "time"), F("allow_always", "flag", "omitempty"),
  ],
  ToolCall: [F("id", "text"), F("name", "text"), F("arguments", "map"), F("steps", ["CommandStep"], "omitempty")],
  CommandStep: [F("text", "text"), F("tier", "text")],
  ConversationStatus: [
    F("id", "text"), F("mode", "text"), F("repo_binding", "text"), F("repo_binding_state", "text"),
    F("workspace_path", "text", "omitempty"), F("workspace_origin_url", "text", "omitempty"),
    F("workspace_mismatch", "flag"), F("attached_worker_id", "text", "omitempty"), F("local_worker_live", "flag"),
    F("dev_worker_reachable", "flag"), F("judge_enabled", "flag", "optional"),
    F("local_worker_slug", "text", "omitempty"), F("local_worker_path", "text", "omitempty"),
    F("created_at", "time"), F("updated_at", "time"),
  ],
  LocalWorkerList: [F("workers", ["LocalWorkerItem"])],
  LocalWorkerItem: [
    F("worker_id", "text"), F("host", "text"), F("root", "text", "omitempty"), F("repo_origin_url", "text", "omitempty"),
    F("branch", "text", "omitempty"), F("repos", ["text"], "omitempty"), F("live", "flag"),
    F("conversations", ["text"], "omitempty"),
  ],
  ACPBridgeList: [F("bridges", ["ACPBridgeItem"])],
  ACPBridgeItem: [
    F("bridge_id", "text"), F("profile", "text", "omitempty"), F("host", "text", "omitempty"),
    F("default_cwd", "text", "omitempty"), F("live", "flag"), F("last_used_at", "time", "optional"),
  ],
  ActivityChannelMinted: [F("activity_channel_id", "text"), F("registered_at", "time")],
  AttachmentUploaded: [
    F("attachment_id", "text"), F("filename", "text"), F("mime_type", "text"), F("size_bytes", "int"), F("created_at", "time"),
  ],
  ModelProfile: [F("id", "text"), F("name", "text"), F("overrides", "map?"), F("created_at", "time"), F("updated_at", "time")],
  MemoryItem: [F("id", "text"), F("type", "text"), F("content", "text"), F("title", "text"), F("created_at", "time"), F("updated_at", "time")],
  UserToolPolicyEntry: [
    F("id", "text"), F("repo_url", "text"), F("tool_name", "text"), F("match_type", "text"),
    F("match_pattern", "text"), F("auto_approve", "flag"), F("created_at", "time"),
  ],
  ActiveProfile: [F("profile_id", "text"), F("name", "text")],
  UserProfile: [F("display_name", "text", "omitempty"), F("timezone", "text", "omitempty")],
  ModelRoleOption: [F("role", "text"), F("default_model", "text"), F("options", ["text"])],
  ProfileOptions: [F("roles", ["ModelRoleOption"])],
  CreatedId: [F("id", "text")],
  FileListing: [F("content", "text")],
  SpeechConfigResponse: [F("stt", "SpeechModalityConfig"), F("tts", "SpeechTTSConfig"), F("limits", "SpeechLimits")],
  SpeechModalityConfig: [F("available", "flag"), F("model", "text", "omitempty")],
  SpeechTTSConfig: [
    F("available", "flag"), F("model", "text", "omitempty"), F("default_voice", "text", "omitempty"),
    F("voices", ["SpeechVoiceOption"], "omitempty"),
  ],
  SpeechVoiceOption: [F("id", "text"), F("label", "text", "omitempty"), F("gender", "text", "omitempty"), F("language", "text", "omitempty")],
  SpeechLimits: [F("max_audio_bytes", "int"), F("max_text_chars", "int")],
  SpeechTranscript: [F("text", "text"), F("language", "text", "omitempty"), F("duration_ms", "int", "omitempty"), F("model", "text", "omitempty")],
  SpeechSpeakJob: [F("job_id", "text", "omitempty"), F("parts", ["SpeechSpeakPart"])],
  SpeechSpeakPart: [F("id", "text"), F("index", "int")],
  EventEnvelope: [
    F("event_id", "text"), F("event_type", "text"), F("conversation_id", "text"),
    F("conversation_name", "text", "omitempty"), F("activity_channel_id", "text", "omitempty"), F("payload", "any"),
  ],
};

const TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?(Z|[+-]\d{2}:\d{2})$/;

function isEmpty(v) {
  return v === "" || v === 0 || v === false || (Array.isArray(v) && v.length === 0);
}

function checkKind(kind, v, path, errs) {
  if (Array.isArray(kind)) {
    if (!Array.isArray(v)) return errs.push(`${path}: expected a list`);
    v.forEach((x, i) => checkKind(kind[0], x, `${path}[${i}]`, errs));
    return;
  }
  switch (kind) {
    case "text": if (typeof v !== "string") errs.push(`${path}: expected text`); return;
    case "int": if (!Number.isInteger(v)) errs.push(`${path}: expected an integer`); return;
    case "flag": if (typeof v !== "boolean") errs.push(`${path}: expected a flag`); return;
    case "time":
      if (typeof v !== "string" || !TIME.test(v) || /\.\d*0(Z|[+-])/.test(v)) errs.push(`${path}: not RFC 3339 (${v})`);
      return;
    case "map?": if (v === null) return; // falls through to map
    case "map":
      if (typeof v !== "object" || v === null || Array.isArray(v) || Object.values(v).some((x) => typeof x !== "string")) {
        errs.push(`${path}: expected a map of texts`);
      }
      return;
    case "any": return;
    default: checkRecordInto(kind, v, path, errs);
  }
}

function checkRecordInto(name, v, path, errs) {
  const fields = RECORDS[name];
  if (!fields) throw new Error(`no record ${name}`);
  if (typeof v !== "object" || v === null || Array.isArray(v)) return errs.push(`${path}: expected ${name} object`);
  const order = fields.map((f) => f[0]);
  const keys = Object.keys(v);
  for (const k of keys) if (!order.includes(k)) errs.push(`${path}.${k}: unknown key in ${name}`);
  const positions = keys.filter((k) => order.includes(k)).map((k) => order.indexOf(k));
  if (positions.some((p, i) => i > 0 && p < positions[i - 1])) errs.push(`${path}: keys out of order in ${name}: ${keys}`);
  for (const [key, kind, presence] of fields) {
    const p = `${path}.${key}`;
    if (!(key in v)) {
      if (presence === "always") errs.push(`${p}: missing`);
      continue;
    }
    const val = v[key];
    if (val === null) {
      if (kind === "map?" || (Array.isArray(kind) && presence === "always")) continue;
      errs.push(`${p}: null`);
      continue;
    }
    if (presence === "omitempty" && isEmpty(val)) errs.push(`${p}: empty value should be omitted`);
    checkKind(kind, val, p, errs);
  }
}

// Returns the list of violations (empty when the value has the record's form).
export function violations(kind, value) {
  const errs = [];
  checkKind(kind, value, "$", errs);
  return errs;
}
