// A private session bus (a real dbus-daemon) with the test's notification service on it,
// for the suites that watch what the window notifies.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { until } from './platform.mjs';

/** Starts a process and collects its standard output lines. */
function start(cmd, args, env = {}) {
  const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  createInterface({ input: child.stdout }).on('line', (l) => lines.push(l));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return { child, lines, stop: async () => { child.stdin.end(); child.kill('SIGTERM'); await exited; } };
}

/** The bus (its `address`) and the service, once it says it is ready. */
export async function startNotificationService() {
  const bus = start('dbus-daemon', ['--session', '--nofork', '--print-address=1']);
  const address = await until('the session bus', () => bus.lines[0]);
  const service = start(process.env.VELK_NOTIFICATION_SERVER_BIN, [], { DBUS_SESSION_BUS_ADDRESS: address });
  await until('the notification service', () => service.lines.includes('{"ready":true}'));
  return { bus, address, service };
}
