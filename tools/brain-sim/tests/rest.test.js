import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startTestSim, brainClient, multipart } from "./helpers.js";
import { violations } from "./schema.js";

let sim, api, token;

before(async () => {
  // parts take long enough to render that the first poll reliably finds them not ready
  sim = await startTestSim({ useEspeak: false, speechDelayMs: 500 });
  token = sim.issuer.mintSession().accessToken;
  api = brainClient(sim, () => token);
});
after(() => sim.stop());

function assertForm(kind, value, label) {
  assert.deepEqual(violations(kind, value), [], `${label}: ${JSON.stringify(value)}`);
}

test("every read endpoint answers with its documented JSON form", async () => {
  const table = [
    ["GET", "/api/conversations", "ConversationList"],
    ["GET", "/api/conversations/conv-welcome?include=active_task", "ConversationSnapshot"],
    ["GET", "/api/conversations/conv-relay?include=active_task", "ConversationSnapshot"],
    ["GET", "/api/conversations/conv-notes", "ConversationSnapshot"],
    ["GET", "/api/conversations/conv-relay/status", "ConversationStatus"],
    ["GET", "/api/conversations/conv-acp/status", "ConversationStatus"],
    ["GET", "/api/conversations/conv-relay/files", "FileListing"],
    ["GET", "/api/workers/local", "LocalWorkerList"],
    ["GET", "/api/acp/bridges", "ACPBridgeList"],
    ["GET", "/api/memories", ["MemoryItem"]],
    ["GET", "/api/user/policy", ["UserToolPolicyEntry"]],
    ["GET", "/api/model-profiles", ["ModelProfile"]],
    ["GET", "/api/config/profile-options", "ProfileOptions"],
    ["GET", "/api/user/active-profile", "ActiveProfile"],
    ["GET", "/api/user/profile", "UserProfile"],
    ["GET", "/api/speech/config", "SpeechConfigResponse"],
  ];
  for (const [method, path, kind] of table) {
    const r = await api(method, path);
    assert.equal(r.status, 200, `${method} ${path}: ${r.text}`);
    assertForm(kind, r.json, `${method} ${path}`);
  }
});

test("the seeded world has what the demo shows", async () => {
  const list = (await api("GET", "/api/conversations")).json.conversations;
  assert.equal(list[0].id, "conv-welcome", "the pinned conversation comes first");
  assert.ok(list[0].pinned_at);
  assert.ok(list.some((c) => c.repo_binding));
  assert.ok(list.some((c) => c.type === "acp" && c.acp_bridge));
  const workers = (await api("GET", "/api/workers/local")).json.workers;
  assert.deepEqual(workers.map((w) => w.live).sort(), [false, true]);
  assert.ok(workers.some((w) => w.repos?.length > 1));
  assert.ok(workers.find((w) => w.worker_id === "w-laptop").conversations.includes("conv-relay"));
  const roles = (await api("GET", "/api/config/profile-options")).json.roles;
  assert.ok(roles.length > 0 && roles.every((r) => r.options.includes(r.default_model)));

  // the settings panel has something of every kind to show
  const memories = (await api("GET", "/api/memories")).json;
  for (const type of ["user", "feedback", "reference"]) {
    assert.ok(memories.filter((m) => m.type === type).length >= 2, `several ${type} memories`);
  }
  const policies = (await api("GET", "/api/user/policy")).json;
  assert.ok(policies.some((p) => p.match_type === "exact") && policies.some((p) => p.match_type !== "exact"));
  assert.ok(policies.some((p) => p.repo_url) && policies.some((p) => !p.repo_url));
  assert.deepEqual(policies.map((p) => p.auto_approve).sort(), [false, true, true]);
  const profiles = (await api("GET", "/api/model-profiles")).json;
  assert.ok(profiles.length >= 2 && profiles.some((p) => p.overrides === null) && profiles.some((p) => p.overrides));
  const active = (await api("GET", "/api/user/active-profile")).json;
  assert.ok(profiles.some((p) => p.id === active.profile_id));
});

