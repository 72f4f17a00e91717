// Attachments shown in the page: fetched once as data URLs, saved through a temporary link
// that the window turns into a download with a save dialog.
import { app, errorText, isDevMode, onTransferProgress } from '../bridge';
import type { AttRef } from '../types';

export type Cached = { url: string } | { error: string };

const IMAGE_EXT = /\.(png|jpe?g|gif|webp|svg)$/i;

/** An image by its type or, when the type is missing or vague, by its file name. */
export function isImageRef(ref: Partial<AttRef> | null | undefined): boolean {
  if (!ref) return false;
  const type = typeof ref.mime_type === 'string' ? ref.mime_type.toLowerCase() : '';
  const name = typeof ref.filename === 'string' ? ref.filename : '';
  return type.startsWith('image/') || IMAGE_EXT.test(name);
}

let seq = 0;

/** The attachment as a data URL, or the failure text; null in dev mode (nothing to ask).
 *  `onProgress` hears the bytes received and the total while it downloads. */
export async function fetchAttachment(id: string, onProgress?: (done: number, total: number) => void): Promise<Cached | null> {
  if (isDevMode()) return null;
  const key = `down-${Date.now().toString(36)}-${++seq}`;
  const stop = onProgress ? onTransferProgress((p) => p.id === key && onProgress(p.done, p.total)) : () => {};
  try {
    const got = await app.DownloadAttachmentWithProgress(id, key);
    const type = typeof got?.mime_type === 'string' && got.mime_type ? got.mime_type : 'application/octet-stream';
    const data = typeof got?.data === 'string' ? got.data : '';
    return { url: `data:${type};base64,${data}` };
  } catch (err) {
    return { error: errorText(err) || 'download failed' };
  } finally {
    stop();
  }
}

/** Offers the data URL for saving under `filename`. */
export function saveAs(url: string, filename: string): void {
  const link = document.createElement('a');
  link.href = url;
  link.download = filename;
  link.rel = 'noopener';
  link.hidden = true;
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
  }
}
