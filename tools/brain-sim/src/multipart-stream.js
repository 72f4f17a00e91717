// multipart/form-data decoding as the body arrives, for uploads too large to hold in memory.
// Each part's bytes go to a sink the caller picks from the part's headers; the parser itself
// keeps only the bytes that might still be the start of the next delimiter.
import { badRequest, HttpError } from "./http.js";
import { boundaryOf, dispositionParams, headerMap } from "./multipart.js";

const MAX_HEADER_BYTES = 16 * 1024;

// `chunks` is the body (the request itself unless the caller paces it).
// `sinkFor({ name, filename, contentType })` returns { write(buf) (may be async), end() → value,
// abort() }. Resolves with [{ name, filename, contentType, value }] in order. `limit` bounds the
// whole body; the sinks bound their parts.
export async function streamMultipart(req, contentType, sinkFor, limit, chunks = req) {
  const boundary = boundaryOf(contentType);
  if (!boundary) throw badRequest("expected multipart/form-data with a boundary");
  const declared = Number(req.headers["content-length"]);
  if (Number.isFinite(declared) && declared > limit) {
    req.resume();
    throw new HttpError(413, `body larger than ${limit} bytes`);
  }
  // Every delimiter after the first follows a CRLF; a leading CRLF lets the first match the same way.
  const delimiter = Buffer.from(`\r\n--${boundary}`);
  const parts = [];
  let pending = Buffer.from("\r\n");
  let state = "preamble";
  let part = null;
  let sink = null;
  let size = 0;
  try {
    for await (const chunk of chunks) {
      size += chunk.length;
      if (size > limit) throw new HttpError(413, `body larger than ${limit} bytes`);
      pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
      for (let progressed = true; progressed && state !== "done";) {
        progressed = false;
        if (state === "preamble" || state === "body") {
          const at = pending.indexOf(delimiter);
          if (at < 0) {
            // Keep a tail that could be the start of a delimiter split across chunks.
            const keep = Math.min(pending.length, delimiter.length - 1);
            if (state === "body" && pending.length > keep) await sink.write(pending.subarray(0, pending.length - keep));
            pending = Buffer.from(pending.subarray(pending.length - keep));
            break;
          }
          if (state === "body") {
            if (at > 0) await sink.write(pending.subarray(0, at));
            parts.push({ ...part, value: await sink.end() });
            sink = null;
          }
          pending = pending.subarray(at + delimiter.length);
          state = "after-delimiter";
          progressed = true;
        } else if (state === "after-delimiter") {
          if (pending.length < 2) break;
          const mark = pending.toString("latin1", 0, 2);
          if (mark === "--") { state = "done"; break; }
          if (mark !== "\r\n") throw badRequest("malformed multipart body");
          pending = pending.subarray(2);
          state = "headers";
          progressed = true;
        } else if (state === "headers") {
          const end = pending.indexOf("\r\n\r\n");
          if (end < 0) {
            if (pending.length > MAX_HEADER_BYTES) throw badRequest("malformed multipart part headers");
            break;
          }
          const headers = headerMap(pending.subarray(0, end));
          const disp = headers["content-disposition"] ?? "";
          if (!/^form-data\b/i.test(disp)) throw badRequest("multipart part without form-data disposition");
          const params = dispositionParams(disp);
          part = { name: params.name ?? "", filename: params.filename, contentType: headers["content-type"] ?? "" };
          sink = sinkFor(part);
          pending = pending.subarray(end + 4);
          state = "body";
          progressed = true;
        }
      }
    }
  } catch (err) {
    await sink?.abort();
    for (const p of parts) await p.value?.discard?.();
    req.resume();
    throw err;
  }
  if (state !== "done") {
    await sink?.abort();
    for (const p of parts) await p.value?.discard?.();
    throw badRequest(state === "preamble" ? "malformed multipart body" : "unterminated multipart part");
  }
  return parts;
}
