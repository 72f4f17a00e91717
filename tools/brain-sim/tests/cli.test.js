import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtemp, readFile, stat, readdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const CLI = fileURLToPath(new URL("../src/cli.js", import.meta.url));

function run(args) {
  const child = spawn(process.execPath, [CLI, ...args], { stdio: ["ignore", "pipe", "pipe"] });
  let err = "";
  child.stderr.on("data", (d) => (err += d));
  const exited = new Promise((r) => child.once("exit", (code) => r(code)));
  return { child, exited, stderr: () => err };
}

test("--write-session writes the app's session file and the session works", async () => {
  const dir = join(await mkdtemp(join(tmpdir(), "brain-sim-cli-")), "velk");
  const sim = run(["--no-bus", "--access-ttl", "120", "--write-session", dir]);
  try {
    const deadline = Date.now() + 10_000;
    while (!sim.stderr().includes("session written")) {
      assert.ok(Date.now() < deadline, sim.stderr());
      await new Promise((r) => setTimeout(r, 20));
    }
    const text = await readFile(join(dir, "config.json"), "utf8");
    assert.ok(!text.endsWith("\n"));
    assert.match(text, /^\{\n  "brain_url"/);
    const cfg = JSON.parse(text);
    assert.deepEqual(Object.keys(cfg),
      ["brain_url", "nats_url", "issuer", "client_id", "access_token", "refresh_token", "expiry", "user_id"]);
    assert.equal((await stat(join(dir, "config.json"))).mode & 0o777, 0o600);
    assert.equal((await stat(dir)).mode & 0o777, 0o700);
    assert.deepEqual(await readdir(dir), ["config.json"]);
    const ttl = (Date.parse(cfg.expiry) - Date.now()) / 1000;
    assert.ok(ttl > 100 && ttl <= 120, `expiry ${cfg.expiry}`);
    assert.ok(!sim.stderr().includes(cfg.access_token) && !sim.stderr().includes(cfg.refresh_token), "no token in the log");

    const r = await fetch(`${cfg.brain_url}/api/conversations`, { headers: { Authorization: `Bearer ${cfg.access_token}` } });
    assert.equal(r.status, 200);
    const disc = await (await fetch(`${cfg.issuer}/.well-known/openid-configuration`)).json();
    const tr = await fetch(disc.token_endpoint, {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: new URLSearchParams({ grant_type: "refresh_token", refresh_token: cfg.refresh_token, client_id: cfg.client_id }),
    });
    assert.equal(tr.status, 200);
  } finally {
    sim.child.kill("SIGTERM");
    assert.equal(await sim.exited, 0);
    await rm(join(dir, ".."), { recursive: true, force: true });
  }
});

test("bad command lines exit with status 2 and a usage text", async () => {
  for (const args of [[], ["--nats-url", "nats://127.0.0.1:1", "--pace", "fast"], ["--no-bus", "--bogus"],
    ["--no-bus", "--user-id", "a.b"]]) {
    const sim = run(args);
    assert.equal(await sim.exited, 2, args.join(" "));
    assert.match(sim.stderr(), /usage: brain-sim/);
  }
});

test("scripts/demo --no-app prints a working config dir and cleans up on SIGTERM", async () => {
  const demo = fileURLToPath(new URL("../../../scripts/demo", import.meta.url));
  const child = spawn(demo, ["--no-app"], { stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, DEMO_PACE: "5" } });
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  const exited = new Promise((r) => child.once("exit", (code, sig) => r({ code, sig })));
  const deadline = Date.now() + 30_000;
  while (!out.includes("\n")) {
    assert.ok(Date.now() < deadline, `no config dir printed:\n${err}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  const dir = out.trim();
  let cfg;
  try {
    cfg = JSON.parse(await readFile(join(dir, "config.json"), "utf8"));
    assert.match(cfg.nats_url, /^nats:\/\/127\.0\.0\.1:\d+$/);
    const r = await fetch(`${cfg.brain_url}/api/conversations`, { headers: { Authorization: `Bearer ${cfg.access_token}` } });
    assert.equal(r.status, 200);
  } finally {
    child.kill("SIGTERM");
  }
  await exited;
  await assert.rejects(stat(dir), "the temporary directory is gone");
  await assert.rejects(fetch(`${cfg.brain_url}/api/conversations`), "brain-sim is stopped");
});
