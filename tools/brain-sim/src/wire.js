// The JSON forms shared by the brain service and the bus. Every encoder writes its keys in the
// documented order and applies the two presence rules: "optional" fields are left out when
// undefined/null, "omitted when empty" fields are left out when "", 0, false or [].

export const ZERO_TIME = "0001-01-01T00:00:00Z";

// RFC 3339 in UTC with the fraction's trailing zeros dropped (none at all when it is zero).
export function formatTime(date) {
  if (date === undefined || date === null) return ZERO_TIME;
  const d = date instanceof Date ? date : new Date(date);
  if (Number.isNaN(d.getTime())) return ZERO_TIME;
  return d.toISOString().replace(/\.(\d*?)0+Z$/, (_, digits) => (digits ? `.${digits}Z` : "Z"));
}

function isEmpty(v) {
  return v === undefined || v === null || v === "" || v === 0 || v === false ||
    (Array.isArray(v) && v.length === 0);
}

// Builds one record from [key, value, presence] rows; presence is "always", "optional" or
// "omitempty". An "always" list that is undefined encodes as null.
export function record(rows) {
  const out = {};
  for (const [key, value, presence = "always"] of rows) {
    if (presence === "optional" && (value === undefined || value === null)) continue;
    if (presence === "omitempty" && isEmpty(value)) continue;
    out[key] = value === undefined ? null : value;
  }
  return out;
}

const t = formatTime;
const optTime = (d) => (d ? formatTime(d) : undefined);

// ---- answers

export function block(b) {
  return record([
    ["type", b.type],
    ["content", b.content, "omitempty"],
    ["level", b.level, "omitempty"],
    ["ordered", b.ordered, "omitempty"],
    ["items", b.items?.map((item) => item.map(block)), "omitempty"],
    ["language", b.language, "omitempty"],
    ["lines", b.lines, "omitempty"],
    ["headers", b.headers, "omitempty"],
    ["rows", b.rows, "omitempty"],
    ["note_kind", b.noteKind, "omitempty"],
  ]);
}

export function richAnswer(a) {
  return record([
    ["blocks", (a.blocks ?? []).map(block)],
    ["source", a.source ?? ""],
    ["short_summary", a.shortSummary, "omitempty"],
  ]);
}

// ---- conversations

export function conversationListItem(c) {
  return record([
    ["id", c.id],
    ["name", c.name, "optional"],
    ["primary_document_id", c.primaryDocumentId, "optional"],
    ["pinned_at", optTime(c.pinnedAt), "optional"],
    ["updated_at", t(c.updatedAt)],
    ["turn_count", c.turns.length],
    ["active_profile_id", c.activeProfileId, "optional"],
    ["mode", c.mode, "optional"],
    ["repo_binding", c.repoBinding, "optional"],
    ["host", c.host, "optional"],
    ["type", c.type, "optional"],
    ["acp_bridge", c.acpBridge, "optional"],
  ]);
}

export function conversationCreated(c) {
  return record([
    ["id", c.id],
    ["created_at", t(c.createdAt)],
    ["updated_at", t(c.updatedAt)],
    ["primary_document_id", c.primaryDocumentId, "optional"],
    ["mode", c.mode, "optional"],
    ["type", c.type, "optional"],
  ]);
}

export function turnSummary(turn) {
  return record([
    ["id", turn.id],
    ["turn_number", turn.number],
    ["question", turn.question],
    ["answer", turn.answer ? richAnswer(turn.answer) : undefined, "optional"],
    ["role", turn.role, "optional"],
    ["model", turn.model, "optional"],
    ["provider", turn.provider, "optional"],
    ["source", turn.source, "omitempty"],
    ["created_at", t(turn.createdAt)],
  ]);
}

export function activeTaskInfo(task) {
  return record([
    ["task_id", task.id],
    ["kind", task.kind],
    ["status", task.status],
    ["model", task.model],
    ["started_at", t(task.startedAt)],
    ["last_activity_at", t(task.lastActivityAt)],
  ]);
}

export function commandStep(s) {
  return record([["text", s.text], ["tier", s.tier]]);
}

export function toolCall(call) {
  return record([
    ["id", call.id],
    ["name", call.name],
    ["arguments", call.arguments ?? {}],
    ["steps", call.steps?.map(commandStep), "omitempty"],
  ]);
}

export function pendingClarification(p) {
  return record([
    ["clarification_id", p.id],
    ["question", p.question],
    ["pending_tool_calls", p.toolCalls?.map(toolCall), "omitempty"],
    ["expires_at", t(p.expiresAt)],
    ["allow_always", p.allowAlways, "omitempty"],
  ]);
}

export function stagedFile(f) {
  return record([
    ["id", f.id],
    ["file_path", f.path],
    ["original_content", f.originalContent, "optional"],
    ["proposed_content", f.proposedContent],
    ["is_delete", !!f.isDelete],
  ]);
}

export function proposalSnapshot(p) {
  return record([
    ["id", p.id],
    ["description", p.description],
    ["status", p.status],
    ["created_at", t(p.createdAt)],
    ["submitted_at", optTime(p.submittedAt), "optional"],
    ["files", p.files.map(stagedFile)],
  ]);
}

export function conversationSnapshot(c, userId, { includeActiveTask }) {
  return record([
    ["id", c.id],
    ["user_id", userId],
    ["name", c.name, "optional"],
    ["slug", c.slug, "optional"],
    ["primary_document_id", c.primaryDocumentId, "optional"],
    ["pinned_at", optTime(c.pinnedAt), "optional"],
    ["created_at", t(c.createdAt)],
    ["updated_at", t(c.updatedAt)],
    ["turns", c.turns.map(turnSummary)],
    ["active_task", includeActiveTask && c.activeTask ? activeTaskInfo(c.activeTask) : undefined, "optional"],
    ["active_proposal", c.proposal ? proposalSnapshot(c.proposal) : undefined, "optional"],
    ["last_event_id", c.lastEventId, "omitempty"],
    ["pending_clarification", c.clarification ? pendingClarification(c.clarification) : undefined, "optional"],
  ]);
}

