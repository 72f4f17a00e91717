// Scripted turns. A turn's question picks its script by keyword:
//   "approve"                 tool approval (bash steps of every tier, a file write)
//   "approve" + "edit"/"write"/"patch"/"change"
//                             tool approval of changes: a file write with content, an edit
//                             with old and new text, a patch
//   "ask me" / "question"     a free-text question, answered through the message box
//   "fail"                    the turn fails
//   "long"                    runs long enough to be cancelled
//   "/pin", "/unpin", "/bind_repo URL", "/status", "/usage", "/compact", "/remember TEXT"
//   anything else             an ordinary answer that uses every block type
// One turn runs per conversation at a time; later turns wait their turn.
import { ulid } from "./ids.js";
import * as wire from "./wire.js";

const MODEL = "claude-sonnet-4";
const CLARIFICATION_TTL_MS = 10 * 60_000;

class Cancelled extends Error {}
class TurnFailed extends Error {}

export function pickScript(question) {
  const q = question.trim().toLowerCase();
  if (q.startsWith("/")) return "command";
  if (/\bapprov/.test(q)) return /\b(edit|writ|patch|chang)/.test(q) ? "changes" : "approval";
  if (/\bask me\b|\bquestion\b/.test(q)) return "question";
  if (/\bfail/.test(q)) return "fail";
  if (/\blong\b/.test(q)) return "long";
  return "answer";
}

// The name a conversation gets after its first turn.
export function nameFromQuestion(q) {
  const words = q.replace(/\s+/g, " ").trim().split(" ").slice(0, 6).join(" ");
  const name = words.length > 48 ? words.slice(0, 47) + "…" : words;
  return name || "New conversation";
}

// One running turn: its publishing helpers and its cancellation.
class TurnContext {
  constructor(runner, conv, input) {
    this.runner = runner;
    this.bus = runner.bus;
    this.store = runner.store;
    this.userId = runner.store.userId;
    this.conv = conv;
    this.input = input;
    this.channel = input.channel;
    this.turnId = ulid();
    this.taskId = ulid();
    this.stepNo = 0;
    this.cancelled = false;
    this.wakers = new Set();
    this.clarification = null; // { id, resolve, reject }
  }

  get pace() {
    return this.runner.paceMs;
  }

  cancel() {
    this.cancelled = true;
    for (const w of this.wakers) w();
    this.clarification?.reject(new Cancelled());
  }

  sleep(ms) {
    if (this.cancelled) return Promise.reject(new Cancelled());
    return new Promise((resolve, reject) => {
      const wake = () => {
        clearTimeout(timer);
        this.wakers.delete(wake);
        reject(new Cancelled());
      };
      const timer = setTimeout(() => {
        this.wakers.delete(wake);
        resolve();
      }, ms);
      this.wakers.add(wake);
    });
  }

  attention(type, payload) {
    return this.bus.publishAttention(this.userId, this.conv, type, payload, this.channel);
  }

  lifecycle(type, payload) {
    return this.bus.publishLifecycle(this.userId, this.conv, type, payload, this.channel);
  }

  activity(type, payload, { broadcast = false } = {}) {
    this.touchTask();
    this.bus.publishActivity(this.userId, this.conv, type, { turn_id: this.turnId, ...payload },
      broadcast ? "broadcast" : this.channel);
  }

  subagent(type, payload, { broadcast = false } = {}) {
    this.touchTask();
    this.bus.publishSubagent(this.userId, this.conv, type, { turn_id: this.turnId, ...payload },
      broadcast ? "broadcast" : this.channel);
  }

  touchTask() {
    if (this.conv.activeTask) this.conv.activeTask.lastActivityAt = this.store.date();
  }

  async llm(opts = {}) {
    const step = ++this.stepNo;
    const model = opts.model ?? MODEL;
    this.activity("activity.llm_start", { step_number: step, model }, opts);
    await this.sleep(this.pace);
    this.activity("activity.llm_end", {
      step_number: step, model, duration_ms: this.pace, tokens_in: 1200 + step * 310, tokens_out: 180 + step * 45,
    }, opts);
  }

  async tool(name, summary, { error = "", denied = false, broadcast = false, slow = 1 } = {}) {
    const step = ++this.stepNo;
    this.activity("activity.tool_start", { step_number: step, tool_name: name, input_summary: summary }, { broadcast });
    try {
      await this.sleep(this.pace * slow);
    } catch (err) {
      this.activity("activity.tool_end", { step_number: step, tool_name: name, input_summary: summary, duration_ms: 0, error: "cancelled" });
      throw err;
    }
    const end = { step_number: step, tool_name: name, input_summary: summary, duration_ms: this.pace * slow };
    if (error) end.error = error;
    if (denied) end.denied = true;
    this.activity("activity.tool_end", end, { broadcast });
  }

