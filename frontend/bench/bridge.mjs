// Bridge throughput of the real window under Xvfb (run through `make bench`):
// sequential round trips of a no-op bound call, and page events per second from a
// native thread to a page listener. Needs VELK_HARNESS_BIN.
import { launch } from '../e2e/window.mjs';

const w = await launch(process.env.VELK_HARNESS_BIN);
try {
  const calls = 5000;
  const roundTrips = await w.insp.evaluate(`(async () => {
    for (let i = 0; i < 200; i++) await window.velk.app.Noop();
    const t0 = performance.now();
    for (let i = 0; i < ${calls}; i++) await window.velk.app.Noop();
    return ${calls} / ((performance.now() - t0) / 1000);
  })()`);
  const events = 200000;
  const eventRate = await w.insp.evaluate(`new Promise((resolve) => {
    let n = 0, t0 = 0;
    window.velk.events.on('velk:bench', () => {
      if (++n === ${events}) resolve(${events} / ((performance.now() - t0) / 1000));
    });
    t0 = performance.now();
    window.velk.app.EmitBurst('velk:bench', '${events}');
  })`);
  console.log(`bridge: ${roundTrips.toFixed(0)} sequential no-op round trips/s (goal >= 5000)`);
  console.log(`bridge: ${eventRate.toFixed(0)} page events/s delivered to a listener (goal >= 50000)`);
} finally {
  await w.stop();
}
