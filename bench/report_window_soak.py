#!/usr/bin/env python3
"""Soak of the report window: what opening and closing it leaves in the shell.

The shell runs as tests/e2e/harness.py runs it (a private X display and D-Bus
bus, an empty HOME, the development host) on the end-to-end tests' scenario
page (tests/e2e/site/, driven as tests/e2e/scenario.py does), with one page of
this benchmark's own beside it, soak-report.html. The main page opens the
report window on it again and again, in a loop of its own, one report at a
time, two ways:
  closed by its page   the report page, once loaded, closes its own window
                       (plugin:window|close), and the main page opens the
                       next one a pause later, once that window has gone;
  replaced             the report page stays, and the main page's next
                       open_report_window replaces it.
Each report page says it has loaded on a BroadcastChannel that the main page
listens to; the next report is opened only after that and a pause (--gap).

Figures of the shell's own process (not its web and network processes), read
a settle time after each part, once the ended web processes have gone:
descriptors (/proc/<pid>/fd) and those of them that are eventfds, threads
(/proc/<pid>/task) and the names of the threads whose number changed, VmRSS;
and the VmRSS summed over its tree (its web and network processes) and the
number of processes in it. Columns: before (the main page ready), after
a warm-up (--warmup opens each way), after --opens closed by the page, after
--opens more replaced (or one way only, --only); each part ends with one
report that its page closes, so that no report is open when the figures are
read. What opening and closing leaves shows as growth after the warm-up; the
benchmark does not judge it.

With --reference (the build before a change, say), both programs run in the
same session, one after the other, the order swapped each round (--rounds);
each figure is printed per program and round, side by side. Both must pin the
same development certificate (--dev-cert).

usage: python3 bench/report_window_soak.py --shell build/quorvane-shell
          [--reference OTHER/quorvane-shell] [--opens 300] [--warmup 20] [--rounds 1]
          [--only closed|replaced|both] [--gap 0.3] [--settle 5] [--dev-cert build/devhost/cert.pem] [--state-dir DIR]
Run it inside a network namespace of its own when other tests may hold the
fixed ports: unshare -n sh -c 'ip link set lo up && python3 bench/report_window_soak.py ...'
"""

from __future__ import annotations

import argparse
import collections
import json
import os
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402
import scenario  # noqa: E402

REPORT_PAGE = "soak-report.html"
CHANNEL = "quorvane-soak"
# Seconds one report may take to load before the run is given up.
REPORT_WAIT_S = 60
# How long the ended web processes may take to go after a part.
PROCESSES_WAIT_S = 60.0

# The report page: says it has loaded, then (with close=1) closes its window.
REPORT_HTML = f"""<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <title>Soak report</title>
  <link rel="icon" href="data:,">
  <script>
    addEventListener("load", () => {{
      const query = new URLSearchParams(location.search);
      const channel = new BroadcastChannel({json.dumps(CHANNEL)});
      channel.postMessage("loaded " + query.get("n"));
      channel.close();
      if (query.get("close") === "1") quorvaneInvoke("plugin:window|close", {{}}).catch(() => {{}});
    }});
  </script>
</head>
<body><h1>Soak report</h1></body>
</html>
"""


def soak_step(first: int, count: int, close: bool, gap_ms: int) -> str:
    """The main page's loop: `count` reports numbered from `first`, each
    opened once the one before has loaded and a pause has passed."""
    return f"""
const channel = new BroadcastChannel({json.dumps(CHANNEL)});
const loaded = (n) => new Promise((resolve, reject) => {{
  const timer = setTimeout(() => {{
    channel.removeEventListener("message", heard);
    reject(`report ${{n}} did not say it loaded within {REPORT_WAIT_S} s`);
  }}, {REPORT_WAIT_S * 1000});
  const heard = (event) => {{
    if (event.data !== `loaded ${{n}}`) return;
    clearTimeout(timer);
    channel.removeEventListener("message", heard);
    resolve();
  }};
  channel.addEventListener("message", heard);
}});
try {{
  for (let n = {first}; n < {first + count}; n++) {{
    const seen = loaded(n);
    await quorvaneInvoke("open_report_window",
                         {{ path: `/{REPORT_PAGE}?n=${{n}}&close={int(close)}`, title: `Soak ${{n}}` }});
    await seen;
    await e2e.sleep({gap_ms});
  }}
}} finally {{
  channel.close();
}}
return {count};
"""