export function conversationStatus(c, { worker, workspace }) {
  return record([
    ["id", c.id],
    ["mode", c.mode ?? ""],
    ["repo_binding", c.repoBinding ?? ""],
    ["repo_binding_state", c.repoBinding ? "bound" : "unbound"],
    ["workspace_path", workspace?.path, "omitempty"],
    ["workspace_origin_url", workspace?.originUrl, "omitempty"],
    ["workspace_mismatch", !!(worker && c.repoBinding && worker.repoOriginUrl &&
      worker.repoOriginUrl !== c.repoBinding && !(worker.repos ?? []).includes(c.repoBinding))],
    ["attached_worker_id", c.attachedWorkerId, "omitempty"],
    ["local_worker_live", !!worker?.live],
    ["dev_worker_reachable", !!worker?.live],
    ["judge_enabled", c.judgeEnabled, "optional"],
    ["local_worker_slug", worker?.slug, "omitempty"],
    ["local_worker_path", worker?.root, "omitempty"],
    ["created_at", t(c.createdAt)],
    ["updated_at", t(c.updatedAt)],
  ]);
}

// ---- workers and bridges

export function localWorkerItem(w, conversations) {
  return record([
    ["worker_id", w.id],
    ["host", w.host],
    ["root", w.root, "omitempty"],
    ["repo_origin_url", w.repoOriginUrl, "omitempty"],
    ["branch", w.branch, "omitempty"],
    ["repos", w.repos, "omitempty"],
    ["live", !!w.live],
    ["conversations", conversations, "omitempty"],
  ]);
}

export function acpBridgeItem(b) {
  return record([
    ["bridge_id", b.id],
    ["profile", b.profile, "omitempty"],
    ["host", b.host, "omitempty"],
    ["default_cwd", b.defaultCwd, "omitempty"],
    ["live", !!b.live],
    ["last_used_at", optTime(b.lastUsedAt), "optional"],
  ]);
}

// ---- settings

export function memoryItem(m) {
  return record([
    ["id", m.id],
    ["type", m.type],
    ["content", m.content],
    ["title", m.title],
    ["created_at", t(m.createdAt)],
    ["updated_at", t(m.updatedAt)],
  ]);
}

export function policyEntry(p) {
  return record([
    ["id", p.id],
    ["repo_url", p.repoUrl],
    ["tool_name", p.toolName],
    ["match_type", p.matchType],
    ["match_pattern", p.matchPattern],
    ["auto_approve", !!p.autoApprove],
    ["created_at", t(p.createdAt)],
  ]);
}

export function modelProfile(p) {
  return record([
    ["id", p.id],
    ["name", p.name],
    ["overrides", p.overrides],
    ["created_at", t(p.createdAt)],
    ["updated_at", t(p.updatedAt)],
  ]);
}

export function modelRoleOption(r) {
  return record([["role", r.role], ["default_model", r.defaultModel], ["options", r.options]]);
}

export function activeProfile(p) {
  return record([["profile_id", p?.id ?? ""], ["name", p?.name ?? ""]]);
}

export function userProfile(u) {
  return record([["display_name", u.displayName, "omitempty"], ["timezone", u.timezone, "omitempty"]]);
}

// ---- small answers

export function activityChannelMinted(ch) {
  return record([["activity_channel_id", ch.id], ["registered_at", t(ch.registeredAt)]]);
}

export function attachmentUploaded(a) {
  return record([
    ["attachment_id", a.id],
    ["filename", a.filename],
    ["mime_type", a.mimeType],
    ["size_bytes", a.size],
    ["created_at", t(a.createdAt)],
  ]);
}

// ---- speech

export function speechConfig(cfg) {
  return record([
    ["stt", record([["available", cfg.stt.available], ["model", cfg.stt.model, "omitempty"]])],
    ["tts", record([
      ["available", cfg.tts.available],
      ["model", cfg.tts.model, "omitempty"],
      ["default_voice", cfg.tts.defaultVoice, "omitempty"],
      ["voices", cfg.tts.voices.map((v) => record([
        ["id", v.id],
        ["label", v.label, "omitempty"],
        ["gender", v.gender, "omitempty"],
        ["language", v.language, "omitempty"],
      ])), "omitempty"],
    ])],
    ["limits", record([
      ["max_audio_bytes", cfg.limits.maxAudioBytes],
      ["max_text_chars", cfg.limits.maxTextChars],
    ])],
  ]);
}

export function speechTranscript(tr) {
  return record([
    ["text", tr.text],
    ["language", tr.language, "omitempty"],
    ["duration_ms", tr.durationMs, "omitempty"],
    ["model", tr.model, "omitempty"],
  ]);
}

export function speechSpeakJob(job) {
  return record([
    ["job_id", job.id, "omitempty"],
    ["parts", job.parts.map((p) => record([["id", p.id], ["index", p.index]]))],
  ]);
}

// ---- bus

export function eventEnvelope(e) {
  return record([
    ["event_id", e.eventId],
    ["event_type", e.eventType],
    ["conversation_id", e.conversationId],
    ["conversation_name", e.conversationName, "omitempty"],
    ["activity_channel_id", e.activityChannelId, "omitempty"],
    ["payload", e.payload ?? null],
  ]);
}