test("conversation creation, settings and binding", async () => {
  let r = await api("POST", "/api/conversations", { raw: "null", headers: { "Content-Type": "application/json" } });
  assert.equal(r.status, 201, r.text);
  assertForm("ConversationCreated", r.json, "create with null");

  r = await api("POST", "/api/conversations", { body: { mode: "code" } });
  assertForm("ConversationCreated", r.json, "create with mode");
  assert.equal(r.json.mode, "code");
  const id = r.json.id;

  r = await api("POST", "/api/conversations", { body: { type: "acp", acp_bridge: "acp-laptop" } });
  assert.equal(r.status, 201, r.text);
  assert.equal(r.json.type, "acp");

  assert.equal((await api("PUT", `/api/conversations/${id}/mode`, { body: { mode: "book" } })).status, 204);
  assert.equal((await api("PUT", `/api/conversations/${id}/active-profile`, { body: { profile_id: "prof-fast" } })).status, 204);
  assert.equal((await api("PUT", `/api/conversations/${id}/attachment`, { body: { worker_id: "w-laptop" } })).status, 204);
  const status = (await api("GET", `/api/conversations/${id}/status`)).json;
  assertForm("ConversationStatus", status, "status after attach");
  assert.equal(status.mode, "book");
  assert.equal(status.attached_worker_id, "w-laptop");
  assert.equal(status.local_worker_live, true);
  const item = (await api("GET", "/api/conversations")).json.conversations.find((c) => c.id === id);
  assert.equal(item.active_profile_id, "prof-fast");
  assert.ok(item.repo_binding);

  assert.equal((await api("PUT", `/api/conversations/${id}/attachment`, { body: { worker_id: "" } })).status, 204);
  assert.equal((await api("GET", `/api/conversations/${id}/status`)).json.attached_worker_id, undefined);
});

test("file listing: one directory per call, paths under it, directories end in /", async () => {
  const root = (await api("GET", "/api/conversations/conv-relay/files")).json.content;
  assert.match(root, /^README\.md\t\d+$/m);
  assert.match(root, /^src\/\t$/m);
  const sub = (await api("GET", "/api/conversations/conv-relay/files?path=docs")).json.content;
  assert.equal(sub, "docs/design notes.md\t4100\n");
  const nested = (await api("GET", "/api/conversations/conv-relay/files?path=frontend%2Fsrc%2F")).json.content;
  assert.match(nested, /^frontend\/src\/lib\/\t$/m);
});

test("memories, policies, profiles and the user profile change as asked", async () => {
  let r = await api("POST", "/api/memories", { body: { type: "fact", content: "Likes tea" } });
  assert.equal(r.status, 201);
  assertForm("CreatedId", r.json, "memory id");
  const mid = r.json.id;
  assert.equal((await api("PUT", `/api/memories/${mid}`, { body: { content: "Likes green tea" } })).status, 204);
  assert.equal((await api("GET", "/api/memories")).json.find((m) => m.id === mid).content, "Likes green tea");
  assert.equal((await api("DELETE", `/api/memories/${mid}`)).status, 204);
  assert.equal((await api("DELETE", `/api/memories/${mid}`)).status, 404);

  r = await api("PATCH", "/api/user/policy/pol-2", { body: { auto_approve: true } });
  assert.equal(r.status, 200);
  assertForm("UserToolPolicyEntry", r.json, "patched policy");
  assert.equal(r.json.auto_approve, true);
  assert.equal((await api("DELETE", "/api/user/policy/pol-3")).status, 204);

  r = await api("POST", "/api/model-profiles", { body: { name: "Local only", overrides: null } });
  assert.equal(r.status, 201);
  assertForm("ModelProfile", r.json, "created profile");
  assert.equal(r.json.overrides, null);
  const pid = r.json.id;
  r = await api("PUT", `/api/model-profiles/${pid}`, { body: { overrides: { coder: "qwen3-coder-30b" }, name: "Local" } });
  assertForm("ModelProfile", r.json, "updated profile");
  assert.deepEqual(r.json.overrides, { coder: "qwen3-coder-30b" });
  assert.equal((await api("PUT", "/api/user/active-profile", { body: { profile_id: pid } })).status, 204);
  assert.deepEqual((await api("GET", "/api/user/active-profile")).json, { profile_id: pid, name: "Local" });
  assert.equal((await api("DELETE", `/api/model-profiles/${pid}`)).status, 204);
  assert.deepEqual((await api("GET", "/api/user/active-profile")).json, { profile_id: "", name: "" });

  r = await api("PUT", "/api/user/profile", { body: { display_name: "Ada", timezone: "" } });
  assert.equal(r.status, 200);
  assert.deepEqual(r.json, { display_name: "Ada" }, "an empty timezone is left out");
  r = await api("PUT", "/api/user/profile", { body: { display_name: "Ada", timezone: "America/Chicago" } });
  assert.deepEqual(r.json, { display_name: "Ada", timezone: "America/Chicago" });
});