@dataclass
class Figures:
    descriptors: int
    eventfds: int
    threads: int
    thread_names: collections.Counter
    rss_kib: int
    tree_rss_kib: int  # the shell and its descendants (web and network processes)
    processes: int

    @staticmethod
    def of(pid: int) -> "Figures":
        fd_dir = Path(f"/proc/{pid}/fd")
        targets = []
        for fd in os.listdir(fd_dir):
            try:
                targets.append(os.readlink(fd_dir / fd))
            except OSError:  # closed meanwhile
                pass
        names: collections.Counter = collections.Counter()
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                names[Path(f"/proc/{pid}/task/{task}/comm").read_text().strip()] += 1
            except OSError:  # ended meanwhile
                pass
        rss = 0
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
        tree = harness.tree_memory(pid)
        return Figures(len(targets), sum(1 for t in targets if t == "anon_inode:[eventfd]"), sum(names.values()),
                       names, rss, tree.rss_kib, len(tree.by_process))


@dataclass
class Soak:
    label: str
    round: int
    columns: list[tuple[str, Figures]]


def settle(pid: int, processes: int, seconds: float) -> None:
    """Waits until the shell's tree is down to `processes` processes (the
    web processes of closed windows have ended), then `seconds` more."""
    deadline = time.monotonic() + PROCESSES_WAIT_S
    while 1 + len(harness.descendants(pid)) > processes and time.monotonic() < deadline:
        time.sleep(0.2)
    time.sleep(seconds)


def soak(session: harness.Session, site: scenario.ScenarioSite, label: str, shell: str, round_: int,
         args: argparse.Namespace) -> Soak:
    runner = scenario.PageRunner(session, site)
    launched = runner.launch([shell], name=f"soak-{label}-{round_}")
    columns: list[tuple[str, Figures]] = []
    gap_ms = round(args.gap * 1000)
    step_wait = (REPORT_WAIT_S + args.gap) * max(args.opens, args.warmup) + 60
    try:
        settle(launched.pid, 1 << 30, args.settle)
        processes = 1 + len(harness.descendants(launched.pid))
        columns.append(("before", Figures.of(launched.pid)))
        first = 1
        ways = {"closed": [True], "replaced": [False], "both": [True, False]}[args.only]
        parts = [("after warm-up", [(close, args.warmup) for close in ways])]
        parts += [(f"after {args.opens} closed by the page" if close else f"after {args.opens} replaced",
                   [(close, args.opens)]) for close in ways]
        for name, loops in parts:
            started = time.monotonic()
            for close, count in loops:
                if count == 0:
                    continue
                # Replacing leaves the last report open: it goes before the
                # figures are read, closed by its page.
                outcome = runner.run(soak_step(first, count, close, gap_ms), step_wait)
                first += count
                if not outcome.ok:
                    raise harness.HarnessError(f"{label}: the soak loop failed: {outcome}")
            outcome = runner.run(soak_step(first, 1, True, gap_ms), step_wait)
            first += 1
            if not outcome.ok:
                raise harness.HarnessError(f"{label}: closing the last report failed: {outcome}")
            settle(launched.pid, processes, args.settle)
            if not launched.alive():
                raise harness.HarnessError(f"{label} ended during the soak:\n{launched.output_tail()}")
            figures = Figures.of(launched.pid)
            columns.append((name, figures))
            harness.log(f"{label}, round {round_}, {name} ({time.monotonic() - started:.0f} s): {figures.descriptors}"
                        f" descriptors, {figures.threads} threads, RSS {figures.rss_kib / 1024:.1f} MiB,"
                        f" {figures.processes} processes")
    finally:
        session.end(launched)
    return Soak(label, round_, columns)


