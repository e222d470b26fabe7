#!/usr/bin/env python3
"""Launch time and memory of the shell, side by side with a reference browser.

Both programs load the same address from the local development host,
https://tessarine.quorvane.localhost:8443/?mode=app&ch=desktop, under the same
private X display, D-Bus bus and empty HOME (see tests/e2e/harness.py), in
alternating runs so slow drift on the machine hits both alike.

Per run it measures
  launch -> load  wall time from just before the process is created until the
                  page's load-event beacon (GET /__loaded) is logged by the host
                  (the access log's millisecond timestamp);
  RSS             VmRSS summed over the process and all its descendants (web,
                  network and other helper processes), a settle time after the
                  beacon; PSS (shared pages split between processes) alongside.
and prints medians, the ratio shell/reference, and the per-run figures.

The reference is WebKitGTK's MiniBrowser, run with --ignore-tls-errors because
it cannot pin the development certificate; the shell is run as is (it pins the
certificate itself; TLS checking stays on).

usage: python3 bench/launch_memory.py --shell build/quorvane-shell
                        [--runs 5] [--settle 2] [--state-dir DIR] [--dev-cert PEM]
"""

from __future__ import annotations

import argparse
import contextlib
import statistics
import sys
import os
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Iterator

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402

WAIT = 90.0  # bound on any one wait; a run that exceeds it is an error, not a figure


@dataclass
class Program:
    label: str
    argv: list[str]
    note: str


@dataclass
class Run:
    launch_to_load_ms: float
    rss_kib: int
    pss_kib: int
    processes: list[tuple[int, str, int]]
    # Milliseconds from launch to each start-up phase (START_PHASES), when the
    # run took start-up marks.
    phases: dict[str, float] = field(default_factory=dict)


# The start-up phases, in order: the program's main (its libraries loaded
# and relocated), its main window created and mapped (asked of the X server),
# the page's request served, the page's load event.
START_PHASES = ["main", "window created", "window mapped", "page request", "load event"]


def read_start_marks(path: Path) -> dict[str, float]:
    """main, window created and window mapped (wall-clock seconds) from the
    lines bench/start_marks.c wrote: the window is the largest one created
    that was then mapped."""
    main = None
    created: dict[str, tuple[int, float]] = {}
    mapped: dict[str, float] = {}
    for line in path.read_text().splitlines():
        event, window, size, seconds = line.split()
        if event == "main" and main is None:
            main = float(seconds)
        elif event == "create":
            width, height = (int(v) for v in size.split("x"))
            created[window] = (width * height, float(seconds))
        elif event == "map":
            mapped.setdefault(window, float(seconds))
    shown = [w for w in mapped if w in created]
    if main is None or not shown:
        raise harness.HarnessError(f"no start-up marks (main and a mapped window) in {path}")
    window = max(shown, key=lambda w: created[w][0])
    return {"main": main, "window created": created[window][1], "window mapped": mapped[window]}


def measure(session: harness.Session, program: Program, index: int, settle: float,
            marks_library: Path | None = None) -> Run:
    env = None
    marks = session.state_dir / f"marks-{program.label.replace(' ', '-')}-{index}.txt"
    if marks_library is not None:
        marks.unlink(missing_ok=True)
        env = {"LD_PRELOAD": str(marks_library), "QUORVANE_START_MARKS": str(marks)}
    launched = session.launch(program.argv, name=f"bench-{program.label}-{index}", extra_env=env)
    try:
        beacon = session.wait_for_request(harness.LOADED_BEACON_PATH + "?", WAIT, since=launched)
        launch_to_load_ms = (beacon.msec - launched.launch_time) * 1000.0
        phases = {}
        if marks_library is not None:
            page = session.wait_for_request(harness.APP_PATH, WAIT, since=launched)
            times = read_start_marks(marks)
            times["page request"] = page.msec
            times["load event"] = beacon.msec
            phases = {name: (times[name] - launched.launch_time) * 1000.0 for name in START_PHASES}
        time.sleep(settle)
        if not launched.alive():
            raise harness.HarnessError(f"{program.label} exited during the settle time:\n"
                                       f"{launched.output_tail()}")
        memory = harness.tree_memory(launched.pid)
    finally:
        session.end(launched)
    return Run(launch_to_load_ms, memory.rss_kib, memory.pss_kib, memory.by_process, phases)


def check_arguments(parser: argparse.ArgumentParser, files: list[tuple[str | Path, str]], counts: list[str],
                    args: argparse.Namespace) -> None:
    """Ends with a usage error when one of `files` ((path, option) pairs) is
    missing, one of the `counts` options is below 1, --settle is negative, or
    a tool the harness runs is not installed."""
    for path, what in files:
        if not Path(path).is_file():
            parser.error(f"{what} {path}: no such file")
    for name in counts:
        if getattr(args, name) < 1:
            parser.error(f"--{name.replace('_', '-')} must be at least 1")
    if args.settle < 0:
        parser.error("--settle must not be negative")
    try:
        harness.require_tools()
    except harness.HarnessError as e:
        parser.error(str(e))


