// The agent side's connection to NATS: the platform's streams, a durable consumer of the input
// stream, and publishers for the four kinds of conversation events.
import { connect } from "@nats-io/transport-node";
import { jetstream, jetstreamManager, AckPolicy, DeliverPolicy } from "@nats-io/jetstream";
import { ulid } from "./ids.js";
import { eventEnvelope } from "./wire.js";

const MINUTE_NS = 60n * 1_000_000_000n;
const ns = (minutes) => Number(BigInt(minutes) * MINUTE_NS);

export const STREAMS = [
  { name: "VELK_INPUT", subjects: ["velk.conv.*.*.input"], max_age: ns(15) },
  { name: "VELK_ATTENTION", subjects: ["velk.conv.*.*.attention"], max_age: ns(15) },
  { name: "VELK_LIFECYCLE", subjects: ["velk.conv.*.*.lifecycle"], max_age: ns(15) },
  { name: "VELK_INGEST", subjects: ["velk.ingest.*"], max_age: ns(168 * 60) },
  { name: "VELK_MM_RAW", subjects: ["velk.mm.raw"], max_age: ns(168 * 60) },
  {
    name: "VELK_DEV",
    subjects: ["velk.dev.mission.*", "velk.dev.result.*", "velk.dev.mission.local.*", "velk.dev.result.local.*"],
    max_age: ns(4 * 60),
  },
  { name: "VELK_TASK", subjects: ["velk.task.mission.*", "velk.task.result.*"], max_age: ns(4 * 60) },
];

export const INPUT_DURABLE = "brain-sim-agent";

// Creates each stream, or updates it when it exists already.
export async function ensureStreams(jsm, log) {
  for (const stream of STREAMS) {
    let exists = true;
    try {
      await jsm.streams.info(stream.name);
    } catch {
      exists = false;
    }
    if (exists) await jsm.streams.update(stream.name, { subjects: stream.subjects, max_age: stream.max_age });
    else await jsm.streams.add(stream);
    log?.info("stream ready", { stream: stream.name });
  }
}

// A channel token becomes part of a subject, so only plain tokens are used; anything else
// (or none) addresses the conversation's broadcast channel.
export function channelToken(channel) {
  return typeof channel === "string" && /^[A-Za-z0-9_-]{1,128}$/.test(channel) ? channel : "broadcast";
}

export class Bus {
  constructor({ natsUrl, log, name = "brain-sim" }) {
    this.natsUrl = natsUrl;
    this.log = log;
    this.name = name;
    this.nc = null;
    this.js = null;
    this.messages = null;
  }

  async start(onInput) {
    this.nc = await connect({ servers: this.natsUrl, name: this.name, maxReconnectAttempts: -1, reconnectTimeWait: 1000 });
    const jsm = await jetstreamManager(this.nc);
    await ensureStreams(jsm, this.log);
    const config = {
      durable_name: INPUT_DURABLE,
      ack_policy: AckPolicy.Explicit,
      deliver_policy: DeliverPolicy.New,
      ack_wait: 30_000_000_000,
      max_deliver: 5,
    };
    try {
      await jsm.consumers.info("VELK_INPUT", INPUT_DURABLE);
    } catch {
      await jsm.consumers.add("VELK_INPUT", config);
    }
    this.js = jetstream(this.nc);
    const consumer = await this.js.consumers.get("VELK_INPUT", INPUT_DURABLE);
    this.messages = await consumer.consume({
      callback: (m) => {
        try {
          onInput({ subject: m.subject, data: m.data, headers: m.headers });
        } catch (err) {
          this.log?.warn("input handler failed", { subject: m.subject, error: err.message });
        }
        // Inputs are acknowledged once taken in: a turn runs far longer than any ack wait, and
        // a bad input would only fail again.
        m.ack();
      },
    });
    this.log?.info("consuming input", { stream: "VELK_INPUT", durable: INPUT_DURABLE });
  }

  envelope({ conversation, type, payload, channel }) {
    const eventId = ulid();
    if (conversation.id) conversation.lastEventId = eventId;
    return new TextEncoder().encode(JSON.stringify(eventEnvelope({
      eventId,
      eventType: type,
      conversationId: conversation.id,
      conversationName: conversation.name,
      activityChannelId: channel,
      payload,
    })));
  }

  subject(userId, convId, kind, channel) {
    const base = `velk.conv.${userId}.${convId}.${kind}`;
    return channel === undefined ? base : `${base}.${channelToken(channel)}`;
  }

  async publishAttention(userId, conversation, type, payload, channel) {
    await this.js.publish(this.subject(userId, conversation.id, "attention"),
      this.envelope({ conversation, type, payload, channel }));
  }

  async publishLifecycle(userId, conversation, type, payload, channel) {
    await this.js.publish(this.subject(userId, conversation.id, "lifecycle"),
      this.envelope({ conversation, type, payload, channel }));
  }

  publishActivity(userId, conversation, type, payload, channel) {
    this.nc.publish(this.subject(userId, conversation.id, "activity", channel),
      this.envelope({ conversation, type, payload, channel }));
  }

  publishSubagent(userId, conversation, type, payload, channel) {
    this.nc.publish(this.subject(userId, conversation.id, "subagent", channel),
      this.envelope({ conversation, type, payload, channel }));
  }

  async stop() {
    try {
      await this.messages?.close();
    } catch { /* already closed */ }
    if (this.nc && !this.nc.isClosed()) await this.nc.drain().catch(() => this.nc.close());
  }
}
