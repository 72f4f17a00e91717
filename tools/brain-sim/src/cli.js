#!/usr/bin/env node
// brain-sim: a local stand-in for the Velk platform (issuer, brain service, agent side).
import { parseArgs } from "node:util";
import { makeLogger } from "./log.js";

const USAGE = `usage: brain-sim --nats-url URL [options]

  --nats-url URL          NATS server with JetStream for the agent side (required unless --no-bus)
  --no-bus                run only the issuer and the brain service
  --brain-port N          port of the brain service on 127.0.0.1 (default: a free one)
  --issuer-port N         port of the issuer on 127.0.0.1 (default: a free one)
  --user-id ID            the signed-in user (default u-demo)
  --client-id ID          the OAuth client id (default velk-cli)
  --access-ttl SECONDS    access token lifetime (default 3600)
  --pace MS               delay between the agent's steps (default 400)
  --upload-rate BYTES     read attachment uploads at most this fast per second (default: no limit)
  --conversations N       list N more conversations (seeded names, modes and times; default 0)
  --write-session DIR     write config.json for the app into DIR once ready
  --quiet                 no log lines
  -h, --help              this text
`;

function fail(msg) {
  process.stderr.write(`brain-sim: ${msg}\n\n${USAGE}`);
  process.exit(2);
}

function intArg(value, name, min, max) {
  if (value === undefined) return undefined;
  if (!/^\d+$/.test(value)) fail(`${name} must be a whole number`);
  const n = Number(value);
  if (n < min || n > max) fail(`${name} must be between ${min} and ${max}`);
  return n;
}

let args;
try {
  args = parseArgs({
    options: {
      "nats-url": { type: "string" },
      "no-bus": { type: "boolean" },
      "brain-port": { type: "string" },
      "issuer-port": { type: "string" },
      "user-id": { type: "string" },
      "client-id": { type: "string" },
      "access-ttl": { type: "string" },
      pace: { type: "string" },
      "upload-rate": { type: "string" },
      conversations: { type: "string" },
      "write-session": { type: "string" },
      quiet: { type: "boolean" },
      help: { type: "boolean", short: "h" },
    },
  }).values;
} catch (err) {
  fail(err.message);
}
if (args.help) {
  process.stdout.write(USAGE);
  process.exit(0);
}
if (!args["nats-url"] && !args["no-bus"]) fail("--nats-url is required (or --no-bus)");
const token = /^[A-Za-z0-9_-]{1,64}$/;
if (args["user-id"] !== undefined && !token.test(args["user-id"])) fail("--user-id must be letters, digits, - or _");

const log = makeLogger({ quiet: !!args.quiet });
// loaded only once the command line is known to be good
const { startSim } = await import("./sim.js");
let sim;
try {
  sim = await startSim({
    natsUrl: args["no-bus"] ? undefined : args["nats-url"],
    userId: args["user-id"],
    clientId: args["client-id"],
    accessTTLSeconds: intArg(args["access-ttl"], "--access-ttl", 1, 365 * 24 * 3600),
    paceMs: intArg(args.pace, "--pace", 0, 60_000),
    uploadBytesPerSecond: intArg(args["upload-rate"], "--upload-rate", 0, 2 ** 40),
    conversations: intArg(args.conversations, "--conversations", 0, 1_000_000),
    brainPort: intArg(args["brain-port"], "--brain-port", 0, 65535),
    issuerPort: intArg(args["issuer-port"], "--issuer-port", 0, 65535),
    log,
  });
} catch (err) {
  process.stderr.write(`brain-sim: cannot start: ${err.message}\n`);
  process.exit(1);
}
if (args["write-session"]) {
  try {
    const path = await sim.writeSession(args["write-session"]);
    log.info("session written", { path });
  } catch (err) {
    process.stderr.write(`brain-sim: cannot write the session: ${err.message}\n`);
    await sim.stop();
    process.exit(1);
  }
}

let stopping = false;
for (const sig of ["SIGINT", "SIGTERM"]) {
  process.on(sig, async () => {
    if (stopping) return;
    stopping = true;
    log.info("stopping");
    await sim.stop();
    process.exit(0);
  });
}
process.on("uncaughtException", (err) => log.warn("uncaught error", { error: err.message }));
process.on("unhandledRejection", (err) => log.warn("unhandled rejection", { error: err?.message ?? String(err) }));
