// The local platform stand-in (nats-server and brain-sim, started by
// scripts/demo --no-app) and polling, shared by every end-to-end suite.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `fn` until it returns a truthy value, which it resolves with. */
export async function until(what, fn, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Starts the stand-in; resolves with its configuration directory and a stop function. */
export function startPlatform(env = {}) {
  const child = spawn(join(root, 'scripts', 'demo'), ['--no-app'], {
    cwd: root,
    env: { ...process.env, DEMO_PACE: '20', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const errors = [];
  child.stderr.on('data', (d) => errors.push(d.toString()));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await exited;
  };
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d.toString();
      const nl = out.indexOf('\n');
      if (nl >= 0) resolve({ configDir: out.slice(0, nl).trim(), stop });
    });
    child.once('exit', (code) => reject(new Error(`scripts/demo --no-app exited (${code}):\n${errors.join('')}`)));
  });
}

/** The stand-in's nats-server, found by the port the session names. */
export function busPid(configDir) {
  const port = new URL(JSON.parse(readFileSync(join(configDir, 'config.json'), 'utf8')).nats_url).port;
  const m = execFileSync('ss', ['-Hltnp', `sport = :${port}`]).toString().match(/pid=(\d+)/);
  if (!m) throw new Error(`no listener on the bus port ${port}`);
  return Number(m[1]);
}
