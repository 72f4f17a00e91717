// Writes the session file the desktop app reads (what "velk login" would write): the eight
// keys in their fixed order, two-space indent, no trailing newline, mode 0600 in a 0700
// directory, replaced atomically.
import { mkdir, open, rename, rm, chmod } from "node:fs/promises";
import { join } from "node:path";
import { randomInt } from "node:crypto";
import { formatTime } from "./wire.js";

export function sessionRecord({ brainURL, natsURL, issuerURL, clientId, tokens, userId }) {
  return {
    brain_url: brainURL,
    nats_url: natsURL,
    issuer: issuerURL,
    client_id: clientId,
    access_token: tokens.accessToken,
    refresh_token: tokens.refreshToken,
    expiry: formatTime(new Date(tokens.expiresAt)),
    user_id: userId,
  };
}

export async function writeSession(dir, rec) {
  await mkdir(dir, { recursive: true, mode: 0o700 });
  const path = join(dir, "config.json");
  const tmp = join(dir, `config.json.tmp-${randomInt(1e9)}`);
  const fh = await open(tmp, "wx", 0o600);
  try {
    await fh.chmod(0o600);
    await fh.writeFile(JSON.stringify(rec, null, 2));
    await fh.close();
    await rename(tmp, path);
  } catch (err) {
    await fh.close().catch(() => {});
    await rm(tmp, { force: true });
    throw err;
  }
  await chmod(path, 0o600);
  return path;
}
