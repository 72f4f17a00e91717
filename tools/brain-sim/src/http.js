// Small HTTP toolkit over node:http: a router with path parameters, bounded body reading, and
// replies. Handlers throw HttpError for client mistakes; anything else becomes a 500 without
// taking the process down.
import { createServer } from "node:http";

export class HttpError extends Error {
  constructor(status, message, headers = {}) {
    super(message);
    this.status = status;
    this.headers = headers;
  }
}

export const badRequest = (msg) => new HttpError(400, msg);
export const notFound = (msg) => new HttpError(404, msg);

export function sendJSON(res, status, value, headers = {}) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, {
    "Content-Type": "application/json",
    "Content-Length": body.length,
    ...headers,
  });
  res.end(body);
}

export function sendText(res, status, text, headers = {}) {
  const body = Buffer.from(text + "\n");
  res.writeHead(status, {
    "Content-Type": "text/plain; charset=utf-8",
    "Content-Length": body.length,
    ...headers,
  });
  res.end(body);
}

export function sendEmpty(res, status = 204) {
  res.writeHead(status);
  res.end();
}

export function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers["content-length"]);
    if (Number.isFinite(declared) && declared > limit) {
      req.resume();
      reject(new HttpError(413, `body larger than ${limit} bytes`));
      return;
    }
    const chunks = [];
    let size = 0;
    let failed = false;
    req.on("data", (chunk) => {
      if (failed) return;
      size += chunk.length;
      if (size > limit) {
        failed = true;
        reject(new HttpError(413, `body larger than ${limit} bytes`));
        return;
      }
      chunks.push(chunk);
    });
    req.on("end", () => { if (!failed) resolve(Buffer.concat(chunks)); });
    req.on("error", (err) => { if (!failed) { failed = true; reject(err); } });
  });
}

// Parses a JSON body. `allowNull` accepts the literal null (returned as null); otherwise the
// body must be one JSON object.
export async function readJSON(req, { limit = 1 << 20, allowNull = false } = {}) {
  const raw = (await readBody(req, limit)).toString("utf8");
  if (raw.trim() === "") {
    if (allowNull) return null;
    throw badRequest("request body is required");
  }
  let value;
  try {
    value = JSON.parse(raw);
  } catch {
    throw badRequest("malformed JSON body");
  }
  if (value === null && allowNull) return null;
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw badRequest("request body must be a JSON object");
  }
  return value;
}

// Field readers for decoded bodies: a missing key (or null) gives undefined unless required,
// a value of the wrong JSON type is a 400.
export function textField(obj, key, { required = false } = {}) {
  const v = obj?.[key];
  if (v === undefined || v === null) {
    if (required) throw badRequest(`${key} is required`);
    return undefined;
  }
  if (typeof v !== "string") throw badRequest(`${key} must be a string`);
  return v;
}

export function flagField(obj, key, { required = false } = {}) {
  const v = obj?.[key];
  if (v === undefined || v === null) {
    if (required) throw badRequest(`${key} is required`);
    return undefined;
  }
  if (typeof v !== "boolean") throw badRequest(`${key} must be true or false`);
  return v;
}

// A map of text values, or null.
export function textMapField(obj, key) {
  const v = obj?.[key];
  if (v === undefined || v === null) return null;
  if (typeof v !== "object" || Array.isArray(v)) throw badRequest(`${key} must be an object`);
  for (const [k, val] of Object.entries(v)) {
    if (typeof val !== "string") throw badRequest(`${key}.${k} must be a string`);
  }
  return { ...v };
}

export class Router {
  constructor() {
    this.routes = [];
  }

  // pattern like "/api/conversations/:id/status"
  add(method, pattern, handler) {
    this.routes.push({ method, parts: pattern.split("/").slice(1), handler });
    return this;
  }

  match(method, pathname) {
    const raw = pathname.split("/").slice(1);
    let segments;
    try {
      segments = raw.map((s) => decodeURIComponent(s));
    } catch {
      throw badRequest("malformed path");
    }
    const allowed = [];
    for (const route of this.routes) {
      if (route.parts.length !== segments.length) continue;
      const params = {};
      let ok = true;
      for (let i = 0; i < route.parts.length; i++) {
        const p = route.parts[i];
        if (p.startsWith(":")) {
          if (segments[i] === "") { ok = false; break; }
          params[p.slice(1)] = segments[i];
        } else if (p !== segments[i]) {
          ok = false;
          break;
        }
      }
      if (!ok) continue;
      if (route.method === method) return { handler: route.handler, params };
      allowed.push(route.method);
    }
    if (allowed.length) throw new HttpError(405, "method not allowed", { Allow: allowed.join(", ") });
    return null;
  }
}

// Starts a server on 127.0.0.1 (never another address) and resolves with its base URL.
export function listenLoopback(handler, port, log, name) {
  const server = createServer((req, res) => {
    Promise.resolve()
      .then(() => handler(req, res))
      .catch((err) => replyError(res, err, log, name));
  });
  server.on("clientError", (err, socket) => {
    if (socket.writable) socket.end("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
  });
  server.requestTimeout = 60_000;
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => {
      server.off("error", reject);
      const { port: bound } = server.address();
      resolve({ server, url: `http://127.0.0.1:${bound}` });
    });
  });
}

export function replyError(res, err, log, name) {
  if (res.headersSent) {
    res.destroy();
    return;
  }
  if (err instanceof HttpError) {
    sendText(res, err.status, err.message, err.headers);
    return;
  }
  log?.warn(`${name}: internal error`, { error: err?.message ?? String(err) });
  sendText(res, 500, "internal error");
}
