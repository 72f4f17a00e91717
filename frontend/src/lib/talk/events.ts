// What the native listener reports in "velk:talk", checked and typed.

export type NativeTalkEvent =
  | { state: 'level'; level: number }
  | { state: 'hearing'; interrupted: boolean }
  | { state: 'utterance' }
  | { state: 'dropped' }
  | { state: 'error'; message: string };

export function parseTalkEvent(payload: unknown): NativeTalkEvent | null {
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as Record<string, unknown>;
  switch (p.state) {
    case 'level':
      return typeof p.level === 'number' && Number.isFinite(p.level)
        ? { state: 'level', level: Math.min(1, Math.max(0, p.level)) }
        : null;
    case 'hearing':
      return { state: 'hearing', interrupted: p.interrupted === true };
    case 'utterance':
    case 'dropped':
      return { state: p.state };
    case 'error':
      return { state: 'error', message: typeof p.message === 'string' && p.message ? p.message : 'listening failed' };
    default:
      return null;
  }
}
