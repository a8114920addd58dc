// Round trips page -> host -> page through the real bridge. The host side
// times the arrivals natively (bench_ticks); the page side times with
// performance.now(), whose resolution the engine may coarsen.
const host = window.velmorHost;
const N = 1000;

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { count: sorted.length, median: at(0.5), p99: at(0.99), mean: sorted.reduce((a, b) => a + b, 0) / sorted.length };
}

async function sequential(name) {
  const page = [];
  await host.call('bench_ticks');
  for (let i = 0; i < N + 1; i += 1) {
    const start = performance.now();
    await host.call(name).catch(() => {});
    page.push(performance.now() - start);
  }
  const native = await host.call('bench_ticks');
  return { page: summary(page.slice(1)), native: summary(native.intervals.map((us) => us / 1000)) };
}

async function concurrent(name) {
  await host.call('bench_ticks');
  const start = performance.now();
  await Promise.all(Array.from({ length: N }, () => host.call(name).catch(() => {})));
  const page = performance.now() - start;
  const native = await host.call('bench_ticks');
  return { pageMs: page, nativeMs: native.spanToNow / 1000 };
}

async function main() {
  const results = { resolution: null };
  let smallest = Infinity;
  for (let i = 0; i < 1000; i += 1) {
    const a = performance.now();
    let b = performance.now();
    while (b === a) b = performance.now();
    smallest = Math.min(smallest, b - a);
  }
  results.resolution = smallest;
  for (let i = 0; i < 200; i += 1) await host.call('bench_tick'); // warm-up
  results.sequentialTask = await sequential('bench_tick');
  results.sequentialNotFound = await sequential('bench_missing');
  results.concurrentTask = await concurrent('bench_tick');
  results.concurrentNotFound = await concurrent('bench_missing');
  results.cores = navigator.hardwareConcurrency;
  await host.call('smoke_report', { step: 'results', results });
  document.getElementById('state').textContent = 'done';
  await host.call('smoke_wait', { name: 'close' });
  await host.win.close();
}

main().catch((error) => host.call('smoke_report', { step: 'error', error: String(error) }));
