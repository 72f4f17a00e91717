// The page's style sheet as the build emits it, class names and scoping hashes included.
// Built afresh into a scratch folder, so tests see what the window will load.
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

const frontend = join(__dirname, '..', '..');

export async function builtStylesheet(): Promise<string> {
  const out = mkdtempSync(join(tmpdir(), 'velk-page-css-'));
  // The test runner's own variables would turn the build into a development one.
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => k !== 'NODE_ENV' && !k.startsWith('VITEST')));
  try {
    await promisify(execFile)(process.execPath, [join(frontend, 'node_modules', 'vite', 'bin', 'vite.js'), 'build', '--logLevel', 'error'], {
      cwd: frontend,
      env: { ...env, VELK_PAGE_OUT: out },
    });
    return readFileSync(join(out, 'assets', 'index.css'), 'utf8');
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}
