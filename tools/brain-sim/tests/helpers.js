// Test fixtures: a real nats-server with JetStream on a free loopback port, and the stand-in.
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startSim } from "../src/sim.js";
import { makeLogger } from "../src/log.js";

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export async function startNats() {
  const dir = await mkdtemp(join(tmpdir(), "brain-sim-nats-"));
  const port = await freePort();
  const proc = spawn("nats-server", ["-js", "-a", "127.0.0.1", "-p", String(port), "-sd", dir], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  let log = "";
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`nats-server did not start:\n${log}`)), 10_000);
    proc.stderr.on("data", (d) => {
      log += d;
      if (log.includes("Server is ready")) {
        clearTimeout(timer);
        resolve();
      }
    });
    proc.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`nats-server exited with ${code}:\n${log}`));
    });
  });
  return {
    url: `nats://127.0.0.1:${port}`,
    async stop() {
      proc.kill("SIGTERM");
      await new Promise((r) => (proc.exitCode !== null ? r() : proc.once("exit", r)));
      await rm(dir, { recursive: true, force: true });
    },
  };
}

export async function startTestSim(opts = {}) {
  return startSim({ paceMs: 5, speechDelayMs: 30, log: makeLogger({ quiet: true }), ...opts });
}

// A minimal authorised client of the brain service.
export function brainClient(sim, token) {
  const call = async (method, path, { body, raw, headers = {}, auth = true } = {}) => {
    const h = { ...headers };
    if (auth) h.Authorization = `Bearer ${token()}`;
    let payload = raw;
    if (body !== undefined) {
      payload = JSON.stringify(body);
      h["Content-Type"] = "application/json";
    }
    const res = await fetch(sim.brainURL + path, { method, headers: h, body: payload });
    const buf = Buffer.from(await res.arrayBuffer());
    const type = res.headers.get("content-type") ?? "";
    return {
      status: res.status,
      headers: res.headers,
      body: buf,
      text: buf.toString("utf8"),
      json: type.startsWith("application/json") ? JSON.parse(buf.toString("utf8")) : undefined,
    };
  };
  return call;
}

export function multipart(parts) {
  const boundary = "----brainsimtest" + Math.random().toString(16).slice(2);
  const chunks = [];
  for (const p of parts) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${p.name}"`;
    if (p.filename !== undefined) head += `; filename="${p.filename.replace(/[\\"]/g, "\\$&")}"`;
    head += "\r\n";
    if (p.type) head += `Content-Type: ${p.type}\r\n`;
    chunks.push(Buffer.from(head + "\r\n"), Buffer.from(p.data), Buffer.from("\r\n"));
  }
  chunks.push(Buffer.from(`--${boundary}--\r\n`));
  return { body: Buffer.concat(chunks), contentType: `multipart/form-data; boundary=${boundary}` };
}