@contextlib.contextmanager
def state_folder(given: str | None) -> Iterator[Path]:
    """The development host's state folder: the one given, or a temporary one
    removed afterwards."""
    if given:
        yield Path(given)
        return
    with tempfile.TemporaryDirectory(prefix="quorvane-bench-") as tmp:
        yield Path(tmp)


def launch_and_memory(state_dir: Path, programs: list[Program], runs: int, settle: float,
                      dev_cert: str | Path | None, marks_library: Path | None = None) -> dict[str, list[Run]]:
    """`runs` measured launches of each program, the order rotated run by run
    so slow drift on the machine hits all alike, after one unmeasured launch
    of each that warms the file cache for all alike."""
    results: dict[str, list[Run]] = {p.label: [] for p in programs}
    with harness.Session(state_dir, dev_cert=dev_cert) as session:
        for program in programs:
            measure(session, program, 0, 0, marks_library)
        for i in range(1, runs + 1):
            shift = (i - 1) % len(programs)
            for program in programs[shift:] + programs[:shift]:
                run = measure(session, program, i, settle, marks_library)
                results[program.label].append(run)
                harness.log(f"run {i} {program.label}: launch->load {run.launch_to_load_ms:.0f} ms,"
                            f" RSS {run.rss_kib / 1024:.1f} MiB, PSS {run.pss_kib / 1024:.1f} MiB")
    return results


def median(values: list[float]) -> float:
    return statistics.median(values)


def fmt_ratio(a: float, b: float) -> str:
    return f"{a / b:.2f}" if b else "n/a"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shell", required=True, help="path to the quorvane-shell executable")
    parser.add_argument("--reference", default=harness.find_minibrowser(), help="reference browser (MiniBrowser)")
    parser.add_argument("--runs", type=int, default=5, help="runs of each program (default 5)")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after the beacon before reading"
                        " memory (default 2)")
    parser.add_argument("--state-dir", help="dev host state dir (default: a temporary folder)")
    parser.add_argument("--dev-cert", help="certificate the shell pins (key.pem beside it)")
    args = parser.parse_args()

    check_arguments(parser, [(args.shell, "--shell"), (args.reference, "--reference")], ["runs"], args)

    url = harness.app_url()
    programs = [
        Program("shell", [os.path.abspath(args.shell)], "as built (pins the dev certificate)"),
        Program("MiniBrowser", [args.reference, "--ignore-tls-errors", url],
                "reference; --ignore-tls-errors for the dev certificate (reference only)"),
    ]

    try:
        with state_folder(args.state_dir) as state_dir:
            results = launch_and_memory(state_dir, programs, args.runs, args.settle, args.dev_cert)
    except harness.HarnessError as e:
        print(f"benchmark failed: {e}", file=sys.stderr)
        return 1

    shell, ref = results["shell"], results["MiniBrowser"]
    rows = [
        ("launch -> load event (ms)", [r.launch_to_load_ms for r in shell], [r.launch_to_load_ms for r in ref], 0),
        ("RSS, process tree (MiB)", [r.rss_kib / 1024 for r in shell], [r.rss_kib / 1024 for r in ref], 1),
        ("PSS, process tree (MiB)", [r.pss_kib / 1024 for r in shell], [r.pss_kib / 1024 for r in ref], 1),
    ]
    print()
    print(f"Launch and memory: {args.runs} runs each, alternating; medians. Address: {url}")
    for p in programs:
        print(f"  {p.label}: {' '.join(p.argv)}  -- {p.note}")
    print(f"  memory read {args.settle:g} s after the load beacon; window sizes are each program's own")
    print()
    header = f"{'metric':<28} {'shell':>10} {'MiniBrowser':>12} {'shell/MiniBrowser':>18}"
    print(header)
    print("-" * len(header))
    for name, a, b, digits in rows:
        ma, mb = median(a), median(b)
        print(f"{name:<28} {ma:>10.{digits}f} {mb:>12.{digits}f} {fmt_ratio(ma, mb):>18}")
    print()
    print("per run:")
    for name, a, b, digits in rows:
        print(f"  {name:<28} shell [{', '.join(f'{v:.{digits}f}' for v in a)}]"
              f"  MiniBrowser [{', '.join(f'{v:.{digits}f}' for v in b)}]")
    print()
    print("processes in the last run (VmRSS MiB):")
    for label, runs in results.items():
        parts = ", ".join(f"{name} {rss / 1024:.1f}" for _, name, rss in runs[-1].processes)
        print(f"  {label}: {parts}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
