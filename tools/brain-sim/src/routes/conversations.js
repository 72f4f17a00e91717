// Activity channels and conversations.
import { readJSON, readBody, textField, sendJSON, sendEmpty } from "../http.js";
import * as wire from "../wire.js";

export function register(router, { store }) {
  router.add("POST", "/api/activity-channels", async ({ req, res }) => {
    await readBody(req, 64 * 1024); // no body is expected; whatever came is ignored
    sendJSON(res, 201, wire.activityChannelMinted(store.mintChannel()));
  });

  router.add("GET", "/api/conversations", ({ res }) => {
    sendJSON(res, 200, { conversations: store.listConversations().map(wire.conversationListItem) });
  });

  router.add("POST", "/api/conversations", async ({ req, res }) => {
    const body = await readJSON(req, { allowNull: true });
    const c = store.createConversation({
      primaryDocumentId: textField(body, "primary_document_id"),
      mode: textField(body, "mode"),
      type: textField(body, "type"),
      host: textField(body, "host"),
      acpBridge: textField(body, "acp_bridge"),
      acpCwd: textField(body, "acp_cwd"),
      acpSessionId: textField(body, "acp_session_id"),
    });
    sendJSON(res, 201, wire.conversationCreated(c));
  });

  router.add("GET", "/api/conversations/:id", ({ res, params, query }) => {
    const c = store.conversation(params.id);
    const include = (query.get("include") ?? "").split(",").map((s) => s.trim());
    sendJSON(res, 200, wire.conversationSnapshot(c, store.userId, {
      includeActiveTask: include.includes("active_task"),
    }));
  });

  router.add("GET", "/api/conversations/:id/status", ({ res, params }) => {
    const c = store.conversation(params.id);
    const worker = store.workerOf(c);
    const workspace = worker ? { path: worker.root, originUrl: worker.repoOriginUrl } : undefined;
    sendJSON(res, 200, wire.conversationStatus(c, { worker, workspace }));
  });

  router.add("PUT", "/api/conversations/:id/mode", async ({ req, res, params }) => {
    store.conversation(params.id);
    const body = await readJSON(req);
    store.setMode(params.id, textField(body, "mode", { required: true }));
    sendEmpty(res);
  });

  router.add("PUT", "/api/conversations/:id/active-profile", async ({ req, res, params }) => {
    store.conversation(params.id);
    const body = await readJSON(req);
    store.setConversationProfile(params.id, textField(body, "profile_id", { required: true }));
    sendEmpty(res);
  });

  router.add("PUT", "/api/conversations/:id/attachment", async ({ req, res, params }) => {
    store.conversation(params.id);
    const body = await readJSON(req);
    store.attachWorker(params.id, textField(body, "worker_id", { required: true }));
    sendEmpty(res);
  });

  router.add("GET", "/api/conversations/:id/files", ({ res, params, query }) => {
    sendJSON(res, 200, { content: store.listFiles(params.id, query.get("path") ?? "") });
  });
}
