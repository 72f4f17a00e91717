// Uploads larger than memory should hold: the service parses them as they arrive.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { request } from "node:http";
import { createHash } from "node:crypto";
import { readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { startTestSim, brainClient } from "./helpers.js";

let sim, api, token;

before(async () => {
  sim = await startTestSim({ useEspeak: false });
  token = sim.issuer.mintSession().accessToken;
  api = brainClient(sim, () => token);
});
after(() => sim.stop());

const BOUNDARY = "----streamtest7f3a";

// A deterministic body of `size` bytes that also holds near-delimiters ("\r\n--" + part of the
// boundary) so a parser that matches too early corrupts it.
function filler(size) {
  const block = Buffer.alloc(1 << 20);
  for (let i = 0; i < block.length; i++) block[i] = (i * 31 + (i >> 9)) & 0xff;
  Buffer.from(`\r\n--${BOUNDARY.slice(0, -1)}`).copy(block, 1000);
  Buffer.from("\r\n--").copy(block, block.length - 4);
  const out = [];
  for (let left = size; left > 0; left -= block.length) out.push(left >= block.length ? block : block.subarray(0, left));
  return out;
}

// Sends the multipart body in `step`-byte pieces without ever assembling it.
// `midway(sent)` runs (and is awaited) after each file chunk.
function streamUpload(fileChunks, { step, tail = `\r\n--${BOUNDARY}--\r\n`, midway = async () => {} }) {
  return new Promise((resolve, reject) => {
    const req = request(`${sim.brainURL}/api/attachments`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": `multipart/form-data; boundary=${BOUNDARY}` },
    }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => {
        const text = Buffer.concat(chunks).toString("utf8");
        resolve({ status: res.statusCode, text, json: res.statusCode === 201 ? JSON.parse(text) : undefined });
      });
    });
    req.on("error", reject);
    const pieces = [
      Buffer.from(`--${BOUNDARY}\r\nContent-Disposition: form-data; name="file"; filename="big.bin"\r\n` +
        "Content-Type: application/octet-stream\r\n\r\n"),
      ...fileChunks, Buffer.from(tail),
    ];
    (async () => {
      let sent = 0;
      for (const [i, p] of pieces.entries()) {
        for (let off = 0; off < p.length; off += step) {
          if (!req.write(p.subarray(off, off + step))) await new Promise((r) => req.once("drain", r));
        }
        if (i > 0 && i < pieces.length - 1) await midway((sent += p.length));
      }
      req.end();
    })().catch(reject);
  });
}

const sha = (chunks) => chunks.reduce((h, c) => h.update(c), createHash("sha256")).digest("hex");
const spilled = () => readdirSync(sim.store.spillDir()).map((f) => statSync(join(sim.store.spillDir(), f)).size);

test("a 64 MB upload is stored on disk with its size and bytes, not held in memory", { timeout: 120_000 }, async () => {
  const size = 64 * 1024 * 1024 + 3;
  const body = filler(size);
  const before = spilled().length;
  // Halfway through, the bytes already sent must reach the disk while the request is still open.
  let seenOnDisk = 0;
  const midway = async (sent) => {
    if (seenOnDisk || sent < 32 * 1024 * 1024) return;
    while (Math.max(0, ...spilled()) < 16 * 1024 * 1024) await new Promise((r) => setTimeout(r, 10));
    seenOnDisk = Math.max(...spilled());
  };
  const up = await streamUpload(body, { step: 65537, midway });
  assert.equal(up.status, 201, up.text);
  assert.equal(up.json.size_bytes, size);
  assert.equal(up.json.mime_type, "application/octet-stream");
  const stored = sim.store.attachment(up.json.attachment_id);
  assert.equal(stored.data, undefined, "the bytes live in a file");
  assert.equal(statSync(stored.path).size, size);
  assert.equal(spilled().length, before + 1);
  assert.ok(seenOnDisk >= 16 * 1024 * 1024 && seenOnDisk < size, `on disk mid-upload: ${seenOnDisk}`);
  const down = await api("GET", `/api/attachments/${up.json.attachment_id}`);
  assert.equal(down.status, 200);
  assert.equal(down.body.length, size);
  assert.equal(sha([down.body]), sha(body));
});

test("a broken streamed upload is refused and leaves no file behind", async () => {
  const cases = [
    // [label, body, options, status]
    ["no closing delimiter", filler(3 << 20), { step: 4096, tail: "" }, 400],
    ["delimiter split at every byte", filler(2000), { step: 1 }, 201],
    ["garbage after the delimiter", filler(2 << 20), { step: 8192, tail: `\r\n--${BOUNDARY}xx` }, 400],
  ];
  for (const [label, body, opts, status] of cases) {
    const before = spilled();
    const up = await streamUpload(body, opts);
    assert.equal(up.status, status, `${label}: ${up.text}`);
    if (status === 201) assert.equal(up.json.size_bytes, 2000, label);
    else assert.deepEqual(spilled(), before, `${label}: no file left`);
  }
});