  async subagentRun(role, tools, note) {
    const runId = ulid();
    for (const [name, opts] of tools) {
      const step = ++this.stepNo;
      this.subagent("subagent.tool_start", { step_number: step, tool_name: name, subagent_run_id: runId, subagent_role: role });
      await this.sleep(this.pace);
      this.subagent("subagent.tool_end", {
        step_number: step, duration_ms: this.pace, error: opts?.error ?? "", denied: false, subagent_run_id: runId,
      });
    }
    // notes are of interest to every client watching the conversation
    this.subagent("subagent.note", { text: note, subagent_run_id: runId, subagent_role: role }, { broadcast: true });
  }

  // Publishes a clarification and waits for its answer (or cancellation, or expiry).
  async ask({ question, toolCalls, allowAlways = false, allowConvo = false }) {
    const clar = {
      id: ulid(), question, toolCalls, allowAlways,
      expiresAt: new Date(this.store.now() + CLARIFICATION_TTL_MS),
    };
    this.conv.clarification = clar;
    const payload = {
      turn_id: this.turnId,
      ...wire.pendingClarification(clar),
      allow_convo: allowConvo,
    };
    const answered = new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new TurnFailed("clarification expired")), CLARIFICATION_TTL_MS);
      timer.unref?.();
      this.clarification = {
        id: clar.id,
        resolve: (a) => { clearTimeout(timer); resolve(a); },
        reject: (e) => { clearTimeout(timer); reject(e); },
      };
    });
    await this.attention("attention.clarification", payload);
    try {
      return await answered;
    } finally {
      this.clarification = null;
      if (this.conv.clarification?.id === clar.id) this.conv.clarification = undefined;
    }
  }
}

// ---- scripts: each returns the rich answer (internal form) of a successful turn

function fullAnswer(question, voice) {
  return {
    source: "brain-sim",
    shortSummary: voice ? "Here is the short version: all checks passed." : "All checks passed.",
    blocks: [
      { type: "heading", level: 2, content: "What I found" },
      { type: "paragraph", content: `You asked: "${question.slice(0, 200)}". I looked through the workspace and ran the checks.` },
      { type: "list", ordered: true, items: [
        [{ type: "paragraph", content: "Read the relay manager" }],
        [{ type: "paragraph", content: "Searched for durable consumer names" }],
        [{ type: "paragraph", content: "Asked a researcher sub-agent" }],
      ] },
      { type: "list", items: [[{ type: "paragraph", content: "No failing tests" }], [{ type: "paragraph", content: "No lint warnings" }]] },
      { type: "code", language: "bash", lines: ["make test", "ctest --output-on-failure"] },
      { type: "table", headers: ["check", "result"], rows: [["unit tests", "passed"], ["lint", "clean"]] },
      { type: "quote", content: "Make it work, make it right, make it fast." },
      { type: "note", noteKind: "warning", content: "This answer comes from the local stand-in, not a real agent." },
    ],
  };
}

function paragraphs(...texts) {
  return { source: "brain-sim", blocks: texts.map((content) => ({ type: "paragraph", content })) };
}

// The calls of the "changes" approval, in the argument shapes agents use for them.
function changeCalls() {
  return [
    {
      id: ulid(), name: "write_file",
      arguments: {
        path: "docs/release-notes.md",
        content: [
          "# Release notes", "", "## 0.4.0", "",
          "- Approvals show what a tool call will change: new files, edits and patches.",
          "- Edits show as a diff with line numbers.", "- The relay retries with a growing delay.", "",
        ].join("\n"),
      },
    },
    {
      id: ulid(), name: "edit_file",
      arguments: {
        file_path: "src/relay/retry.ts",
        old_string: [
          "// Waits before the next attempt to reach the bus.",
          "export function retryDelay(attempt: number): number {",
          "  const base = 250;",
          "  return base;",
          "}",
          "",
          "export const MAX_ATTEMPTS = 5;",
        ].join("\n"),
        new_string: [
          "// Waits before the next attempt to reach the bus: doubles each time, up to 8 s.",
          "export function retryDelay(attempt: number): number {",
          "  const base = 250;",
          "  return Math.min(base * 2 ** attempt, 8_000);",
          "}",
          "",
          "export const MAX_ATTEMPTS = 8;",
        ].join("\n"),
      },
    },
    {
      id: ulid(), name: "apply_patch",
      arguments: {
        patch: [
          "--- a/Makefile", "+++ b/Makefile", "@@ -1,5 +1,6 @@", " .PHONY: all test",
          " all:", "-\tcmake --build build", "+\tcmake --build build -j 2", " test: all",
          "+\tnpm --prefix frontend test", " \tctest --test-dir build", "",
        ].join("\n"),
      },
    },
  ];
}

function changeSummary(call) {
  const a = call.arguments;
  return a.path ?? a.file_path ?? "Makefile";
}

