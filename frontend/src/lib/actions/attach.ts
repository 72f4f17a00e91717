// Attaching a local file to the next turn: choose it, check the agent can read it, upload it.
import { app } from '../bridge';
import type { AttRef } from '../types';

/** Lets the user choose a file and uploads it. Resolves with null when the dialog was
 *  cancelled; rejects with the text to show when the file is refused or a step fails. A file
 *  the agent cannot read is refused before anything is uploaded. */
export async function pickAndUploadAttachment(): Promise<AttRef | null> {
  const path = await app.PickAttachmentPath();
  if (!path) return null;
  const sniff = await app.SniffAttachment(path);
  if (sniff.kind === 'other') {
    throw new Error(`Can't attach ${sniff.filename}: the agent can't read ${sniff.mime_type} files`);
  }
  return app.UploadAttachment(path);
}
