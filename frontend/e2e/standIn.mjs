// The platform stand-in inside this process (a nats-server and brain-sim), for suites and
// benchmarks that seed their own conversations into its store. Resolves with the store's
// owner, a configuration directory holding the signed-in session, and a stop function.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort } from './window.mjs';
import { until } from './platform.mjs';
import { startSim } from '../../tools/brain-sim/src/sim.js';
import { makeLogger } from '../../tools/brain-sim/src/log.js';

export async function startStandIn({ paceMs = 20, conversations = 0 } = {}) {
  const natsDir = mkdtempSync(join(tmpdir(), 'velk-standin-nats-'));
  const configDir = mkdtempSync(join(tmpdir(), 'velk-standin-cfg-'));
  const port = await freePort();
  const nats = spawn('nats-server', ['-js', '-a', '127.0.0.1', '-p', String(port), '-sd', natsDir], { stdio: 'ignore' });
  const stop = async (sim) => {
    await sim?.stop();
    nats.kill('SIGTERM');
    for (const d of [natsDir, configDir]) rmSync(d, { recursive: true, force: true });
  };
  try {
    const sim = await until('the stand-in', async () => {
      try {
        return await startSim({ natsUrl: `nats://127.0.0.1:${port}`, paceMs, conversations, log: makeLogger({ quiet: true }) });
      } catch {
        return null; // the server is still starting
      }
    });
    await sim.writeSession(configDir);
    return { sim, configDir, stop: () => stop(sim) };
  } catch (err) {
    await stop(null);
    throw err;
  }
}