const SCRIPTS = {
  async answer(t) {
    await t.llm();
    for (const a of t.input.attachments) {
      const known = t.store.attachments.has(a.id);
      await t.tool("read_attachment", a.filename, known ? {} : { error: "attachment not found" });
    }
    await t.tool("read_file", "src/relay/manager.cpp");
    await t.tool("grep", "\"durable\" in src/");
    await t.subagentRun("researcher", [["web_search", {}], ["read_url", {}]], "Found three call sites that build durable names.");
    await t.llm({ broadcast: true });
    return fullAnswer(t.input.question, t.input.voice);
  },

  async approval(t) {
    await t.llm();
    const calls = [
      {
        id: ulid(), name: "bash",
        arguments: { command: "git status && make test && rm -rf build/cache" },
        steps: [
          { text: "git status", tier: "whitelist" },
          { text: "make test", tier: "greylist" },
          { text: "rm -rf build/cache", tier: "blacklist" },
        ],
      },
      {
        id: ulid(), name: "write_file",
        arguments: { title: "Record the test run", paths: "docs/test-log.md", body: "## Test run\n\nAll green.\n" },
      },
    ];
    const answer = (await t.ask({
      question: "I want to run three shell commands and write docs/test-log.md. May I?",
      toolCalls: calls, allowAlways: true, allowConvo: true,
    })).trim().toLowerCase();
    if (!["yes", "conversation", "always"].includes(answer)) {
      await t.tool("bash", calls[0].arguments.command, { denied: true });
      return paragraphs("Understood: I ran nothing and wrote nothing.");
    }
    if (answer === "always") {
      t.store.addPolicy({
        repoUrl: t.conv.repoBinding ?? "", toolName: "bash", matchType: "exact", matchPattern: "make test", autoApprove: true,
      });
    }
    for (const step of calls[0].steps) await t.tool("bash", step.text);
    await t.tool("write_file", "docs/test-log.md");
    const scope = answer === "always" ? " I will not ask again for make test."
      : answer === "conversation" ? " I will not ask again in this conversation." : "";
    return paragraphs(`Done: ran 3 commands and wrote docs/test-log.md.${scope}`);
  },

  async changes(t) {
    await t.llm();
    const calls = changeCalls();
    const answer = (await t.ask({
      question: "I want to write the release notes, make the relay's retry delay grow and patch the Makefile. May I?",
      toolCalls: calls, allowConvo: true,
    })).trim().toLowerCase();
    if (!["yes", "conversation", "always"].includes(answer)) {
      for (const c of calls) await t.tool(c.name, changeSummary(c), { denied: true });
      return paragraphs("Understood: I changed nothing.");
    }
    for (const c of calls) await t.tool(c.name, changeSummary(c));
    return paragraphs("Done: wrote docs/release-notes.md, edited src/relay/retry.ts and patched the Makefile.");
  },

  async question(t) {
    await t.llm();
    const reply = await t.ask({ question: "Which branch should I compare against?" });
    await t.tool("bash", `git diff --stat ${reply.trim().split(/\s+/)[0] || "main"}`);
    await t.llm();
    return paragraphs(`Compared against "${reply.trim().slice(0, 100)}": 4 files changed, 120 insertions, 38 deletions.`);
  },

  async fail(t) {
    await t.llm();
    await t.tool("bash", "make build", { error: "exit status 2" });
    throw new TurnFailed("the build failed: exit status 2");
  },

  async long(t) {
    await t.llm();
    for (let i = 1; i <= 60; i++) await t.tool("bash", `long job step ${i} of 60`, { slow: 5 });
    return paragraphs("The long job finished.");
  },

  async command(t) {
    const q = t.input.question.trim();
    const [cmd] = q.split(/\s+/, 1);
    const arg = q.slice(cmd.length).trim();
    const c = t.conv;
    switch (cmd.toLowerCase()) {
      case "/pin":
        t.store.setPinned(c, true);
        return paragraphs("Pinned.");
      case "/unpin":
        t.store.setPinned(c, false);
        return paragraphs("Unpinned.");
      case "/bind_repo":
        if (!arg) return paragraphs(c.repoBinding ? `Bound to ${c.repoBinding}.` : "Not bound to a repository. Say /bind_repo URL.");
        t.store.bindRepo(c, arg);
        return paragraphs(`Bound to ${arg}.`);
      case "/status":
        return paragraphs(`Mode ${c.mode ?? "general"}, ${c.turns.length} turns, ${c.repoBinding ? `bound to ${c.repoBinding}` : "no repository"}.`);
      case "/usage":
        return paragraphs("Today: 18,400 tokens in, 3,100 tokens out.");
      case "/compact":
        await t.llm();
        return paragraphs("Compacted the conversation's context.");
      case "/remember":
        if (!arg) return paragraphs("What should I remember? Say /remember followed by the text.");
        t.store.createMemory("note", arg);
        return paragraphs(`I will remember: ${arg}`);
      default:
        return paragraphs(`Unknown command ${cmd}.`);
    }
  },
};

