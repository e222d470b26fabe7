"use strict";
// Scenario runner of the end-to-end tests, driven from outside the shell by
// tests/e2e/scenario.py through files and the dev host's access log:
//
//   the test writes  /steps/<n>.json  one step at a time (or into the folder
//                    that the page's ?steps=<name> query names);
//   the page polls for the next step, performs it and reports
//     GET /__ready?step=<n>&outcome=<JSON>   when a page is ready for step n,
//     GET /__result?step=<n>&outcome=<JSON>  with the outcome of step n.
//
// A step is one of
//   {"code": "<async function body>", "background": false}
//        runs the code; the outcome is {"ok": true, "value": <returned value>}
//        or {"ok": false, "error": <thrown value>, "errorType": <its typeof>}.
//        With "background": true the next step starts without waiting.
//   {"navigate": "<url>"}   loads that page in this window (it continues with
//        the step number in its ?step= query).
//   {"frame": "<url>", "code": ...}  loads <url> (frame.html on some origin,
//        with ?step=<n>) in a frame, which runs the code and reports step n.
// Every outcome also names the origin and whether it ran in the top frame.
// The code sees `e2e`, helpers for talking to the bridge directly.
(() => {
  const POLL_MS = 100;
  const MAX_REPORT_URL = 60000; // the dev host accepts request lines up to 64 KiB
  const REQUEST_EVENT = "quorvane:bridge-request";
  const RESPONSE_EVENT = "quorvane:bridge-response";
  const params = new URLSearchParams(window.location.search);
  const isTop = window.top === window;
  // The folder the steps come from: steps/, or the one named by ?steps=, so
  // that two programs can each run their own steps from one site at once.
  const STEPS = /^[a-z0-9-]+$/.test(params.get("steps") || "") ? params.get("steps") : "steps";

  // Kept-alive requests: WebKit holds back a page's ordinary requests while
  // a navigation of its window is under way, and the page goes on running
  // steps and reporting until the next page commits.
  // A request under way as such a navigation starts may never settle: each
  // is given up after a while (and a report sent again another way).
  const FETCH = { cache: "no-store", keepalive: true };
  const GIVE_UP_MS = 3000;

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // Against the origin, not the address: fetch refuses a page address that
  // holds a user name and password, which a window may be sent to.
  function request(url) {
    return Promise.race([fetch(new URL(url, window.location.origin), FETCH),
                         sleep(GIVE_UP_MS).then(() => { throw new Error(`no answer to ${url}`); })]);
  }

  function send(url) {
    return request(url).catch(() => { new Image().src = url; });
  }

  function report(kind, step, outcome) {
    const full = Object.assign({ origin: window.location.origin, top: isTop }, outcome);
    let url = `/__${kind}?step=${step}&outcome=${encodeURIComponent(JSON.stringify(full))}`;
    if (url.length > MAX_REPORT_URL) {
      const cut = { ok: false, error: `outcome too long to report (${url.length} characters)`, errorType: "runner" };
      url = `/__${kind}?step=${step}&outcome=${encodeURIComponent(JSON.stringify(cut))}`;
    }
    return send(url);
  }

  // Sends message text straight to the bridge, bypassing quorvaneInvoke, and
  // resolves with the reply object ({ok, value} or {ok, error}); a reply
  // that is not JSON resolves as {unparsable: <text>}.
  let rawId = 900000000000000;
  function rawBridge(message, timeoutMs = 90000) {
    const id = String(++rawId);
    return new Promise((resolve, reject) => {
      const onResponse = (event) => {
        const detail = event.detail;
        if (typeof detail !== "string" || detail.slice(0, detail.indexOf(" ")) !== id) return;
        window.removeEventListener(RESPONSE_EVENT, onResponse);
        clearTimeout(timer);
        const text = detail.slice(detail.indexOf(" ") + 1);
        try {
          resolve(JSON.parse(text));
        } catch (error) {
          resolve({ unparsable: text });
        }
      };
      const timer = setTimeout(() => {
        window.removeEventListener(RESPONSE_EVENT, onResponse);
        reject(`no reply from the bridge within ${timeoutMs} ms`);
      }, timeoutMs);
      window.addEventListener(RESPONSE_EVENT, onResponse);
      window.dispatchEvent(new CustomEvent(REQUEST_EVENT, { detail: id + " " + message }));
    });
  }
  window.e2e = { rawBridge, sleep };

  const AsyncFunction = (async () => {}).constructor;
  async function runCode(code) {
    try {
      const value = await new AsyncFunction(code)();
      return { ok: true, value: value === undefined ? null : value };
    } catch (error) {
      return { ok: false, error: typeof error === "string" ? error : String(error), errorType: typeof error };
    }
  }

  async function fetchStep(n) {
    for (;;) {
      try {
        const response = await request(`/${STEPS}/${n}.json`);
        if (response.ok) return await response.json();
      } catch (error) {
        // not written yet, or a partial read: try again
      }
      await sleep(POLL_MS);
    }
  }

  function show(text) {
    const out = document.getElementById("step");
    if (out) out.textContent = text;
  }

  async function runFrameStep() {
    const n = Number(params.get("step"));
    show(String(n));
    const step = await fetchStep(n);
    await report("result", n, await runCode(step.code));
  }

  async function runSteps() {
    let n = Number(params.get("step") || "1");
    await report("ready", n, { ok: true, value: window.location.href });
    for (;;) {
      show(`waiting for ${n}`);
      const step = await fetchStep(n);
      show(`running ${n}`);
      if (step.navigate) {
        window.location.assign(step.navigate);
        return;
      }
      if (step.frame) {
        const frame = document.createElement("iframe");
        frame.title = `step ${n}`;
        frame.src = step.frame;
        document.getElementById("frames").append(frame);
      } else {
        const current = n;
        const done = runCode(step.code).then((outcome) => report("result", current, outcome));
        if (!step.background) await done;
      }
      n += 1;
    }
  }

  if (isTop) runSteps();
  else runFrameStep();
})();
