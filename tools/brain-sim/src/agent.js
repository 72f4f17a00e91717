// The agent side: takes inputs from the bus, checks them and their bearer token, and hands
// turns, clarification answers and cancellations to the conversation's runner.
import { Match } from "@nats-io/transport-node";
import { TurnRunner } from "./turns.js";

const MAX_QUESTION_CHARS = 100_000;
const SEEN_INPUTS = 2000;

export class InputError extends Error {}

function text(obj, key, { required = true } = {}) {
  const v = obj[key];
  if (v === undefined || v === null) {
    if (required) throw new InputError(`${key} is required`);
    return "";
  }
  if (typeof v !== "string") throw new InputError(`${key} must be a string`);
  return v;
}

function isObject(v) {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// Decodes one input envelope; throws InputError with a short reason when it is malformed.
export function decodeInput(data) {
  let env;
  try {
    env = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(data));
  } catch {
    throw new InputError("input is not JSON");
  }
  if (!isObject(env)) throw new InputError("input must be a JSON object");
  const input = {
    inputId: text(env, "input_id"),
    channel: text(env, "activity_channel_id", { required: false }),
    type: text(env, "type"),
    source: text(env, "source", { required: false }),
    originId: text(env, "origin_id", { required: false }),
    voice: false,
  };
  if (input.inputId === "") throw new InputError("input_id is empty");
  if (env.voice !== undefined && env.voice !== null) {
    if (typeof env.voice !== "boolean") throw new InputError("voice must be true or false");
    input.voice = env.voice;
  }
  const p = env.payload;
  switch (input.type) {
    case "turn": {
      if (!isObject(p)) throw new InputError("a turn needs a payload object");
      input.question = text(p, "question");
      if (input.question.length > MAX_QUESTION_CHARS) throw new InputError("question too long");
      const atts = p.attachments ?? [];
      if (!Array.isArray(atts)) throw new InputError("attachments must be a list");
      input.attachments = atts.map((a) => {
        if (!isObject(a)) throw new InputError("an attachment must be an object");
        return { id: text(a, "id"), mime_type: text(a, "mime_type"), filename: text(a, "filename") };
      });
      break;
    }
    case "clarification_answer": {
      if (!isObject(p)) throw new InputError("a clarification answer needs a payload object");
      input.clarificationId = text(p, "clarification_id");
      input.answer = text(p, "answer");
      if (p.create_rule !== undefined && p.create_rule !== null) {
        const r = p.create_rule;
        if (!isObject(r) || typeof r.auto_approve !== "boolean") throw new InputError("create_rule is malformed");
        input.createRule = {
          repoUrl: text(r, "repo_url"), toolName: text(r, "tool_name"), matchType: text(r, "match_type"),
          matchPattern: text(r, "match_pattern"), autoApprove: r.auto_approve,
        };
      }
      break;
    }
    case "cancel":
      break;
    default:
      throw new InputError(`unknown input type ${JSON.stringify(input.type).slice(0, 40)}`);
  }
  return input;
}

// velk.conv.{user}.{conversation}.input
export function parseInputSubject(subject) {
  const t = subject.split(".");
  if (t.length !== 5 || t[0] !== "velk" || t[1] !== "conv" || t[4] !== "input" || !t[2] || !t[3]) return null;
  return { userId: t[2], convId: t[3] };
}

export class Agent {
  constructor({ bus, store, issuer, log, paceMs = 400 }) {
    this.bus = bus;
    this.store = store;
    this.issuer = issuer;
    this.log = log;
    this.runner = new TurnRunner({ bus, store, log, paceMs });
    this.seen = new Set();
    this.onLifecycle = (convId, type, payload) => {
      const conv = store.conversations.get(convId);
      if (!conv) return;
      bus.publishLifecycle(store.userId, conv, type, payload)
        .catch((err) => log?.warn("lifecycle publish failed", { type, error: err.message }));
    };
  }

  async start() {
    this.store.on("lifecycle", this.onLifecycle);
    await this.bus.start((msg) => this.handle(msg));
  }

  async stop() {
    this.store.off("lifecycle", this.onLifecycle);
    this.runner.stopAll();
    await this.bus.stop();
  }

  // One message from the input stream. Never throws for anything a client sent.
  handle({ subject, data, headers }) {
    const where = parseInputSubject(subject);
    if (!where) {
      this.log?.warn("input on an unexpected subject dropped", { subject });
      return;
    }
    let input;
    try {
      input = decodeInput(data);
    } catch (err) {
      if (!(err instanceof InputError)) throw err;
      this.log?.warn("malformed input dropped", { subject, reason: err.message });
      return;
    }
    const conv = this.store.conversations.get(where.convId);
    const reason = this.#authProblem(headers, where.userId);
    if (reason) {
      this.log?.warn("input rejected", { subject, input_id: input.inputId, reason });
      if (conv && where.userId === this.store.userId) {
        this.bus.publishActivity(this.store.userId, conv, "activity.auth_rejected",
          { reason, input_id: input.inputId }, input.channel);
      }
      return;
    }
    if (this.seen.has(input.inputId)) return; // a redelivery of an input already taken
    this.seen.add(input.inputId);
    if (this.seen.size > SEEN_INPUTS) this.seen.delete(this.seen.values().next().value);

    if (!conv) {
      this.log?.warn("input for an unknown conversation dropped", { subject, input_id: input.inputId });
      return;
    }
    this.log?.info("input", { conversation: conv.id, type: input.type, input_id: input.inputId });
    this.runner.dispatch(conv, input);
  }

  // Why the input's "Authorization" header does not authorise it for the subject's user, or
  // "" when it does.
  #authProblem(headers, subjectUser) {
    const values = headers ? headers.values("Authorization", Match.IgnoreCase) : [];
    if (values.length === 0) return "missing bearer token";
    if (values.length > 1) return "more than one Authorization header";
    const user = this.issuer.userForAuthorization(values[0]);
    if (!user) return "invalid or expired token";
    if (user !== subjectUser || subjectUser !== this.store.userId) return "token does not belong to this user";
    return "";
  }
}