export class TurnRunner {
  constructor({ bus, store, log, paceMs }) {
    this.bus = bus;
    this.store = store;
    this.log = log;
    this.paceMs = paceMs;
    this.queues = new Map(); // conversation id -> promise of the last queued turn
    this.running = new Map(); // conversation id -> TurnContext
    this.resolved = new Map(); // clarification id -> { answer, ui }
    this.stopped = false;
  }

  dispatch(conv, input) {
    if (input.type === "turn") return this.#enqueue(conv, input);
    if (input.type === "cancel") return this.#cancel(conv, input);
    return this.#answer(conv, input);
  }

  stopAll() {
    this.stopped = true;
    for (const t of this.running.values()) t.cancel();
  }

  #enqueue(conv, input) {
    const prev = this.queues.get(conv.id) ?? Promise.resolve();
    const next = prev.then(() => this.#run(conv, input)).catch((err) =>
      this.log?.warn("turn failed unexpectedly", { conversation: conv.id, error: err.message }));
    this.queues.set(conv.id, next);
  }

  #cancel(conv, input) {
    const t = this.running.get(conv.id);
    if (!t) {
      this.log?.info("cancel without a running turn", { conversation: conv.id, input_id: input.inputId });
      return;
    }
    t.cancel();
  }

  #answer(conv, input) {
    const t = this.running.get(conv.id);
    const pending = conv.clarification;
    if (!pending || pending.id !== input.clarificationId) {
      const won = this.resolved.get(input.clarificationId);
      this.bus.publishActivity(this.store.userId, conv, "activity.clarification_answer_rejected", {
        clarification_id: input.clarificationId,
        winning_ui: won?.ui ?? "",
        winning_answer: won?.answer ?? "",
      }, input.channel);
      return;
    }
    conv.clarification = undefined;
    this.resolved.set(pending.id, { answer: input.answer, ui: input.source || "client" });
    if (this.resolved.size > 500) this.resolved.delete(this.resolved.keys().next().value);
    if (input.createRule) this.store.addPolicy(input.createRule);
    this.bus.publishAttention(this.store.userId, conv, "attention.clarification_resolved",
      { clarification_id: pending.id, answer: input.answer }, input.channel)
      .catch((err) => this.log?.warn("publish failed", { error: err.message }))
      .then(() => {
        if (t?.clarification?.id === pending.id) t.clarification.resolve(input.answer);
      });
  }

  async #run(conv, input) {
    if (this.stopped) return;
    const t = new TurnContext(this, conv, input);
    this.running.set(conv.id, t);
    const store = this.store;
    const now = store.date();
    const turn = {
      id: t.turnId, number: conv.turns.length + 1, question: input.question, source: input.source,
      createdAt: now,
    };
    conv.turns.push(turn);
    store.touch(conv);
    conv.activeTask = { id: t.taskId, kind: "turn", status: "running", model: MODEL, startedAt: now, lastActivityAt: now };
    try {
      await t.attention("attention.user_message", {
        turn_id: t.turnId, input_id: input.inputId, question: input.question, source: input.source,
        origin_id: input.originId, ...(input.attachments.length ? { attachments: input.attachments } : {}),
      });
      await t.lifecycle("lifecycle.task_started", { task_id: t.taskId, turn_id: t.turnId, kind: "turn" });
      const script = pickScript(input.question);
      let answer;
      try {
        answer = await SCRIPTS[script](t);
      } catch (err) {
        if (err instanceof Cancelled) {
          await t.lifecycle("lifecycle.task_cancelled", { task_id: t.taskId, turn_id: t.turnId });
          return;
        }
        if (err instanceof TurnFailed) {
          await t.attention("attention.error", { turn_id: t.turnId, error: err.message });
          await t.lifecycle("lifecycle.task_errored", { task_id: t.taskId, turn_id: t.turnId, error: err.message });
          return;
        }
        throw err;
      }
      turn.answer = answer;
      turn.model = MODEL;
      turn.provider = "brain-sim";
      store.touch(conv);
      await t.attention("attention.done", {
        turn_id: t.turnId, input_id: input.inputId, answer: wire.richAnswer(answer),
        voice: input.voice, origin_id: input.originId, model: MODEL,
      });
      await t.lifecycle("lifecycle.task_finished", { task_id: t.taskId, turn_id: t.turnId });
      if (!conv.name && turn.number === 1) store.rename(conv, nameFromQuestion(input.question));
    } finally {
      conv.activeTask = undefined;
      if (this.running.get(conv.id) === t) this.running.delete(conv.id);
    }
  }
}
