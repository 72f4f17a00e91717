import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { connect, headers as natsHeaders } from "@nats-io/transport-node";
import { jetstream, jetstreamManager } from "@nats-io/jetstream";
import { startNats, startTestSim, brainClient } from "./helpers.js";
import { violations } from "./schema.js";
import { ulid } from "../src/ids.js";

const USER = "u-demo";
let nats, sim, nc, js, api, token;
const seen = []; // { subject, kind, channel, env }

before(async () => {
  nats = await startNats();
  sim = await startTestSim({ natsUrl: nats.url });
  token = sim.issuer.mintSession().accessToken;
  api = brainClient(sim, () => token);
  nc = await connect({ servers: nats.url });
  js = jetstream(nc);
  // JetStream-published events reach core subscribers too, so one wildcard sees everything.
  nc.subscribe(`velk.conv.${USER}.>`, {
    callback: (err, m) => {
      if (err) return;
      const t = m.subject.split(".");
      if (t[4] === "input") return;
      seen.push({ subject: m.subject, conv: t[3], kind: t[4], channel: t[5], env: JSON.parse(m.string()) });
    },
  });
});

after(async () => {
  await nc?.close();
  await sim?.stop();
  await nats?.stop();
});

async function newConversation(body = { mode: "general" }) {
  const r = await api("POST", "/api/conversations", { body });
  assert.equal(r.status, 201, r.text);
  return r.json.id;
}

function send(conv, type, payload, { channel = "ch-test", auth = `Bearer ${token}`, origin = "ORIGIN1", voice, raw } = {}) {
  const h = natsHeaders();
  if (auth) h.set("Authorization", auth);
  const env = { input_id: ulid(), activity_channel_id: channel, type, payload, source: "zuzo", origin_id: origin };
  if (voice) env.voice = true;
  return js.publish(`velk.conv.${USER}.${conv}.input`, raw ?? JSON.stringify(env), { headers: h });
}

const events = (conv) => seen.filter((e) => e.conv === conv);
const types = (conv) => events(conv).map((e) => e.env.event_type);

