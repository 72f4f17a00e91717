// Upload sinks for the streaming multipart parser: small bodies stay in memory, large ones are
// moved to a private file as soon as they pass the threshold, so a big upload costs disk, not RAM.
import { open, unlink } from "node:fs/promises";
import { join } from "node:path";
import { badRequest } from "./http.js";

const SNIFF_BYTES = 3072;
let serial = 0;

export class SpillSink {
  // `dir()` gives the directory for spilled files (made on first use).
  constructor({ dir, threshold, max, tooLarge = "attachment too large" }) {
    Object.assign(this, { dir, threshold, max, tooLarge });
    this.chunks = [];
    this.size = 0;
    this.head = Buffer.alloc(0);
    this.file = null;
    this.path = null;
  }

  async write(buf) {
    this.size += buf.length;
    if (this.size > this.max) throw badRequest(this.tooLarge);
    if (this.head.length < SNIFF_BYTES) this.head = Buffer.concat([this.head, buf.subarray(0, SNIFF_BYTES - this.head.length)]);
    if (this.file) {
      await this.file.write(buf);
      return;
    }
    this.chunks.push(Buffer.from(buf)); // the parser reuses its buffers
    if (this.size > this.threshold) {
      this.path = join(this.dir(), `upload-${process.pid}-${++serial}`);
      this.file = await open(this.path, "wx", 0o600);
      for (const c of this.chunks) await this.file.write(c);
      this.chunks = [];
    }
  }

  // { size, head, data } in memory, or { size, head, path } on disk; discard() drops either.
  async end() {
    if (!this.file) return { size: this.size, head: this.head, data: Buffer.concat(this.chunks), discard: async () => {} };
    await this.file.close();
    const path = this.path;
    return { size: this.size, head: this.head, path, discard: () => unlink(path).catch(() => {}) };
  }

  async abort() {
    this.chunks = [];
    if (this.file) {
      await this.file.close().catch(() => {});
      await unlink(this.path).catch(() => {});
    }
  }
}
