// Shows uncaught errors and unhandled rejections in a banner along the bottom of the
// window and forwards them to the native log, so a page that stopped updating does
// not just look frozen.

import { app, isDevMode } from './bridge';

export const MAX_FRAMES = 5;
const BANNER_ID = 'velk-zuzo-error-banner';
const BODY_ID = 'velk-zuzo-error-banner-body';

let reporting = false;
let lastDescription = '';
let repeats = 0;

/** The line(s) V8 puts before the frames of a stack: what Error.prototype.toString gives. */
function stackHeader(name: string, message: string): string {
  if (!name) return message;
  return message ? `${name}: ${message}` : name;
}

/** The first frame lines of a stack. V8 opens a stack with the error's own header (which
 *  spans lines when the message does); WebKit's stacks hold frames only, so there the
 *  first line is the frame that threw and must stay. */
function frameLines(stack: string, header: string): string[] {
  let frames = stack;
  if (header && stack.startsWith(header) && (stack.length === header.length || stack[header.length] === '\n')) {
    frames = stack.slice(header.length);
  }
  return frames
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '')
    .slice(0, MAX_FRAMES);
}

export function describeError(error: unknown): string {
  if (error === undefined || error === null) return 'unknown error';
  if (typeof error === 'string') return error;
  const e = error as { message?: unknown; name?: unknown; stack?: unknown };
  const name = typeof e.name === 'string' ? e.name : 'Error';
  const message = typeof e.message === 'string' ? e.message : null;
  let text = message === null ? String(error) : message || name || 'Error';
  if (typeof e.stack === 'string' && e.stack) {
    const frames = frameLines(e.stack, stackHeader(name, message ?? ''));
    if (frames.length > 0) text += '\n' + frames.join('\n');
  }
  return text;
}

function paint(description: string): void {
  let banner = document.getElementById(BANNER_ID);
  if (!banner) {
    banner = document.createElement('div');
    banner.id = BANNER_ID;
    banner.setAttribute('role', 'alert');
    Object.assign(banner.style, {
      position: 'fixed', left: '0', right: '0', bottom: '0', zIndex: '2147483647',
      background: 'var(--alert-bg)', color: 'var(--alert-text)', borderTop: '1px solid var(--alert-border)',
      padding: '8px 12px', font: '12px monospace', lineHeight: '1.45', whiteSpace: 'pre-wrap',
      maxHeight: '40vh', overflowY: 'auto', boxSizing: 'border-box',
    } satisfies Partial<CSSStyleDeclaration>);
    const close = document.createElement('button');
    close.type = 'button';
    close.textContent = '✕';
    close.title = 'Dismiss';
    Object.assign(close.style, {
      position: 'absolute', top: '6px', right: '8px', border: 'none', background: 'transparent',
      color: 'var(--alert-text)', fontSize: '14px', cursor: 'pointer',
    } satisfies Partial<CSSStyleDeclaration>);
    close.addEventListener('click', () => banner?.remove());
    const body = document.createElement('div');
    body.id = BODY_ID;
    banner.append(close, body);
    document.body.appendChild(banner);
  }
  const body = document.getElementById(BODY_ID);
  if (body) {
    const count = repeats > 1 ? ` (×${repeats})` : '';
    body.textContent =
      `velk-zuzo hit an uncaught error${count}. The view may have stopped updating — reopen the conversation or restart.\n\n` +
      description;
  }
}

function forward(source: string, description: string): void {
  if (isDevMode()) return;
  app.LogFrontendError(source, description).catch(() => {});
}

export function report(source: string, error: unknown): void {
  if (reporting) return;
  reporting = true;
  try {
    const description = describeError(error);
    console.error(`[velk-zuzo] uncaught ${source}:`, error);
    if (description === lastDescription) {
      repeats += 1;
    } else {
      repeats = 1;
    }
    lastDescription = description;
    paint(description);
    forward(source, description);
  } catch {
    // The reporter never throws.
  } finally {
    reporting = false;
  }
}

export function installErrorReporter(): void {
  if (typeof window === 'undefined') return;
  window.addEventListener('error', (event: ErrorEvent) => {
    report('error', event.error ?? (event.message || 'unknown error'));
  });
  window.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    report('unhandledrejection', event.reason ?? 'unhandled promise rejection');
  });
}
