// Workspace listings for file mentions.
import { app, DEV_MODE_NOTICE, isDevMode } from '../bridge';
import { parseListing, type ListingRow } from '../mentions';

export const NO_CONVERSATION = 'no conversation selected';

/** The entries of one workspace directory of a conversation ("" is the root). Rejects with
 *  the text to show in place of the entries. */
export async function listConversationFiles(convId: string | null, dir: string): Promise<ListingRow[]> {
  if (isDevMode()) throw new Error(DEV_MODE_NOTICE);
  if (!convId) throw new Error(NO_CONVERSATION);
  return parseListing(String((await app.ListConversationFiles(convId, dir)) ?? ''));
}
