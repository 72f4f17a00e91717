// Assembles the stand-in: issuer and brain service on loopback ports, the agent side on NATS.
import { Issuer } from "./issuer.js";
import { Store } from "./store.js";
import { Speech } from "./speech.js";
import { Bus } from "./bus.js";
import { Agent } from "./agent.js";
import { makeBrainHandler } from "./brain.js";
import { listenLoopback } from "./http.js";
import { sessionRecord, writeSession } from "./session.js";
import { makeLogger } from "./log.js";

export async function startSim({
  natsUrl,
  userId = "u-demo",
  clientId = "velk-cli",
  accessTTLSeconds = 3600,
  paceMs = 400,
  uploadBytesPerSecond = 0,
  conversations = 0,
  brainPort = 0,
  issuerPort = 0,
  useEspeak,
  speechDelayMs = 150,
  log = makeLogger(),
} = {}) {
  const issuer = new Issuer({ clientId, userId, accessTTLSeconds, log });
  const store = new Store({ userId, extraConversations: conversations });
  const speech = new Speech({ useEspeak, renderDelayMs: speechDelayMs, log });
  const closers = [async () => store.dispose()];
  const stop = async () => {
    for (const close of closers.reverse()) await close().catch(() => {});
  };
  try {
    const iss = await listenLoopback((req, res) => issuer.handle(req, res), issuerPort, log, "issuer");
    closers.push(() => closeServer(iss.server));
    issuer.baseURL = iss.url;
    const brain = await listenLoopback(makeBrainHandler({ store, issuer, speech, log, uploadBytesPerSecond }), brainPort, log, "brain");
    closers.push(() => closeServer(brain.server));

    let agent = null;
    if (natsUrl) {
      agent = new Agent({ bus: new Bus({ natsUrl, log }), store, issuer, log, paceMs });
      closers.push(() => agent.stop());
      await agent.start();
    }
    log.info("ready", { brain: brain.url, issuer: iss.url, nats: natsUrl ?? "(none)", user: userId });

    return {
      brainURL: brain.url, issuerURL: iss.url, natsUrl, userId, clientId,
      issuer, store, speech, agent, stop,
      // A fresh sign-in written as the app's session file.
      async writeSession(dir) {
        const rec = sessionRecord({
          brainURL: brain.url, natsURL: natsUrl ?? "", issuerURL: iss.url, clientId,
          tokens: issuer.mintSession(), userId,
        });
        return writeSession(dir, rec);
      },
    };
  } catch (err) {
    await stop();
    throw err;
  }
}

function closeServer(server) {
  return new Promise((resolve) => {
    server.close(() => resolve());
    server.closeAllConnections?.();
  });
}
