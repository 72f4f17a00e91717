// Files staged for the next turn: each is checked, then uploaded at once with its progress
// shown; a staged file's "x" ends its upload. Only finished uploads go with the turn.
import { app, errorText, onTransferProgress, type PastedFile } from './bridge';
import type { AttRef } from './types';

export type StagedState = 'uploading' | 'ready';

export interface StagedFile {
  /** The upload's transfer id, unique in this page. */
  key: string;
  filename: string;
  /** Bytes sent so far and in all; total is 0 until the first report. */
  done: number;
  total: number;
  state: StagedState;
  ref?: AttRef;
}

let seq = 0;
function newKey(): string {
  return `up-${Date.now().toString(36)}-${++seq}`;
}

/** "1.4 MB", "320 KB", "12 B". */
export function formatSize(bytes: number): string {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  if (bytes >= 1e6) return `${(bytes / 1e6).toFixed(1)} MB`;
  if (bytes >= 1e3) return `${Math.round(bytes / 1e3)} KB`;
  return `${bytes} B`;
}

/** 0 to 100, whole. */
export function percent(f: Pick<StagedFile, 'done' | 'total'>): number {
  if (f.total <= 0) return 0;
  return Math.min(100, Math.floor((f.done * 100) / f.total));
}

/** The refusal text for a file the agent cannot read. */
export function refusal(filename: string, mime: string): string {
  return `Can't attach ${filename}: the agent can't read ${mime} files`;
}

export class Staging {
  files = $state<StagedFile[]>([]);
  private stop: () => void;

  constructor() {
    this.stop = onTransferProgress((p) => {
      const f = this.files.find((x) => x.key === p.id);
      if (f && f.state === 'uploading') {
        f.done = p.done;
        f.total = p.total;
      }
    });
  }

  dispose(): void {
    this.stop();
    for (const f of this.files) if (f.state === 'uploading') void app.CancelTransfer(f.key).catch(() => {});
  }

  /** True while some upload has not finished. */
  get busy(): boolean {
    return this.files.some((f) => f.state === 'uploading');
  }

  /** The finished uploads, in staging order. */
  refs(): AttRef[] {
    return this.files.flatMap((f) => (f.state === 'ready' && f.ref ? [f.ref] : []));
  }

  /** Checks a chosen path before anything is sent: the file's name, or the text that
   *  refuses it (a kind the agent cannot read, a file that cannot be read). */
  async check(path: string): Promise<{ filename: string } | { error: string }> {
    try {
      const sniff = await app.SniffAttachment(path);
      if (sniff.kind === 'other') return { error: refusal(sniff.filename, sniff.mime_type) };
      return { filename: sniff.filename };
    } catch (err) {
      return { error: errorText(err) };
    }
  }

  /** Stages a picture pasted into the window and uploads it from the native side's memory. */
  uploadPasted(p: PastedFile): Promise<{ ref: AttRef } | { error: string } | null> {
    return this.start(p.filename, p.size, (key) => app.UploadPastedFile(p.token, key));
  }

  /** Stages the checked file at `path` at once and uploads it. Resolves with its
   *  reference, with the failure's text (the file is then taken out), or with null when
   *  it was taken out before the upload ended (what was uploaded is not used). */
  upload(path: string, filename: string): Promise<{ ref: AttRef } | { error: string } | null> {
    return this.start(filename, 0, (key) => app.UploadAttachmentWithProgress(path, key));
  }

  private async start(filename: string, size: number, send: (key: string) => Promise<AttRef>):
    Promise<{ ref: AttRef } | { error: string } | null> {
    const key = newKey();
    this.files.push({ key, filename, done: 0, total: size, state: 'uploading' });
    const find = () => this.files.find((x) => x.key === key);
    try {
      const ref = await send(key);
      const f = find();
      if (!f) return null;
      f.ref = ref;
      f.done = f.total = Math.max(f.total, 1);
      f.state = 'ready';
      return { ref };
    } catch (err) {
      if (!find()) return null;
      this.files = this.files.filter((x) => x.key !== key);
      return { error: errorText(err) };
    }
  }

  /** Takes a file out; a running upload ends at once. */
  remove(key: string): void {
    const f = this.files.find((x) => x.key === key);
    if (!f) return;
    this.files = this.files.filter((x) => x.key !== key);
    if (f.state === 'uploading') void app.CancelTransfer(key).catch(() => {});
  }

  /** Takes every file out, ending running uploads. */
  clear(): void {
    for (const f of this.files) this.remove(f.key);
  }

  /** Hands the finished uploads over and forgets every file (the turn takes them). */
  take(): AttRef[] {
    const refs = this.refs();
    this.files = [];
    return refs;
  }
}
