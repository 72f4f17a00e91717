// The brain service: REST under /api, every request authorised by a bearer access token of
// the issuer.
import { Router, sendText, HttpError, replyError } from "./http.js";
import * as conversations from "./routes/conversations.js";
import * as workers from "./routes/workers.js";
import * as settings from "./routes/settings.js";
import * as attachments from "./routes/attachments.js";
import * as speechRoutes from "./routes/speech.js";

export function makeBrainHandler({ store, issuer, speech, log, uploadBytesPerSecond = 0 }) {
  const router = new Router();
  for (const family of [conversations, workers, settings, attachments, speechRoutes]) {
    family.register(router, { store, speech, uploadBytesPerSecond });
  }

  return async (req, res) => {
    try {
      const url = new URL(req.url, "http://x");
      if (!url.pathname.startsWith("/api/")) return sendText(res, 404, "not found");
      const user = issuer.userForAuthorization(req.headers.authorization);
      if (!user) {
        req.resume();
        return sendText(res, 401, req.headers.authorization ? "invalid or expired token" : "missing bearer token",
          { "WWW-Authenticate": 'Bearer realm="velk-brain"' });
      }
      if (user !== store.userId) throw new HttpError(403, "token belongs to another user");
      const found = router.match(req.method, url.pathname);
      if (!found) {
        req.resume();
        return sendText(res, 404, "not found");
      }
      await found.handler({ req, res, params: found.params, query: url.searchParams });
    } catch (err) {
      req.resume();
      replyError(res, err, log, "brain");
    }
  };
}
