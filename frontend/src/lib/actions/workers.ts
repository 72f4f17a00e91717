// Local workers: the list for the header's selector, the focused conversation's
// attachment and its badge, and moving a conversation between workers.
import { app, isDevMode } from '../bridge';
import type { ConversationWorkerStatus, LocalWorker } from '../types';
import { loadList } from './conversations';

export function loadWorkers(): Promise<LocalWorker[]> {
  if (isDevMode()) return Promise.resolve([]);
  return loadList<LocalWorker>(() => app.GetLocalWorkers(), (w) => w.worker_id);
}

/** The attachment of a conversation; null without one, in dev mode or on failure. */
export async function loadWorkerStatus(convID: string | null): Promise<ConversationWorkerStatus | null> {
  if (!convID || isDevMode()) return null;
  try {
    const status = await app.GetConversationWorkerStatus(convID);
    return status && typeof status === 'object' ? status : null;
  } catch {
    return null;
  }
}

export function attachedWorker(status: ConversationWorkerStatus | null): string {
  const id = status?.attached_worker_id;
  return typeof id === 'string' ? id : '';
}

/**
 * Attaches the conversation to `choice` (empty detaches). A move between two workers
 * detaches first, so the service never sees a conversation bound to two machines.
 * Resolves false on failure, after logging it.
 */
export async function changeWorker(convID: string, current: string, choice: string): Promise<boolean> {
  try {
    if (current && choice) await app.AttachConversation(convID, '');
    await app.AttachConversation(convID, choice);
    return true;
  } catch (err) {
    console.error('AttachConversation error:', err);
    return false;
  }
}

export interface WorkerBadge {
  text: string;
  tone: 'warn' | 'ok';
  tooltip: string;
}

export function attachBadge(status: ConversationWorkerStatus | null): WorkerBadge | null {
  const id = attachedWorker(status);
  if (!status || !id) return null;
  if (status.workspace_mismatch === true) {
    return {
      text: `${id} · repo mismatch`, tone: 'warn',
      tooltip: 'This worker has no checkout of the repo this conversation is bound to — writes and commands are withheld.',
    };
  }
  if (status.live === false) {
    return {
      text: `${id} · offline`, tone: 'warn',
      tooltip: 'Attached, but that machine is not answering. The conversation resumes when it comes back.',
    };
  }
  return { text: id, tone: 'ok', tooltip: 'Attached and reachable.' };
}

/** The worker selector's text for a worker. */
export function workerLabel(w: LocalWorker): string {
  const label = typeof w.label === 'string' && w.label ? w.label : w.worker_id;
  return w.busy === true ? `${label} · in use` : label;
}
