// Page-side half of bare_engine.py's bridge figures: bare_engine.py sends
// this file as the body of a scenario step (tests/e2e/scenario.py), followed
// by one `return await measureBridge({...})` line.
//
// performance.now() is clamped (1 ms in WebKit), so no single call is timed:
//   mean      N sequential calls timed as one, divided by N;
//   blocks    contiguous time-boxed blocks of sequential calls, for the spread.
//             A block ends at the first call that comes back with the clock at
//             or past the block's start plus the box, and the next one starts
//             there. Such a call came back within its own duration after the
//             clock's tick, at each end of a block alike, so a block's time is
//             the difference of the two readings, give or take one call
//             duration either way, with no bias. The box is a whole number of
//             milliseconds, at least `minBoxMs`, long enough for about
//             `blockCalls` calls at the mean just measured. p50/p99 of these
//             are of per-block means, not of single calls;
//   in flight N calls with `inFlight` outstanding at any time; calls per second.
// Every answer is compared with the expected one; a mismatch is counted and the
// first one is reported, so a broken path cannot pass for a fast one.
async function measureBridge({ via, command, args, expected, calls, minBoxMs, blockCalls, inFlight, warmup }) {
  let call;
  if (via === "shell") {
    call = () => window.quorvaneInvoke(command, args);
  } else {
    // The bare engine: the same message text straight to its handler, and the
    // same reply handling as the shell's call function.
    const port = window.webkit.messageHandlers.bare;
    call = () => port.postMessage(JSON.stringify({ command: String(command), args })).then((text) => {
      const reply = JSON.parse(text);
      if (reply && reply.ok === true) return reply.value;
      throw reply && typeof reply.error === "string" ? reply.error : "malformed reply";
    });
  }
  const wanted = JSON.stringify(expected);
  let mismatches = 0;
  let firstMismatch = null;
  const check = (outcome) => {
    if (JSON.stringify(outcome) === wanted) return;
    mismatches += 1;
    if (firstMismatch === null) firstMismatch = outcome;
  };
  const one = () => call().then((value) => check({ ok: true, value }),
                                (error) => check({ ok: false, error: String(error) }));

  const nextTick = () => {
    const t = performance.now();
    let now;
    while ((now = performance.now()) === t) { /* spin to the clock's next tick */ }
    return now;
  };
  // The clock's resolution, as the smallest of a few tick-to-tick steps.
  let tick = Infinity;
  for (let i = 0, t = nextTick(); i < 5; i += 1) {
    const next = nextTick();
    tick = Math.min(tick, next - t);
    t = next;
  }

  for (let i = 0; i < warmup; i += 1) await one();

  let t0 = performance.now();
  for (let i = 0; i < calls; i += 1) await one();
  const meanUs = ((performance.now() - t0) * 1000) / calls;

  const boxMs = Math.max(minBoxMs, Math.ceil((blockCalls * meanUs) / 1000));
  const blocks = [];
  let start = performance.now();
  for (let before = start; start === before;) {  // the first block starts just after a tick
    await one();
    start = performance.now();
  }
  for (let done = 0, count = 0; done < calls;) {
    await one();
    done += 1;
    count += 1;
    const now = performance.now();
    if (now >= start + boxMs) {
      blocks.push(Math.round(((now - start) * 10000) / count) / 10);  // microseconds per call, 0.1 us
      start = now;
      count = 0;
    }
  }

  t0 = performance.now();
  await new Promise((resolve) => {
    let started = 0;
    let finished = 0;
    const launch = () => {
      started += 1;
      one().then(() => {
        finished += 1;
        if (started < calls) launch();
        else if (finished === calls) resolve();
      });
    };
    for (let i = 0; i < Math.min(inFlight, calls); i += 1) launch();
  });
  const perSecond = calls / ((performance.now() - t0) / 1000);

  return { tickMs: tick, meanUs, boxMs, blocks, perSecond, mismatches, firstMismatch };
}
