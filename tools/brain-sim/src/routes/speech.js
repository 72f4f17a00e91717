// Speech: configuration, transcription, synthesis jobs and their parts.
import { readBody, readJSON, textField, sendJSON, sendText, badRequest, notFound, HttpError } from "../http.js";
import { parseMultipart } from "../multipart.js";
import { LIMITS } from "../speech.js";
import * as wire from "../wire.js";

export function register(router, { speech }) {
  router.add("GET", "/api/speech/config", ({ res }) => sendJSON(res, 200, wire.speechConfig(speech.config())));

  router.add("POST", "/api/speech/transcribe", async ({ req, res }) => {
    const body = await readBody(req, LIMITS.maxAudioBytes + 64 * 1024);
    const parts = parseMultipart(body, req.headers["content-type"]);
    const file = parts.find((p) => p.name === "file" && p.filename !== undefined);
    if (!file) throw badRequest("a file part named \"file\" is required");
    if (file.data.length === 0) throw badRequest("audio is empty");
    if (file.data.length > LIMITS.maxAudioBytes) throw new HttpError(413, "audio too large");
    const language = parts.find((p) => p.name === "language" && p.filename === undefined)?.data.toString("utf8") ?? "";
    if (language.length > 35 || /[^A-Za-z0-9-]/.test(language)) throw badRequest("language must be a language tag");
    sendJSON(res, 200, wire.speechTranscript(speech.transcribe(file.data, language)));
  });

  router.add("POST", "/api/speech/speak", async ({ req, res }) => {
    const body = await readJSON(req);
    const text = textField(body, "text", { required: true }).trim();
    const voice = textField(body, "voice") ?? "";
    const format = textField(body, "format") ?? "";
    if (text === "") throw badRequest("text is empty");
    if (text.length > LIMITS.maxTextChars) throw new HttpError(413, `text longer than ${LIMITS.maxTextChars} characters`);
    if (voice !== "" && !speech.isVoice(voice)) throw badRequest("unknown voice");
    if (format !== "" && format !== "wav") throw badRequest("only the format wav is available");
    const job = speech.speak(text, voice || speech.config().tts.defaultVoice);
    sendJSON(res, 200, wire.speechSpeakJob(job));
  });

  router.add("GET", "/api/speech/speak/part/:id", ({ res, params }) => {
    const part = speech.part(params.id);
    if (!part) throw notFound("speech part not found");
    if (part.state !== "ready") return sendText(res, 202, "rendering", { "Retry-After": "1" });
    res.writeHead(200, {
      "Content-Type": "audio/wav",
      "Content-Length": part.audio.length,
      "X-Velk-Speech-Model": speech.config().tts.model,
      "X-Velk-Speech-Voice": part.voice,
    });
    res.end(part.audio);
  });
}
