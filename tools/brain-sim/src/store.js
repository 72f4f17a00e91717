// In-memory state of the brain service for one user. The REST routes and the agent side share
// it; changes that clients learn about on the bus are announced with a "lifecycle" event
// (conversation id, event type, payload), which the agent side publishes.
import { EventEmitter } from "node:events";
import { mkdtempSync, rmSync, unlink } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ulid } from "./ids.js";
import { notFound, badRequest } from "./http.js";
import { seed } from "./seed.js";
import { generatedConversations } from "./generated.js";

export const MODES = ["general", "code", "book", "skill", "code-cowork"];

const MAX_ATTACHMENTS = 200;

export class Store extends EventEmitter {
  constructor({ userId, now = () => Date.now(), extraConversations = 0 }) {
    super();
    this.userId = userId;
    this.now = now;
    const s = seed(now());
    this.conversations = new Map(s.conversations.map((c) => [c.id, c]));
    for (const c of generatedConversations(extraConversations, now())) this.conversations.set(c.id, c);
    this.workers = s.workers;
    this.bridges = s.bridges;
    this.memories = s.memories;
    this.policies = s.policies;
    this.profiles = s.profiles;
    this.roleOptions = s.roleOptions;
    this.workspace = s.workspace;
    this.userProfile = s.userProfile;
    this.activeProfileId = s.activeProfileId;
    this.channels = new Map();
    this.attachments = new Map();
  }

  date() {
    return new Date(this.now());
  }

  lifecycle(convId, type, payload) {
    this.emit("lifecycle", convId, type, payload);
  }

  // ---- conversations

  listConversations() {
    const pinned = (c) => (c.pinnedAt ? 1 : 0);
    return [...this.conversations.values()].sort(
      (a, b) => pinned(b) - pinned(a) || b.updatedAt - a.updatedAt,
    );
  }

  conversation(id) {
    const c = this.conversations.get(id);
    if (!c) throw notFound("conversation not found");
    return c;
  }

  createConversation(req) {
    if (req.mode !== undefined && !MODES.includes(req.mode)) throw badRequest(`unknown mode ${JSON.stringify(req.mode)}`);
    if (req.type !== undefined && req.type !== "" && req.type !== "acp") throw badRequest("type must be \"acp\" or empty");
    if (req.type === "acp") {
      if (!req.acpBridge) throw badRequest("acp_bridge is required for an ACP conversation");
      if (!this.bridges.some((b) => b.id === req.acpBridge)) throw badRequest("unknown acp_bridge");
    } else if (req.acpBridge) {
      throw badRequest("acp_bridge needs type \"acp\"");
    }
    const now = this.date();
    const c = {
      id: ulid(),
      primaryDocumentId: req.primaryDocumentId,
      mode: req.mode || (req.type === "acp" ? "code-cowork" : "general"),
      type: req.type || undefined,
      host: req.host,
      acpBridge: req.acpBridge,
      acpCwd: req.acpCwd,
      acpSessionId: req.acpSessionId,
      createdAt: now,
      updatedAt: now,
      turns: [],
    };
    if (c.type === "acp") {
      const bridge = this.bridges.find((b) => b.id === c.acpBridge);
      bridge.lastUsedAt = now;
      c.host ??= bridge.host;
    }
    this.conversations.set(c.id, c);
    this.lifecycle(c.id, "lifecycle.conversation_created", {
      name: "", mode: c.mode, ...(c.type ? { type: c.type } : {}),
    });
    return c;
  }

  touch(c) {
    c.updatedAt = this.date();
  }

  setMode(id, mode) {
    const c = this.conversation(id);
    if (!MODES.includes(mode)) throw badRequest(`unknown mode ${JSON.stringify(mode)}`);
    const old = c.mode ?? "";
    c.mode = mode;
    this.touch(c);
    if (old !== mode) this.lifecycle(c.id, "lifecycle.conversation_mode_changed", { old_mode: old, new_mode: mode });
  }

  setConversationProfile(id, profileId) {
    const c = this.conversation(id);
    if (profileId !== "" && !this.profiles.some((p) => p.id === profileId)) throw badRequest("unknown profile_id");
    c.activeProfileId = profileId || undefined;
    this.touch(c);
  }

  // Binds the conversation to a local worker ("" detaches). A worker with a checkout also binds
  // the conversation to that checkout's repository.
  attachWorker(id, workerId) {
    const c = this.conversation(id);
    if (workerId === "") {
      c.attachedWorkerId = undefined;
      this.touch(c);
      return;
    }
    const w = this.workers.find((x) => x.id === workerId);
    if (!w) throw badRequest("unknown worker_id");
    c.attachedWorkerId = w.id;
    c.host = w.host;
    this.touch(c);
    if (w.repoOriginUrl && c.repoBinding !== w.repoOriginUrl) this.bindRepo(c, w.repoOriginUrl);
  }

  bindRepo(c, repo) {
    c.repoBinding = repo;
    this.touch(c);
    const name = repo.replace(/\.git$/, "").split("/").filter(Boolean).pop() ?? repo;
    this.lifecycle(c.id, "lifecycle.conversation_repo_bound", { binding: repo, repo: name });
  }

  setPinned(c, pinned) {
    c.pinnedAt = pinned ? this.date() : undefined;
    this.lifecycle(c.id, pinned ? "lifecycle.conversation_pinned" : "lifecycle.conversation_unpinned", {});
  }