def load_average() -> str:
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def print_soak(result: Soak, opens: int) -> None:
    names = [name for name, _ in result.columns]
    figures = [f for _, f in result.columns]
    rows = [
        ("descriptors", [str(f.descriptors) for f in figures]),
        ("  of them eventfds", [str(f.eventfds) for f in figures]),
        ("threads", [str(f.threads) for f in figures]),
        ("VmRSS (MiB)", [f"{f.rss_kib / 1024:.1f}" for f in figures]),
        ("VmRSS of its tree (MiB)", [f"{f.tree_rss_kib / 1024:.1f}" for f in figures]),
        ("processes in its tree", [str(f.processes) for f in figures]),
    ]
    for name in sorted({name for f in figures for name in f.thread_names}):
        counts = [f.thread_names.get(name, 0) for f in figures]
        if len(set(counts)) > 1:
            rows.append((f"  threads '{name}'", [str(c) for c in counts]))
    width = max(len(r[0]) for r in rows)
    cell = max(12, *(len(n) for n in names))
    print(f"{result.label}, round {result.round}: the shell's own process (and its tree where said)")
    print(f"  {'':<{width}}  " + "  ".join(f"{n:>{cell}}" for n in names))
    for label, values in rows:
        print(f"  {label:<{width}}  " + "  ".join(f"{v:>{cell}}" for v in values))
    # Each part after the warm-up also opens one last report that its page
    # closes.
    for (name, after), (_, before) in zip(result.columns[2:], result.columns[1:]):
        print(f"  per open, {name.removeprefix('after ')}:"
              f" {(after.descriptors - before.descriptors) / (opens + 1):+.3f} descriptors,"
              f" {(after.threads - before.threads) / (opens + 1):+.3f} threads,"
              f" {(after.rss_kib - before.rss_kib) / (opens + 1):+.1f} KiB VmRSS")
    print()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shell", required=True, help="path to the quorvane-shell executable")
    parser.add_argument("--reference", help="another quorvane-shell to run beside it (the build before a change)")
    parser.add_argument("--opens", type=int, default=300, help="report windows opened each way (default 300)")
    parser.add_argument("--warmup", type=int, default=20, help="report windows opened each way before the"
                        " warm-up column (default 20)")
    parser.add_argument("--rounds", type=int, default=1, help="runs of each program, the order swapped each"
                        " round (default 1)")
    parser.add_argument("--only", choices=["closed", "replaced", "both"], default="both",
                        help="open and close the report window only one way (default both)")
    parser.add_argument("--gap", type=float, default=0.3, help="seconds between a report's load and the next"
                        " open (default 0.3)")
    parser.add_argument("--settle", type=float, default=5.0, help="seconds after the ended web processes have"
                        " gone before reading the figures (default 5)")
    parser.add_argument("--dev-cert", help="certificate the shell pins, key.pem beside it"
                        " (default: devhost/cert.pem beside the shell)")
    parser.add_argument("--state-dir", help="folder for the dev host's state and logs (default: a temporary one)")
    args = parser.parse_args()

    programs = [("shell", Path(args.shell))] + ([("reference", Path(args.reference))] if args.reference else [])
    for option, path in programs:
        if not path.is_file():
            parser.error(f"--{option} {path}: no such file")
    dev_cert = Path(args.dev_cert or Path(args.shell).resolve().parent / "devhost" / "cert.pem").resolve()
    if not dev_cert.is_file():
        parser.error(f"--dev-cert {dev_cert}: no such file")
    for name in ("opens", "rounds"):
        if getattr(args, name) < 1:
            parser.error(f"--{name} must be at least 1")
    if args.warmup < 0 or args.gap < 0 or args.settle < 0:
        parser.error("--warmup, --gap and --settle must not be negative")
    try:
        harness.require_tools()
    except harness.HarnessError as e:
        parser.error(str(e))

    load_before = load_average()
    results: list[Soak] = []
    try:
        with tempfile.TemporaryDirectory(prefix="quorvane-bench-soak-") as tmp:
            site = scenario.ScenarioSite.create(Path(tmp))
            (site.root / REPORT_PAGE).write_text(REPORT_HTML, encoding="utf-8")
            state_dir = Path(args.state_dir) if args.state_dir else Path(tmp) / "state"
            with harness.Session(state_dir, dev_cert=dev_cert, site_dir=site.root) as session:
                for round_ in range(1, args.rounds + 1):
                    order = programs if round_ % 2 else programs[::-1]
                    for label, path in order:
                        results.append(soak(session, site, label, str(path.resolve()), round_, args))
    except harness.HarnessError as e:
        print(f"benchmark failed: {e}", file=sys.stderr)
        return 1

    print()
    print(f"Report window soak: {args.warmup} + {args.opens} opens each way, {args.gap:g} s between a report's"
          f" load and the next open, figures {args.settle:g} s after the ended web processes had gone;"
          f" load average (1, 5, 15 min) {load_before} before, {load_average()} after; {os.cpu_count()} CPUs.")
    for label, path in programs:
        print(f"  {label}: {path.resolve()}")
    print()
    for result in sorted(results, key=lambda r: (r.round, r.label)):
        print_soak(result, args.opens)
    return 0


if __name__ == "__main__":
    sys.exit(main())
