// Attachments: multipart upload, download with the stored type and file name.
import { createReadStream } from "node:fs";
import { pipeline } from "node:stream/promises";
import { sendJSON, badRequest } from "../http.js";
import { streamMultipart } from "../multipart-stream.js";
import { SpillSink } from "../spill.js";
import * as wire from "../wire.js";

export const MAX_ATTACHMENT_BYTES = 1024 * 1024 * 1024;
// Uploads above this size go to a file as they arrive instead of staying in memory.
const IN_MEMORY_BYTES = 1024 * 1024;
const MAX_FIELD_BYTES = 64 * 1024;

const MAGIC = [
  [[0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], "image/png"],
  [[0xff, 0xd8, 0xff], "image/jpeg"],
  [[0x47, 0x49, 0x46, 0x38], "image/gif"],
  [[0x25, 0x50, 0x44, 0x46, 0x2d], "application/pdf"],
  [[0x50, 0x4b, 0x03, 0x04], "application/zip"],
];

const TEXT_TYPES = { ".json": "application/json", ".md": "text/markdown; charset=utf-8", ".csv": "text/csv; charset=utf-8" };

// The stored media type: clients upload everything as application/octet-stream, so the
// service looks at the bytes (and, for text, the file name's extension).
export function sniff(data, filename) {
  const head = data.subarray(0, 3072);
  for (const [sig, type] of MAGIC) {
    if (head.length >= sig.length && sig.every((b, i) => head[i] === b)) return type;
  }
  if (head.length >= 12 && head.toString("ascii", 0, 4) === "RIFF" && head.toString("ascii", 8, 12) === "WEBP") return "image/webp";
  if (head.length >= 12 && head.toString("ascii", 0, 4) === "RIFF" && head.toString("ascii", 8, 12) === "WAVE") return "audio/wav";
  if (!head.includes(0) && new TextDecoder("utf-8", { fatal: false }).decode(head).indexOf("\uFFFD") < 0) {
    const ext = /\.[^.]+$/.exec(filename.toLowerCase())?.[0] ?? "";
    return TEXT_TYPES[ext] ?? "text/plain; charset=utf-8";
  }
  return "application/octet-stream";
}

// A file name safe inside a quoted header parameter, with the full name in RFC 5987 form.
export function contentDisposition(filename) {
  const plain = filename.replace(/["\\\r\n\u0000-\u001f\u007f]/g, "_").replace(/[^\x20-\x7e]/g, "_");
  return `attachment; filename="${plain}"; filename*=UTF-8''${encodeURIComponent(filename)}`;
}

// The request's chunks no faster than `rate` bytes a second, so a client's progress and
// cancelling can be watched on a loopback link; reading slower holds the sender back.
async function* paced(req, rate) {
  const start = Date.now();
  let read = 0;
  for await (const chunk of req) {
    read += chunk.length;
    const wait = start + (read / rate) * 1000 - Date.now();
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
    yield chunk;
  }
}

function baseName(name) {
  return (name ?? "").split(/[\\/]/).pop();
}

export function register(router, { store, uploadBytesPerSecond = 0 }) {
  router.add("POST", "/api/attachments", async ({ req, res }) => {
    const dir = () => store.spillDir();
    const parts = await streamMultipart(req, req.headers["content-type"], (part) =>
      part.name === "file" && part.filename !== undefined
        ? new SpillSink({ dir, threshold: IN_MEMORY_BYTES, max: MAX_ATTACHMENT_BYTES })
        : new SpillSink({ dir, threshold: MAX_FIELD_BYTES, max: MAX_FIELD_BYTES, tooLarge: "form field too large" }),
    MAX_ATTACHMENT_BYTES + MAX_FIELD_BYTES, uploadBytesPerSecond > 0 ? paced(req, uploadBytesPerSecond) : req);
    const index = parts.findIndex((p) => p.name === "file");
    const file = parts[index];
    for (const [i, p] of parts.entries()) if (i !== index) await p.value.discard();
    if (!file || file.filename === undefined) {
      await file?.value.discard();
      throw badRequest("a file part named \"file\" is required");
    }
    const filename = baseName(file.filename) || "attachment";
    const { data, path, size, head } = file.value;
    const a = store.addAttachment({ filename, mimeType: sniff(head, filename), data, path, size });
    sendJSON(res, 201, wire.attachmentUploaded(a));
  });

  router.add("GET", "/api/attachments/:id", ({ res, params }) => {
    const a = store.attachment(params.id);
    res.writeHead(200, {
      "Content-Type": a.mimeType,
      "Content-Length": a.size,
      "Content-Disposition": contentDisposition(a.filename),
      "X-Content-Type-Options": "nosniff",
    });
    if (a.path) return pipeline(createReadStream(a.path), res);
    res.end(a.data);
  });
}
