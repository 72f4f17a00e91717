import { test } from "node:test";
import assert from "node:assert/strict";
import { startTestSim, brainClient } from "./helpers.js";
import { generatedConversations } from "../src/generated.js";

test("--conversations: the same account every run, listed pinned first and newest first", async () => {
  const now = Date.parse("2026-06-01T12:00:00Z");
  const a = generatedConversations(500, now);
  assert.deepEqual(generatedConversations(500, now), a, "the same seed draws the same account");
  assert.deepEqual(generatedConversations(3, now), a.slice(0, 3), "a smaller account is a prefix of a larger one");
  assert.equal(new Set(a.map((c) => c.id)).size, 500);
  assert.equal(new Set(a.map((c) => c.mode)).size, 5, "every mode occurs");
  assert.ok(a.some((c) => c.repoBinding) && a.some((c) => c.pinnedAt));
  assert.ok(a.every((c) => c.createdAt <= c.updatedAt), "created before the last update");

  const sim = await startTestSim({ conversations: 2000 });
  try {
    const api = brainClient(sim, () => sim.issuer.mintSession().accessToken);
    const list = (await api("GET", "/api/conversations")).json.conversations;
    assert.equal(list.length, 2004, "the seeded four and the generated ones");
    const pinned = list.findIndex((c) => !c.pinned_at);
    assert.ok(list.slice(pinned).every((c) => !c.pinned_at), "pinned first");
    const times = list.slice(pinned).map((c) => Date.parse(c.updated_at));
    assert.ok(times.every((t, i) => i === 0 || times[i - 1] >= t), "then newest first");
    assert.ok(list.some((c) => c.id === "conv-gen-02000"));
  } finally {
    await sim.stop();
  }
});