async function waitFor(conv, type, { count = 1, timeout = 10_000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const found = events(conv).filter((e) => e.env.event_type === type);
    if (found.length >= count) return found[count - 1];
    if (Date.now() > deadline) assert.fail(`no ${type} (x${count}) for ${conv}; saw ${types(conv).join(", ")}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

test("the seven streams exist with their subjects and ages, and input is consumed durably", async () => {
  const jsm = await jetstreamManager(nc);
  const want = {
    VELK_INPUT: [["velk.conv.*.*.input"], 15],
    VELK_ATTENTION: [["velk.conv.*.*.attention"], 15],
    VELK_LIFECYCLE: [["velk.conv.*.*.lifecycle"], 15],
    VELK_INGEST: [["velk.ingest.*"], 168 * 60],
    VELK_MM_RAW: [["velk.mm.raw"], 168 * 60],
    VELK_DEV: [["velk.dev.mission.*", "velk.dev.result.*", "velk.dev.mission.local.*", "velk.dev.result.local.*"], 240],
    VELK_TASK: [["velk.task.mission.*", "velk.task.result.*"], 240],
  };
  for (const [name, [subjects, minutes]] of Object.entries(want)) {
    const info = await jsm.streams.info(name);
    assert.deepEqual(info.config.subjects, subjects, name);
    assert.equal(info.config.max_age, minutes * 60 * 1e9, name);
  }
  const consumer = await jsm.consumers.info("VELK_INPUT", "brain-sim-agent");
  assert.equal(consumer.config.durable_name, "brain-sim-agent");
  assert.equal(consumer.config.ack_policy, "explicit");
});

test("a turn: echo, task start and end, steps on the channel and broadcast, a rich answer, a rename", async () => {
  const conv = await newConversation();
  await waitFor(conv, "lifecycle.conversation_created");
  await send(conv, "turn", { question: "How is the relay doing?" }, { voice: true });
  const done = await waitFor(conv, "attention.done");
  await waitFor(conv, "lifecycle.conversation_renamed");

  for (const e of events(conv)) assert.deepEqual(violations("EventEnvelope", e.env), [], JSON.stringify(e.env));

  const echo = await waitFor(conv, "attention.user_message");
  const turnId = echo.env.payload.turn_id;
  assert.ok(turnId);
  assert.equal(echo.env.payload.origin_id, "ORIGIN1");
  assert.equal(echo.env.payload.question, "How is the relay doing?");
  assert.equal(echo.env.payload.source, "zuzo");
  assert.equal(echo.env.activity_channel_id, "ch-test");

  const order = types(conv).filter((t) => /^(attention|lifecycle)\./.test(t));
  assert.deepEqual(order, [
    "lifecycle.conversation_created", "attention.user_message", "lifecycle.task_started",
    "attention.done", "lifecycle.task_finished", "lifecycle.conversation_renamed",
  ]);

  const steps = events(conv).filter((e) => e.kind === "activity" || e.kind === "subagent");
  assert.ok(steps.every((e) => e.env.payload.turn_id === turnId || e.env.event_type === "subagent.note"));
  const on = (kind, channel) => steps.filter((e) => e.kind === kind && e.channel === channel).map((e) => e.env.event_type);
  assert.ok(on("activity", "ch-test").includes("activity.llm_start"));
  assert.ok(on("activity", "ch-test").includes("activity.tool_start"));
  assert.ok(on("activity", "ch-test").includes("activity.tool_end"));
  assert.ok(on("activity", "broadcast").includes("activity.llm_end"));
  assert.ok(on("subagent", "ch-test").includes("subagent.tool_start"));
  assert.deepEqual(on("subagent", "broadcast"), ["subagent.note"]);
  const starts = steps.filter((e) => e.env.event_type === "activity.tool_start");
  assert.ok(starts.every((e) => e.env.payload.step_number > 0 && e.env.payload.tool_name && e.env.payload.input_summary));

  const p = done.env.payload;
  assert.equal(p.turn_id, turnId);
  assert.equal(p.origin_id, "ORIGIN1");
  assert.equal(p.voice, true);
  assert.deepEqual(violations("RichAnswer", p.answer), []);
  assert.ok(p.answer.short_summary);
  assert.deepEqual([...new Set(p.answer.blocks.map((b) => b.type))].sort(),
    ["code", "heading", "list", "note", "paragraph", "quote", "table"]);

  const renamed = await waitFor(conv, "lifecycle.conversation_renamed");
  assert.equal(renamed.env.payload.new_name, "How is the relay doing?");
  const history = (await api("GET", `/api/conversations/${conv}?include=active_task`)).json;
  assert.equal(history.name, "How is the relay doing?");
  assert.equal(history.turns.length, 1);
  assert.equal(history.turns[0].id, turnId);
  assert.ok(history.turns[0].answer);
  assert.equal(history.active_task, undefined);
});

test("attachments of a turn are echoed and read", async () => {
  const conv = await newConversation();
  const att = sim.store.addAttachment({ filename: "notes.txt", mimeType: "text/plain", data: Buffer.from("hi") });
  const refs = [{ id: att.id, mime_type: "text/plain", filename: "notes.txt" }, { id: "gone", mime_type: "image/png", filename: "x.png" }];
  await send(conv, "turn", { question: "What is in these files?", attachments: refs });
  await waitFor(conv, "attention.done");
  assert.deepEqual((await waitFor(conv, "attention.user_message")).env.payload.attachments, refs);
  const reads = events(conv).filter((e) => e.env.event_type === "activity.tool_end" && e.env.payload.tool_name === "read_attachment");
  assert.deepEqual(reads.map((e) => [e.env.payload.input_summary, e.env.payload.error ?? ""]),
    [["notes.txt", ""], ["x.png", "attachment not found"]]);
});

test("lifecycle events for mode change, repo binding and pinning", async () => {
  const conv = await newConversation();
  await api("PUT", `/api/conversations/${conv}/mode`, { body: { mode: "code" } });
  assert.equal((await waitFor(conv, "lifecycle.conversation_mode_changed")).env.payload.new_mode, "code");
  await api("PUT", `/api/conversations/${conv}/attachment`, { body: { worker_id: "w-laptop" } });
  const bound = await waitFor(conv, "lifecycle.conversation_repo_bound");
  assert.match(bound.env.payload.binding, /velk-zuzo\.git$/);
  assert.equal(bound.env.payload.repo, "velk-zuzo");
  await send(conv, "turn", { question: "/pin" });
  await waitFor(conv, "lifecycle.conversation_pinned");
  await send(conv, "turn", { question: "/bind_repo https://forge.example.com/demo/notes.git" });
  assert.equal((await waitFor(conv, "lifecycle.conversation_repo_bound", { count: 2 })).env.payload.repo, "notes");
  const list = (await api("GET", "/api/conversations")).json.conversations;
  const item = list.find((c) => c.id === conv);
  assert.ok(item.pinned_at);
  assert.equal(item.repo_binding, "https://forge.example.com/demo/notes.git");
});

test("tool approval: every tier, a file write, both standing answers offered; 'always' adds a rule", async () => {
  const conv = await newConversation({ mode: "code" });
  await send(conv, "turn", { question: "Please approve running the tests" });
  const clar = (await waitFor(conv, "attention.clarification")).env.payload;
  assert.equal(clar.allow_always, true);
  assert.equal(clar.allow_convo, true);
  const calls = clar.pending_tool_calls;
  for (const c of calls) assert.deepEqual(violations("ToolCall", c), []);
  const bash = calls.find((c) => c.name === "bash");
  assert.deepEqual(bash.steps.map((s) => s.tier).sort(), ["blacklist", "greylist", "whitelist"]);
  assert.ok(calls.some((c) => c.name === "write_file"));

  const snap = (await api("GET", `/api/conversations/${conv}?include=active_task`)).json;
  assert.deepEqual(violations("ConversationSnapshot", snap), []);
  assert.equal(snap.pending_clarification.clarification_id, clar.clarification_id);
  assert.ok(snap.active_task);

  const policiesBefore = (await api("GET", "/api/user/policy")).json.length;
  await send(conv, "clarification_answer", { clarification_id: clar.clarification_id, answer: "always" });
  const resolved = await waitFor(conv, "attention.clarification_resolved");
  assert.equal(resolved.env.payload.clarification_id, clar.clarification_id);
  await waitFor(conv, "attention.done");
  await waitFor(conv, "lifecycle.task_finished");
  assert.equal((await api("GET", "/api/user/policy")).json.length, policiesBefore + 1);
  assert.equal((await api("GET", `/api/conversations/${conv}`)).json.pending_clarification, undefined);

  // a second answer to the same clarification loses
  await send(conv, "clarification_answer", { clarification_id: clar.clarification_id, answer: "no" }, { channel: "ch-other" });
  const rejected = await waitFor(conv, "activity.clarification_answer_rejected");
  assert.equal(rejected.channel, "ch-other");
  assert.equal(rejected.env.payload.winning_answer, "always");
  assert.equal(rejected.env.payload.winning_ui, "zuzo");
});

test("tool approval answered no: the call is denied and the turn still answers", async () => {
  const conv = await newConversation();
  await send(conv, "turn", { question: "approve this please" });
  const clar = (await waitFor(conv, "attention.clarification")).env.payload;
  await send(conv, "clarification_answer", { clarification_id: clar.clarification_id, answer: "no" });
  await waitFor(conv, "attention.done");
  const ends = events(conv).filter((e) => e.env.event_type === "activity.tool_end");
  assert.ok(ends.some((e) => e.env.payload.denied === true));
});

test("an approval of changes: a write with content, an edit with old and new text, a patch", async () => {
  const conv = await newConversation({ mode: "code" });
  await send(conv, "turn", { question: "approve the edits" });
  const clar = (await waitFor(conv, "attention.clarification")).env.payload;
  for (const c of clar.pending_tool_calls) assert.deepEqual(violations("ToolCall", c), []);
  const [write, edit, patch] = clar.pending_tool_calls.map((c) => c.arguments);
  assert.match(write.path, /\.md$/);
  assert.ok(write.content.split("\n").length > 3);
  assert.match(edit.file_path, /\.ts$/);
  assert.notEqual(edit.old_string, edit.new_string);
  assert.match(patch.patch, /^--- a\/Makefile\n\+\+\+ b\/Makefile\n@@ -1,5 \+1,6 @@\n/);
  assert.equal(clar.allow_convo, true);

  await send(conv, "clarification_answer", { clarification_id: clar.clarification_id, answer: "yes" });
  await waitFor(conv, "attention.done");
  const ends = events(conv).filter((e) => e.env.event_type === "activity.tool_end").map((e) => e.env.payload);
  assert.deepEqual(ends.map((p) => [p.tool_name, !!p.denied]), [["write_file", false], ["edit_file", false], ["apply_patch", false]]);
});

test("a free-text question: the answer resolves it and the turn continues", async () => {
  const conv = await newConversation();
  await send(conv, "turn", { question: "Ask me which branch to use" });
  const clar = (await waitFor(conv, "attention.clarification")).env.payload;
  assert.equal(clar.pending_tool_calls, undefined);
  assert.ok(clar.question);
  await send(conv, "clarification_answer", { clarification_id: clar.clarification_id, answer: "develop" });
  await waitFor(conv, "attention.clarification_resolved");
  const done = await waitFor(conv, "attention.done");
  assert.match(JSON.stringify(done.env.payload.answer), /develop/);
});

test("a failing turn ends in attention.error and task_errored", async () => {
  const conv = await newConversation();
  await send(conv, "turn", { question: "this one will fail" });
  const err = await waitFor(conv, "attention.error");
  assert.ok(err.env.payload.error);
  const echo = await waitFor(conv, "attention.user_message");
  assert.equal(err.env.payload.turn_id, echo.env.payload.turn_id);
  await waitFor(conv, "lifecycle.task_errored");
  assert.ok(!types(conv).includes("attention.done"));
});

test("a long turn is cancelled by a cancel input", async () => {
  const conv = await newConversation();
  await send(conv, "turn", { question: "run the long job" });
  await waitFor(conv, "lifecycle.task_started");
  await waitFor(conv, "activity.tool_start");
  await send(conv, "cancel", null);
  await waitFor(conv, "lifecycle.task_cancelled");
  assert.ok(!types(conv).includes("attention.done"));
  assert.equal((await api("GET", `/api/conversations/${conv}?include=active_task`)).json.active_task, undefined);
  // the conversation takes new turns afterwards
  await send(conv, "turn", { question: "hello again" });
  await waitFor(conv, "attention.done");
});

test("inputs without a valid bearer token are rejected; malformed inputs are dropped", async () => {
  const conv = await newConversation();
  await send(conv, "turn", { question: "no token" }, { auth: null, channel: "ch-a" });
  await send(conv, "turn", { question: "bad token" }, { auth: "Bearer made-up", channel: "ch-b" });
  const first = await waitFor(conv, "activity.auth_rejected");
  const second = await waitFor(conv, "activity.auth_rejected", { count: 2 });
  assert.deepEqual([first.channel, second.channel], ["ch-a", "ch-b"]);
  assert.equal(first.env.payload.reason, "missing bearer token");
  assert.equal(second.env.payload.reason, "invalid or expired token");

  const twice = natsHeaders();
  twice.append("Authorization", `Bearer ${token}`);
  twice.append("Authorization", `Bearer ${token}`);
  const env = { input_id: ulid(), activity_channel_id: "ch-d", type: "turn", payload: { question: "twice" } };
  await js.publish(`velk.conv.${USER}.${conv}.input`, JSON.stringify(env), { headers: twice });
  assert.equal((await waitFor(conv, "activity.auth_rejected", { count: 3 })).env.payload.reason,
    "more than one Authorization header");

  const h = natsHeaders();
  h.set("authorization", `Bearer ${token}`); // header names are not case-sensitive
  for (const raw of ["{not json", "[]", '"text"', JSON.stringify({ input_id: "x", type: "turn", payload: { question: 5 } }),
    JSON.stringify({ input_id: "y", type: "dance", payload: null })]) {
    await js.publish(`velk.conv.${USER}.${conv}.input`, raw, { headers: h });
  }
  await send(conv, "turn", { question: "still there?" }, { channel: "ch-c" });
  const done = await waitFor(conv, "attention.done");
  assert.ok(!types(conv).includes("attention.user_message") || events(conv)
    .filter((e) => e.env.event_type === "attention.user_message")
    .every((e) => e.env.payload.question === "still there?"));
  assert.equal(done.env.activity_channel_id, "ch-c");
});