test("attachments are stored and served with type and file name", async () => {
  const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(32, 7)]);
  const cases = [
    { filename: "My Report.png", data: png, mime: "image/png" },
    { filename: 'quote".txt', data: Buffer.from("hello\n"), mime: "text/plain; charset=utf-8" },
    { filename: "empty.bin", data: Buffer.alloc(0), mime: "text/plain; charset=utf-8" },
  ];
  for (const c of cases) {
    const mp = multipart([{ name: "file", filename: c.filename, type: "application/octet-stream", data: c.data }]);
    const up = await api("POST", "/api/attachments", { raw: mp.body, headers: { "Content-Type": mp.contentType } });
    assert.equal(up.status, 201, up.text);
    assertForm("AttachmentUploaded", up.json, "upload");
    assert.equal(up.json.size_bytes, c.data.length);
    assert.equal(up.json.mime_type, c.mime);
    const down = await api("GET", `/api/attachments/${up.json.attachment_id}`);
    assert.equal(down.status, 200);
    assert.deepEqual(down.body, c.data);
    assert.equal(down.headers.get("content-type"), c.mime);
    // what a client that takes the first quoted filename would read
    const m = /filename="([^"]*)"/.exec(down.headers.get("content-disposition"));
    assert.equal(m[1], c.filename.replace(/"/g, "_"));
  }
});

test("speech: transcription and synthesis parts that answer 202 until rendered", async () => {
  const wav = Buffer.concat([Buffer.from("RIFF\x24\x7d\x00\x00WAVEfmt ", "latin1"), Buffer.alloc(24), Buffer.alloc(16000)]);
  wav.writeUInt32LE(32000, 28); // byte rate: 16 kHz mono s16
  let mp = multipart([{ name: "file", filename: "audio.wav", type: "application/octet-stream", data: wav }, { name: "language", data: "en" }]);
  let r = await api("POST", "/api/speech/transcribe", { raw: mp.body, headers: { "Content-Type": mp.contentType } });
  assert.equal(r.status, 200, r.text);
  assertForm("SpeechTranscript", r.json, "transcript");
  assert.ok(r.json.text.length > 0);
  assert.equal(r.json.language, "en");

  r = await api("POST", "/api/speech/speak", { body: { text: "First sentence. Second one! A third?", format: "wav" } });
  assert.equal(r.status, 200, r.text);
  assertForm("SpeechSpeakJob", r.json, "job");
  const [first] = r.json.parts;
  let part = await api("GET", `/api/speech/speak/part/${first.id}`);
  assert.equal(part.status, 202, "not rendered yet");
  const deadline = Date.now() + 5000;
  while (part.status === 202 && Date.now() < deadline) {
    await new Promise((res) => setTimeout(res, 20));
    part = await api("GET", `/api/speech/speak/part/${first.id}`);
  }
  assert.equal(part.status, 200);
  assert.equal(part.headers.get("content-type"), "audio/wav");
  assert.equal(part.body.toString("ascii", 0, 4), "RIFF");
  assert.equal(part.body.readUInt32LE(4), part.body.length - 8);
  assert.ok(part.headers.get("x-velk-speech-model"));
  assert.ok(part.headers.get("x-velk-speech-voice"));
});

