// OpenID Connect issuer stand-in: a discovery document and a token endpoint that serves the
// refresh-token grant for one public client. Refresh tokens rotate on every use; a rotated-away
// token answers invalid_grant. Access tokens are opaque and checked by lookup.
import { secretToken } from "./ids.js";
import { readBody, sendJSON, sendText, HttpError } from "./http.js";

const FORM_LIMIT = 64 * 1024;
const MAX_REFRESH_TOKENS = 10_000;

export class Issuer {
  constructor({ clientId, userId, accessTTLSeconds = 3600, now = () => Date.now(), log }) {
    if (!(accessTTLSeconds > 0)) throw new Error("access token lifetime must be positive");
    this.clientId = clientId;
    this.userId = userId;
    this.accessTTL = accessTTLSeconds;
    this.now = now;
    this.log = log;
    this.baseURL = "";
    this.access = new Map(); // token -> { userId, expiresAt }
    this.refresh = new Map(); // token -> { userId, clientId, rotated: bool }
  }

  // Tokens for a new sign-in, as the command-line tool would receive them.
  mintSession() {
    return this.#issue(this.userId, this.clientId);
  }

  #issue(userId, clientId) {
    const accessToken = secretToken("at-");
    const refreshToken = secretToken("rt-");
    const expiresAt = this.now() + this.accessTTL * 1000;
    this.access.set(accessToken, { userId, expiresAt });
    this.refresh.set(refreshToken, { userId, clientId, rotated: false });
    this.#forgetExpired();
    return { accessToken, refreshToken, expiresAt, expiresIn: this.accessTTL };
  }

  #forgetExpired() {
    const now = this.now();
    for (const [tok, info] of this.access) if (info.expiresAt < now) this.access.delete(tok);
    // Used refresh tokens are kept only to say so when they come back; an unknown token gets
    // the same invalid_grant, so the oldest can go.
    for (const [tok, info] of this.refresh) {
      if (this.refresh.size <= MAX_REFRESH_TOKENS) break;
      if (info.rotated) this.refresh.delete(tok);
    }
  }

  // The user an access token belongs to, or null when it is unknown or expired.
  userForAccessToken(token) {
    if (typeof token !== "string" || token === "") return null;
    const info = this.access.get(token);
    if (!info || info.expiresAt <= this.now()) return null;
    return info.userId;
  }

  // Extracts the bearer token of an "Authorization" value and checks it.
  userForAuthorization(value) {
    if (typeof value !== "string") return null;
    const m = /^Bearer ([^\s]+)$/.exec(value.trim());
    return m ? this.userForAccessToken(m[1]) : null;
  }

  discovery() {
    const b = this.baseURL;
    return {
      issuer: b,
      authorization_endpoint: `${b}/authorize`,
      token_endpoint: `${b}/token`,
      device_authorization_endpoint: `${b}/device`,
      grant_types_supported: ["refresh_token"],
      response_types_supported: ["code"],
      token_endpoint_auth_methods_supported: ["none", "client_secret_basic"],
      subject_types_supported: ["public"],
      id_token_signing_alg_values_supported: ["none"],
    };
  }

  async handle(req, res) {
    const url = new URL(req.url, "http://x");
    const path = url.pathname;
    if (path === "/.well-known/openid-configuration") {
      if (req.method !== "GET") return sendText(res, 405, "method not allowed", { Allow: "GET" });
      return sendJSON(res, 200, this.discovery());
    }
    if (path === "/token") {
      if (req.method !== "POST") return sendText(res, 405, "method not allowed", { Allow: "POST" });
      return this.#token(req, res);
    }
    if (path === "/authorize" || path === "/device") {
      // Interactive sign-in is not simulated: sessions come from --write-session.
      return oauthError(res, 400, "unsupported_response_type",
        "brain-sim does not sign users in interactively; use --write-session");
    }
    return sendText(res, 404, "not found");
  }

  async #token(req, res) {
    const type = (req.headers["content-type"] ?? "").split(";")[0].trim().toLowerCase();
    if (type !== "application/x-www-form-urlencoded") {
      return oauthError(res, 400, "invalid_request", "expected a form body");
    }
    let form;
    try {
      form = new URLSearchParams((await readBody(req, FORM_LIMIT)).toString("utf8"));
    } catch (err) {
      if (err instanceof HttpError) return oauthError(res, err.status, "invalid_request", err.message);
      throw err;
    }

    const client = clientFromRequest(req, form);
    if (client.error) return oauthError(res, 400, "invalid_request", client.error);
    if (!client.id) return oauthError(res, 401, "invalid_client", "client authentication required");
    if (client.id !== this.clientId || client.secret) {
      const extra = client.viaBasic ? { "WWW-Authenticate": 'Basic realm="brain-sim"' } : {};
      return oauthError(res, 401, "invalid_client", "unknown client", extra);
    }

    const grant = form.get("grant_type");
    if (!grant) return oauthError(res, 400, "invalid_request", "grant_type is required");
    if (grant !== "refresh_token") return oauthError(res, 400, "unsupported_grant_type", "only refresh_token is supported");
    const presented = form.get("refresh_token");
    if (!presented) return oauthError(res, 400, "invalid_request", "refresh_token is required");

    const entry = this.refresh.get(presented);
    if (!entry || entry.clientId !== client.id) {
      return oauthError(res, 400, "invalid_grant", "refresh token is unknown");
    }
    if (entry.rotated) {
      this.log?.info("refresh token presented again after rotation");
      return oauthError(res, 400, "invalid_grant", "refresh token was already used");
    }
    entry.rotated = true;
    const tok = this.#issue(entry.userId, entry.clientId);
    this.log?.info("tokens refreshed", { user: entry.userId, expires_in: tok.expiresIn });
    return sendJSON(res, 200, {
      access_token: tok.accessToken,
      token_type: "Bearer",
      expires_in: tok.expiresIn,
      refresh_token: tok.refreshToken,
      scope: "openid offline_access",
    }, { "Cache-Control": "no-store", Pragma: "no-cache" });
  }
}

// The client id comes either as the user name of HTTP Basic (form-encoded, empty password) or
// as the client_id form field; both at once must agree.
function clientFromRequest(req, form) {
  const auth = req.headers.authorization;
  const formId = form.get("client_id");
  if (auth !== undefined) {
    const m = /^Basic\s+([A-Za-z0-9+/=]+)\s*$/.exec(auth);
    if (!m) return { error: "malformed Authorization header" };
    const decoded = Buffer.from(m[1], "base64").toString("utf8");
    const colon = decoded.indexOf(":");
    if (colon < 0) return { error: "malformed Basic credentials" };
    let id, secret;
    try {
      id = decodeURIComponent(decoded.slice(0, colon).replace(/\+/g, " "));
      secret = decodeURIComponent(decoded.slice(colon + 1).replace(/\+/g, " "));
    } catch {
      return { error: "malformed Basic credentials" };
    }
    if (formId !== null && formId !== id) return { error: "client_id does not match the Basic credentials" };
    return { id, secret, viaBasic: true };
  }
  return { id: formId ?? "", secret: form.get("client_secret") ?? "", viaBasic: false };
}

function oauthError(res, status, error, description, headers = {}) {
  return sendJSON(res, status, { error, error_description: description },
    { "Cache-Control": "no-store", ...headers });
}
