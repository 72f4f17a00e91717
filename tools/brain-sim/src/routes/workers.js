// Local workers and ACP bridges.
import { sendJSON } from "../http.js";
import * as wire from "../wire.js";

export function register(router, { store }) {
  router.add("GET", "/api/workers/local", ({ res }) => {
    const attached = (w) => [...store.conversations.values()]
      .filter((c) => c.attachedWorkerId === w.id).map((c) => c.id);
    sendJSON(res, 200, { workers: store.workers.map((w) => wire.localWorkerItem(w, attached(w))) });
  });

  router.add("GET", "/api/acp/bridges", ({ res }) => {
    sendJSON(res, 200, { bridges: store.bridges.map(wire.acpBridgeItem) });
  });
}