test("bad requests: 401 without a valid token, 404 for unknown ids, 400 for malformed bodies", async () => {
  const json = (s) => ({ raw: s, headers: { "Content-Type": "application/json" } });
  const cases = [
    ["GET", "/api/conversations", { auth: false }, 401],
    ["GET", "/api/conversations", { headers: { Authorization: "Bearer nope" }, auth: false }, 401],
    ["GET", "/api/conversations", { headers: { Authorization: "Basic abc" }, auth: false }, 401],
    ["GET", "/api/conversations/nope", {}, 404],
    ["GET", "/api/conversations/a%2Fb/status", {}, 404],
    ["GET", "/api/conversations/%E0%A4%A", {}, 400],
    ["PUT", "/api/conversations/nope/mode", { body: { mode: "code" } }, 404],
    ["GET", "/api/attachments/nope", {}, 404],
    ["GET", "/api/speech/speak/part/nope", {}, 404],
    ["PATCH", "/api/user/policy/nope", { body: { auto_approve: true } }, 404],
    ["DELETE", "/api/model-profiles/nope", {}, 404],
    ["GET", "/api/nothing-here", {}, 404],
    ["DELETE", "/api/conversations", {}, 405],
    ["POST", "/api/conversations", json("{not json"), 400],
    ["POST", "/api/conversations", json("[1,2]"), 400],
    ["POST", "/api/conversations", { body: { mode: 7 } }, 400],
    ["POST", "/api/conversations", { body: { mode: "party" } }, 400],
    ["POST", "/api/conversations", { body: { type: "acp", acp_bridge: "nope" } }, 400],
    ["PUT", "/api/conversations/conv-relay/mode", json(""), 400],
    ["PUT", "/api/conversations/conv-relay/mode", { body: {} }, 400],
    ["PUT", "/api/conversations/conv-relay/attachment", { body: { worker_id: "nope" } }, 400],
    ["GET", "/api/conversations/conv-relay/files?path=..%2Fetc", {}, 400],
    ["GET", "/api/conversations/conv-relay/files?path=%2Fetc", {}, 400],
    ["GET", "/api/conversations/conv-relay/files?path=nope", {}, 404],
    ["POST", "/api/memories", { body: { type: "fact" } }, 400],
    ["PATCH", "/api/user/policy/pol-1", { body: { auto_approve: "yes" } }, 400],
    ["POST", "/api/model-profiles", { body: { name: "x", overrides: { coder: 1 } } }, 400],
    ["POST", "/api/model-profiles", { body: { name: "x", overrides: { nobody: "m" } } }, 400],
    ["PUT", "/api/user/profile", { body: { display_name: "x", timezone: "Mars/Base" } }, 400],
    ["PUT", "/api/user/profile", { body: { display_name: "x" } }, 400],
    ["POST", "/api/attachments", json("{}"), 400],
    ["POST", "/api/attachments", { raw: "--x\r\nbroken", headers: { "Content-Type": "multipart/form-data; boundary=x" } }, 400],
    ["POST", "/api/speech/speak", { body: { text: "  \n " } }, 400],
    ["POST", "/api/speech/speak", { body: { text: "hi", voice: "$(reboot)" } }, 400],
    ["POST", "/api/speech/speak", { body: { text: "hi", format: "mp3" } }, 400],
    ["POST", "/api/speech/speak", { body: { text: "x".repeat(5001) } }, 413],
  ];
  for (const [method, path, opts, want] of cases) {
    const r = await api(method, path, opts);
    assert.equal(r.status, want, `${method} ${path} ${JSON.stringify(opts.body ?? opts.raw ?? "")}: ${r.status} ${r.text}`);
    assert.match(r.headers.get("content-type"), /^text\/plain/);
    assert.ok(r.text.trim().length > 0 && r.text.length < 200, "a short text body");
  }
  // and the service still answers
  assert.equal((await api("GET", "/api/conversations")).status, 200);
});

test("an expired access token is refused", async () => {
  const now = Date.now();
  sim.issuer.now = () => now + 3 * 3600 * 1000;
  try {
    assert.equal((await api("GET", "/api/conversations")).status, 401);
  } finally {
    sim.issuer.now = () => Date.now();
  }
});