  rename(c, name) {
    const old = c.name ?? "";
    c.name = name;
    this.touch(c);
    this.lifecycle(c.id, "lifecycle.conversation_renamed", { old_name: old, new_name: name });
  }

  workerOf(c) {
    return c.attachedWorkerId ? this.workers.find((w) => w.id === c.attachedWorkerId) : undefined;
  }

  // "path\tsize" lines for one directory of the workspace; directories end in "/" and have no
  // size. Paths carry the listed directory as their prefix.
  listFiles(id, path) {
    this.conversation(id);
    const clean = (path ?? "").replace(/^\.\/+/, "").replace(/\/+$/, "");
    if (clean.startsWith("/")) throw badRequest("path must be relative");
    const parts = clean === "" ? [] : clean.split("/");
    if (parts.some((p) => p === "" || p === "." || p === "..")) throw badRequest("path must not contain empty, . or .. parts");
    let dir = this.workspace;
    for (const p of parts) {
      dir = dir[p + "/"];
      if (!dir) throw notFound("no such directory");
    }
    const prefix = parts.length ? parts.join("/") + "/" : "";
    return Object.entries(dir)
      .map(([name, v]) => (name.endsWith("/") ? `${prefix}${name}\t` : `${prefix}${name}\t${v}`))
      .join("\n") + "\n";
  }

  // ---- activity channels

  mintChannel() {
    const ch = { id: "ch-" + ulid().toLowerCase(), registeredAt: this.date() };
    this.channels.set(ch.id, ch);
    return ch;
  }

  // ---- memories

  memory(id) {
    const m = this.memories.find((x) => x.id === id);
    if (!m) throw notFound("memory not found");
    return m;
  }

  createMemory(type, content) {
    if (type.trim() === "") throw badRequest("type must not be empty");
    if (content.trim() === "") throw badRequest("content must not be empty");
    const now = this.date();
    const m = { id: ulid(), type, content, title: content.split("\n")[0].slice(0, 60), createdAt: now, updatedAt: now };
    this.memories.push(m);
    return m;
  }

  updateMemory(id, content) {
    const m = this.memory(id);
    if (content.trim() === "") throw badRequest("content must not be empty");
    m.content = content;
    m.updatedAt = this.date();
  }

  deleteMemory(id) {
    this.memory(id);
    this.memories = this.memories.filter((m) => m.id !== id);
  }

  // ---- tool policies

  policy(id) {
    const p = this.policies.find((x) => x.id === id);
    if (!p) throw notFound("policy not found");
    return p;
  }

  addPolicy(rule) {
    const p = { id: ulid(), createdAt: this.date(), ...rule };
    this.policies.push(p);
    return p;
  }

  deletePolicy(id) {
    this.policy(id);
    this.policies = this.policies.filter((p) => p.id !== id);
  }

  // ---- model profiles

  profile(id) {
    const p = this.profiles.find((x) => x.id === id);
    if (!p) throw notFound("model profile not found");
    return p;
  }

  #checkProfile(name, overrides) {
    if (name.trim() === "") throw badRequest("name must not be empty");
    const roles = new Set(this.roleOptions.map((r) => r.role));
    for (const role of Object.keys(overrides ?? {})) {
      if (!roles.has(role)) throw badRequest(`unknown role ${JSON.stringify(role)}`);
    }
  }

  createProfile(name, overrides) {
    this.#checkProfile(name, overrides);
    const now = this.date();
    const p = { id: ulid(), name, overrides, createdAt: now, updatedAt: now };
    this.profiles.push(p);
    return p;
  }

  updateProfile(id, name, overrides) {
    const p = this.profile(id);
    this.#checkProfile(name, overrides);
    Object.assign(p, { name, overrides, updatedAt: this.date() });
    return p;
  }

  deleteProfile(id) {
    this.profile(id);
    this.profiles = this.profiles.filter((p) => p.id !== id);
    if (this.activeProfileId === id) this.activeProfileId = "";
    for (const c of this.conversations.values()) if (c.activeProfileId === id) c.activeProfileId = undefined;
  }

  setActiveProfile(id) {
    if (id !== "") this.profile(id);
    this.activeProfileId = id;
  }

  activeProfile() {
    return this.profiles.find((p) => p.id === this.activeProfileId);
  }

  // ---- attachments

  // Large uploads live in files under a private directory of this process.
  spillDir() {
    this.spillPath ??= mkdtempSync(join(tmpdir(), "brain-sim-uploads-"));
    return this.spillPath;
  }

  dispose() {
    if (this.spillPath) rmSync(this.spillPath, { recursive: true, force: true });
    this.spillPath = undefined;
  }

  // Either `data` (held in memory) or `path` (a file in spillDir()) with its `size`.
  addAttachment({ filename, mimeType, data, path, size = data?.length }) {
    if (this.attachments.size >= MAX_ATTACHMENTS) {
      const oldest = this.attachments.values().next().value; // drop the oldest
      this.attachments.delete(oldest.id);
      if (oldest.path) unlink(oldest.path, () => {});
    }
    const a = { id: ulid(), filename, mimeType, data, path, size, createdAt: this.date() };
    this.attachments.set(a.id, a);
    return a;
  }

  attachment(id) {
    const a = this.attachments.get(id);
    if (!a) throw notFound("attachment not found");
    return a;
  }
}
