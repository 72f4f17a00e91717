// Identifiers: ULIDs for everything the platform names (conversations made at run time, turns,
// events, inputs), and opaque random strings for credentials.
import { randomBytes } from "node:crypto";

const CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

let lastTime = -1;
let lastRandom = null; // 10 bytes, big-endian

function incrementRandom(bytes) {
  for (let i = bytes.length - 1; i >= 0; i--) {
    if (bytes[i] === 0xff) {
      bytes[i] = 0;
      continue;
    }
    bytes[i]++;
    return;
  }
}

function encodeBase32(bytes, length) {
  // bytes as one big number, written in `length` Crockford digits
  let value = 0n;
  for (const b of bytes) value = (value << 8n) | BigInt(b);
  let out = "";
  for (let i = 0; i < length; i++) {
    out = CROCKFORD[Number(value & 31n)] + out;
    value >>= 5n;
  }
  return out;
}

// Monotonic within one millisecond, so ids of one process sort in creation order.
export function ulid(now = Date.now()) {
  if (now === lastTime && lastRandom) {
    incrementRandom(lastRandom);
  } else {
    lastTime = now;
    lastRandom = randomBytes(10);
  }
  const time = Buffer.alloc(6);
  time.writeUIntBE(now, 0, 6);
  return encodeBase32(time, 10) + encodeBase32(lastRandom, 16);
}

// A credential that cannot be guessed: 32 random bytes, base64url.
export function secretToken(prefix) {
  return prefix + randomBytes(32).toString("base64url");
}
