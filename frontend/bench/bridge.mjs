// Bridge throughput of the real window under Xvfb (run through `make bench`):
// sequential round trips of a no-op bound call against the bare floor of the same
// web view (bench/startup's bare window answering a script message at once on the
// main thread), in alternating blocks so that other load on the machine hits both;
// and page events per second from a native thread to a page listener.
// Needs VELK_HARNESS_BIN and BARE_WINDOW_BIN.
import { launch } from '../e2e/window.mjs';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const w = await launch(process.env.VELK_HARNESS_BIN);
const bare = await launch(process.env.BARE_WINDOW_BIN, [], {}, 'typeof window.bare === "function"');
try {
  const calls = 1000;
  const blocks = 7;
  // Both sides encode the call and decode the answer, so what differs is only our
  // bridge: validation, the call thread and the hop back to the main thread.
  const loop = (once) => `(async () => {
    const t0 = performance.now();
    for (let i = 0; i < ${calls}; i++) ${once};
    return ${calls} / ((performance.now() - t0) / 1000);
  })()`;
  const ours = loop('await window.velk.app.Noop()');
  const floor = loop(`JSON.parse(await window.bare(JSON.stringify({ op: 'Noop', args: [] })))`);
  await w.insp.evaluate(ours); // warm-up: the first calls start threads and compile code
  await bare.insp.evaluate(floor);
  const oursRates = [];
  const floorRates = [];
  for (let b = 0; b < blocks; b++) {
    floorRates.push(await bare.insp.evaluate(floor));
    oursRates.push(await w.insp.evaluate(ours));
  }
  const ratios = oursRates.map((r, i) => r / floorRates[i]);
  const events = 200000;
  const eventRate = await w.insp.evaluate(`new Promise((resolve) => {
    let n = 0, t0 = 0;
    window.velk.events.on('velk:bench', () => {
      if (++n === ${events}) resolve(${events} / ((performance.now() - t0) / 1000));
    });
    t0 = performance.now();
    window.velk.app.EmitBurst('velk:bench', '${events}');
  })`);
  const range = (xs) => `${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)}`;
  console.log(`bridge: ${blocks} alternating blocks of ${calls} sequential no-op round trips (median, min–max)`);
  console.log(`  bare script message:  ${median(floorRates).toFixed(0)} round trips/s (${range(floorRates)})`);
  console.log(`  bound call (Noop):    ${median(oursRates).toFixed(0)} round trips/s (${range(oursRates)})`);
  console.log(
    `  bound call / bare rate: ${median(ratios).toFixed(2)}x (${Math.min(...ratios).toFixed(2)}–` +
      `${Math.max(...ratios).toFixed(2)}) (goal >= 0.9x)`,
  );
  console.log(`bridge: ${eventRate.toFixed(0)} page events/s delivered to a listener (goal >= 50000)`);
} finally {
  await Promise.all([w.stop(), bare.stop()]);
}
