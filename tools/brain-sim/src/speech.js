// Speech: a stand-in transcription and asynchronous synthesis jobs. Synthesis uses espeak-ng
// when it is installed (text goes in on standard input, never through a shell or as an
// argument), and a generated tone otherwise.
import { spawn, spawnSync } from "node:child_process";
import { ulid } from "./ids.js";

export const LIMITS = { maxAudioBytes: 10 * 1024 * 1024, maxTextChars: 5000 };
const PART_CHARS = 240;
const JOB_TTL_MS = 10 * 60_000;
const MAX_JOBS = 100;
const SYNTH_TIMEOUT_MS = 20_000;

const ESPEAK_VOICES = [
  { id: "en-us", label: "English (US)", gender: "male", language: "en-US" },
  { id: "en-us+f3", label: "English (US), female", gender: "female", language: "en-US" },
  { id: "en-gb", label: "English (UK)", gender: "male", language: "en-GB" },
  { id: "de", label: "Deutsch", gender: "male", language: "de-DE" },
];
const TONE_VOICES = [{ id: "tone", label: "Test tone" }];

export function espeakAvailable() {
  try {
    return spawnSync("espeak-ng", ["--version"], { stdio: "ignore", timeout: 5000 }).status === 0;
  } catch {
    return false;
  }
}

// A WAV header for 16-bit PCM.
export function wavHeader(dataBytes, sampleRate, channels) {
  const h = Buffer.alloc(44);
  h.write("RIFF", 0);
  h.writeUInt32LE(36 + dataBytes, 4);
  h.write("WAVE", 8);
  h.write("fmt ", 12);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(channels, 22);
  h.writeUInt32LE(sampleRate, 24);
  h.writeUInt32LE(sampleRate * channels * 2, 28);
  h.writeUInt16LE(channels * 2, 32);
  h.writeUInt16LE(16, 34);
  h.write("data", 36);
  h.writeUInt32LE(dataBytes, 40);
  return h;
}

// A soft 440 Hz tone, longer for longer text (0.4 s to 3 s).
export function toneWav(text) {
  const rate = 16000;
  const seconds = Math.min(3, Math.max(0.4, text.length / 40));
  const n = Math.round(rate * seconds);
  const pcm = Buffer.alloc(n * 2);
  for (let i = 0; i < n; i++) {
    const fade = Math.min(1, i / 800, (n - i) / 800);
    pcm.writeInt16LE(Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 6000 * fade), i * 2);
  }
  return Buffer.concat([wavHeader(pcm.length, rate, 1), pcm]);
}

// espeak-ng writes a streaming header with unknown sizes; fill them in so strict readers agree.
function fixWavSizes(buf) {
  if (buf.length < 44 || buf.toString("ascii", 0, 4) !== "RIFF") return buf;
  buf.writeUInt32LE(buf.length - 8, 4);
  let pos = 12;
  while (pos + 8 <= buf.length) {
    const id = buf.toString("ascii", pos, pos + 4);
    if (id === "data") {
      buf.writeUInt32LE(buf.length - pos - 8, pos + 4);
      break;
    }
    pos += 8 + buf.readUInt32LE(pos + 4);
  }
  return buf;
}

function espeak(text, voice) {
  return new Promise((resolve, reject) => {
    const child = spawn("espeak-ng", ["-v", voice, "--stdout", "--stdin"], { stdio: ["pipe", "pipe", "ignore"] });
    const chunks = [];
    const timer = setTimeout(() => child.kill("SIGKILL"), SYNTH_TIMEOUT_MS);
    child.stdout.on("data", (c) => chunks.push(c));
    child.on("error", (err) => { clearTimeout(timer); reject(err); });
    child.on("close", (code) => {
      clearTimeout(timer);
      const out = Buffer.concat(chunks);
      if (code === 0 && out.length > 44) resolve(fixWavSizes(out));
      else reject(new Error(`espeak-ng exited with ${code}`));
    });
    child.stdin.on("error", () => {}); // a crashed child must not take the server down
    child.stdin.end(text);
  });
}

// Splits text into parts at sentence ends, each at most about PART_CHARS characters.
export function splitText(text) {
  const sentences = text.match(/[^.!?\n]+(?:[.!?]+|\n|$)/g) ?? [text];
  const parts = [];
  let cur = "";
  for (const raw of sentences) {
    const s = raw.trim();
    if (!s) continue;
    if (cur && cur.length + 1 + s.length > PART_CHARS) {
      parts.push(cur);
      cur = "";
    }
    cur = cur ? `${cur} ${s}` : s;
    while (cur.length > PART_CHARS) {
      parts.push(cur.slice(0, PART_CHARS));
      cur = cur.slice(PART_CHARS);
    }
  }
  if (cur) parts.push(cur);
  return parts.length ? parts : [text.trim()];
}

export class Speech {
  constructor({ useEspeak = espeakAvailable(), renderDelayMs = 150, log } = {}) {
    this.useEspeak = useEspeak;
    this.renderDelayMs = renderDelayMs;
    this.log = log;
    this.jobs = new Map();
    this.parts = new Map();
  }

  config() {
    const voices = this.useEspeak ? ESPEAK_VOICES : TONE_VOICES;
    return {
      stt: { available: true, model: "brain-sim-stt" },
      tts: { available: true, model: this.useEspeak ? "espeak-ng" : "tone", defaultVoice: voices[0].id, voices },
      limits: LIMITS,
    };
  }

  isVoice(id) {
    return this.config().tts.voices.some((v) => v.id === id);
  }

  transcribe(audio, language) {
    let durationMs;
    // duration from a PCM WAV header when there is one
    if (audio.length >= 44 && audio.toString("ascii", 0, 4) === "RIFF" && audio.toString("ascii", 8, 12) === "WAVE") {
      const byteRate = audio.readUInt32LE(28);
      if (byteRate > 0) durationMs = Math.round(((audio.length - 44) / byteRate) * 1000);
    }
    return {
      text: "Show me what changed in the relay since yesterday.",
      language: language || "en",
      durationMs,
      model: "brain-sim-stt",
    };
  }

  // Starts a job; its parts render one after another in the background.
  speak(text, voice) {
    this.#expire();
    const now = Date.now();
    const job = { id: ulid(), createdAt: now, parts: [] };
    splitText(text).forEach((partText, index) => {
      const part = { id: ulid(), index, text: partText, voice, state: "pending", audio: null, jobId: job.id };
      job.parts.push(part);
      this.parts.set(part.id, part);
    });
    this.jobs.set(job.id, job);
    this.#render(job).catch((err) => this.log?.warn("speech job failed", { error: err.message }));
    return job;
  }

  part(id) {
    return this.parts.get(id);
  }

  async #render(job) {
    for (const part of job.parts) {
      await new Promise((r) => setTimeout(r, this.renderDelayMs));
      try {
        part.audio = this.useEspeak ? await espeak(part.text, part.voice) : toneWav(part.text);
        part.state = "ready";
      } catch (err) {
        this.log?.warn("speech synthesis failed; using a tone", { error: err.message });
        part.audio = toneWav(part.text);
        part.state = "ready";
      }
    }
  }

  #expire() {
    const cutoff = Date.now() - JOB_TTL_MS;
    for (const [id, job] of this.jobs) {
      if (job.createdAt >= cutoff && this.jobs.size <= MAX_JOBS) continue;
      for (const p of job.parts) this.parts.delete(p.id);
      this.jobs.delete(id);
    }
  }
}
