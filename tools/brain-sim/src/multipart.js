// multipart/form-data decoding for uploads already read into memory.
import { badRequest } from "./http.js";

export function boundaryOf(contentType) {
  const [type, ...params] = (contentType ?? "").split(";");
  if (type.trim().toLowerCase() !== "multipart/form-data") return null;
  for (const p of params) {
    const eq = p.indexOf("=");
    if (eq < 0) continue;
    if (p.slice(0, eq).trim().toLowerCase() !== "boundary") continue;
    let v = p.slice(eq + 1).trim();
    if (v.startsWith('"') && v.endsWith('"') && v.length >= 2) v = v.slice(1, -1);
    if (v.length >= 1 && v.length <= 70) return v;
  }
  return null;
}

// A part's header lines, names lower-cased.
export function headerMap(block) {
  const headers = {};
  for (const line of block.toString("utf8").split("\r\n")) {
    const colon = line.indexOf(":");
    if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  return headers;
}

export function dispositionParams(value) {
  const out = {};
  // name="x"; filename="y" (quoted strings may hold ";")
  const re = /;\s*([A-Za-z*]+)=("(?:[^"\\]|\\.)*"|[^;]*)/g;
  let m;
  while ((m = re.exec(value))) {
    let v = m[2].trim();
    if (v.startsWith('"')) v = v.slice(1, -1).replace(/\\(.)/g, "$1");
    out[m[1].toLowerCase()] = v;
  }
  return out;
}

// Returns the parts in order: { name, filename (or undefined), contentType, data }.
export function parseMultipart(body, contentType) {
  const boundary = boundaryOf(contentType);
  if (!boundary) throw badRequest("expected multipart/form-data with a boundary");
  const delimiter = Buffer.from(`--${boundary}`);
  const parts = [];
  let pos = body.indexOf(delimiter);
  if (pos < 0) throw badRequest("malformed multipart body");
  for (;;) {
    pos += delimiter.length;
    if (body.slice(pos, pos + 2).toString() === "--") break; // closing delimiter
    if (body.slice(pos, pos + 2).toString() !== "\r\n") throw badRequest("malformed multipart body");
    pos += 2;
    const headerEnd = body.indexOf("\r\n\r\n", pos);
    if (headerEnd < 0) throw badRequest("malformed multipart part headers");
    const headers = headerMap(body.subarray(pos, headerEnd));
    const next = body.indexOf(Buffer.concat([Buffer.from("\r\n"), delimiter]), headerEnd + 4);
    if (next < 0) throw badRequest("unterminated multipart part");
    const disp = headers["content-disposition"] ?? "";
    if (!/^form-data\b/i.test(disp)) throw badRequest("multipart part without form-data disposition");
    const params = dispositionParams(disp);
    parts.push({
      name: params.name ?? "",
      filename: params.filename,
      contentType: headers["content-type"] ?? "",
      data: body.subarray(headerEnd + 4, next),
    });
    pos = next + 2;
  }
  return parts;
}
