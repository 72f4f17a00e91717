import { test } from "node:test";
import assert from "node:assert/strict";
import { Speech, splitText, espeakAvailable } from "../src/speech.js";

async function rendered(speech, job) {
  const deadline = Date.now() + 15_000;
  while (job.parts.some((p) => p.state !== "ready")) {
    assert.ok(Date.now() < deadline, "parts not rendered in time");
    await new Promise((r) => setTimeout(r, 20));
  }
  return job.parts.map((p) => speech.part(p.id).audio);
}

function assertWav(buf) {
  assert.equal(buf.toString("ascii", 0, 4), "RIFF");
  assert.equal(buf.toString("ascii", 8, 12), "WAVE");
  assert.equal(buf.readUInt32LE(4), buf.length - 8, "RIFF size matches the file");
  const dataAt = buf.indexOf("data", 12, "ascii");
  assert.ok(dataAt > 0);
  assert.equal(buf.readUInt32LE(dataAt + 4), buf.length - dataAt - 8, "data size matches the file");
}

test("texts split at sentence ends into bounded parts, in order", () => {
  assert.deepEqual(splitText("One. Two! Three?"), ["One. Two! Three?"]);
  const long = Array.from({ length: 30 }, (_, i) => `Sentence number ${i} is here.`).join(" ");
  const parts = splitText(long);
  assert.ok(parts.length > 1);
  assert.ok(parts.every((p) => p.length <= 240));
  assert.equal(parts.join(" "), long);
  assert.ok(splitText("x".repeat(600)).every((p) => p.length <= 240));
});

test("the generated tone is a complete WAV", async () => {
  const speech = new Speech({ useEspeak: false, renderDelayMs: 0 });
  const [wav] = await rendered(speech, speech.speak("Hello.", "tone"));
  assertWav(wav);
});

test("espeak-ng renders text, shell characters included, as a complete WAV", { skip: !espeakAvailable() && "espeak-ng not installed" }, async () => {
  const speech = new Speech({ useEspeak: true, renderDelayMs: 0 });
  assert.equal(speech.config().tts.model, "espeak-ng");
  const job = speech.speak("Hello $(touch /tmp/brain-sim-pwned); `id` -v de --help. Second part.", "en-us");
  for (const wav of await rendered(speech, job)) assertWav(wav);
});
