// Choosing a local file for the next turn in the desktop's file dialog.
import { app } from '../bridge';

/** The chosen file's path, or null when the dialog was cancelled. */
export async function pickAttachmentPath(): Promise<string | null> {
  const path = await app.PickAttachmentPath();
  return path || null;
}
