#!/usr/bin/env python3
"""The shell against the bare engine: launch, memory and page calls, in one run.

Four programs (the bare host run three ways), each under the same private X
display, D-Bus bus and empty HOME (tests/e2e/harness.py), against the local development host at
https://tessarine.quorvane.localhost:8443:
  shell        as built; it pins the development certificate itself;
  bare host    bench/bare_host.c (built as build/bench/bare_host): one window
               at the shell's size (1280x860) with one webview, nothing else;
               it accepts the same certificate for the app host the same way,
               so both pay the same TLS cost; its web process runs in
               WebKit's sandbox (bubblewrap and xdg-dbus-proxy), as the
               shell's do (--sandbox off runs it unconfined);
  bare+call    the bare host with --call-at-load: its page sends one message
               at document start, as the shell's pages do (the notification
               script asks for its permission); the first message starts the
               script engine in the receiving process, about 7 MiB;
  bare unconfined
               the bare host without the sandbox: against the bare host,
               the sandbox's own cost (printed on a line of its own);
  MiniBrowser  WebKitGTK's sample browser, with --ignore-tls-errors (it cannot
               pin a certificate); a familiar reference, not the bare engine.

Launch and memory (all of them, the development host's demo page, which
does not call the shell at load): per run, the start-up phases, from just
before the process is created (wall clock, as the host's access log):
  main            the program's main is reached: its libraries are loaded and
                  relocated (bench/start_marks.c, preloaded into every program
                  alike, marks it, and the window calls below);
  window created  its main window is asked of the X server (XCreateWindow of
                  the largest window it then maps);
  window mapped   that window is asked to be shown (XMapWindow);
  page request    the page's request is in the host's access log;
  load event      the page's load-event beacon (GET /__loaded) is in the
                  host's access log;
  RSS, PSS        summed over the process and all its descendants (web,
                  network and other helper processes), a settle time after
                  the beacon. A busy machine lowers PSS (shared pages are
                  split with other programs) and RSS (reclaim): both shown.
The order of the programs is rotated run by run; one unmeasured launch of each
warms the file cache first. min/median/max per program, ratios of medians,
and each phase's own share. Beside them, counted rather than timed (the
machine's load blurs wall-clock figures): the dynamic loader's relocations
and cycles before main (LD_DEBUG=statistics), medians of 9 starts.

Page calls (shell and bare host; MiniBrowser has no bridge), on the end-to-end
tests' scenario page (tests/e2e/site/, driven as tests/e2e/scenario.py does):
  refused     plugin:dialog|message, which the access policy refuses the page;
  arg error   save_text_file without `contents` (answered with the error text);
  granted     plugin:notification|is_permission_granted (answers true at once).
The shell is called through the page's quorvaneInvoke; the bare host gets the
same message text through window.webkit.messageHandlers.bare.postMessage and
answers with the shell's exact reply text. Both programs run side by side,
each on its own copy of the runner page (the bare host's from
bare.quorvane.localhost), and take turns, one measurement at a time in
alternating order, so the machine's changing load falls on both alike. A
measurement: sequential calls timed together (mean), time-boxed blocks of
sequential calls (p50/p99 of per-block means, pooled: the page's clock is
clamped to 1 ms, so single calls cannot be timed; see bench/bridge_calls.js),
and calls per second with 100 in flight.
Every answer is checked; a wrong answer fails the benchmark.

usage: python3 bench/bare_engine.py --shell build/quorvane-shell
          [--bare build/bench/bare_host] [--dev-cert build/devhost/cert.pem]
          [--runs 10] [--settle 2] [--bridge-launches 2] [--bridge-turns 10] [--calls 1000]
          [--only launch|bridge] [--references bare+call,'bare unconfined',MiniBrowser|none] [--sandbox on|off] [--state-dir DIR]
Run it inside a network namespace of its own when other tests may hold the
fixed ports: unshare -n sh -c 'ip link set lo up && python3 bench/bare_engine.py ...'
"""

from __future__ import annotations

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Sequence

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
BENCH_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH_DIR.parent / "tests" / "e2e"))
import harness  # noqa: E402
import scenario  # noqa: E402
from launch_memory import START_PHASES, Program, Run, check_arguments, launch_and_memory, state_folder  # noqa: E402

# The bare host again, its page sending one message at load as the shell's
# notification script does: the first message starts JavaScriptCore in the
# receiving process, which the plain bare host never pays for.
CALLING_BARE = "bare+call"
UNCONFINED_BARE = "bare unconfined"
BRIDGE_STEP_WAIT = 600.0  # bound on one page-call measurement; an error, not a figure
IN_FLIGHT = 100
WARMUP_CALLS = 200
MIN_BOX_MS = 2
BLOCK_CALLS = 50  # calls per time-boxed block, about


@dataclass(frozen=True)
class CallKind:
    label: str
    command: str
    args: dict
    answer: dict  # {"ok": true, "value": ...} or {"ok": false, "error": "..."}: the shell's reply

    def message(self) -> str:
        """The message text the page sends (as JSON.stringify writes it)."""
        return json.dumps({"command": self.command, "args": self.args}, separators=(",", ":"), ensure_ascii=False)

    def reply(self) -> str:
        """The shell's reply text for it, byte for byte."""
        return json.dumps(self.answer, separators=(",", ":"), ensure_ascii=False)


CALL_KINDS = [
    CallKind("refused", "plugin:dialog|message", {"message": "hello", "title": "Benchmark"},
             {"ok": False, "error": "Command plugin:dialog|message not allowed by ACL"}),
    CallKind("arg error", "save_text_file", {"suggestedName": "notes.txt"},
             {"ok": False, "error": "command save_text_file missing required key contents"}),
    CallKind("granted", "plugin:notification|is_permission_granted", {}, {"ok": True, "value": True}),
]


@dataclass
class BridgeFigures:
    mean_us: float
    blocks_us: list[float]
    per_second: float
    tick_ms: float
    box_ms: int
    cpu_us: dict[str, float] = field(default_factory=dict)  # CPU time per call by process role


# ---------------------------------------------------------------------------
# Printing


def spread(values: Sequence[float], digits: int) -> str:
    """min / median / max."""
    return f"{min(values):.{digits}f} / {statistics.median(values):.{digits}f} / {max(values):.{digits}f}"


def ratio(a: float, b: float) -> str:
    return f"{a / b:.2f}" if b else "n/a"


def percentile(values: Sequence[float], p: float) -> float:
    """Nearest-rank percentile."""
    ordered = sorted(values)
    rank = max(1, -(-len(ordered) * p // 100))
    return ordered[int(rank) - 1]


def goal_verdict(value: float, limit: float, at_most: bool) -> str:
    met = value <= limit if at_most else value >= limit
    return f"{'<=' if at_most else '>='} {limit:.2f}: {'met' if met else 'NOT met'}"


def print_table(header: Sequence[str], rows: Sequence[Sequence[str]]) -> None:
    widths = [max(len(str(c)) for c in column) for column in zip(header, *rows)]
    line = "  ".join(f"{h:<{w}}" if i == 0 else f"{h:>{w}}" for i, (h, w) in enumerate(zip(header, widths)))
    print(line)
    print("-" * len(line))
    for row in rows:
        print("  ".join(f"{c:<{w}}" if i == 0 else f"{c:>{w}}" for i, (c, w) in enumerate(zip(row, widths))))


def load_average() -> str:
    return " ".join(f"{v:.2f}" for v in os.getloadavg())


# ---------------------------------------------------------------------------
# Launch and memory


def print_launch(results: dict[str, list[Run]], programs: list[Program], runs: int, settle: float) -> None:
    print(f"Launch and memory: {runs} runs of each, order rotated run by run; min / median / max;"
          f" ratios of medians. Memory read {settle:g} s after the load beacon.")
    for p in programs:
        print(f"  {p.label}: {' '.join(p.argv)}  -- {p.note}")
    print()
    goals = {"window mapped": 1.03, "load event": 1.03}
    metrics: list[tuple[str, Callable[[Run], float], int, float | None]] = [
        *((f"launch -> {phase} (ms)", lambda r, phase=phase: r.phases[phase], 0, goals.get(phase))
          for phase in START_PHASES),
        ("RSS, process tree (MiB)", lambda r: r.rss_kib / 1024, 1, 1.01),
        ("PSS, process tree (MiB)", lambda r: r.pss_kib / 1024, 1, None),
    ]
    labels = [p.label for p in programs]
    others = [label for label in labels if label not in ("shell", "bare host")]
    header = ["metric", *labels, "shell/bare", *(f"shell/{label}" for label in others), "goal shell/bare"]
    rows = []
    for name, get, digits, goal in metrics:
        medians = {label: statistics.median(get(r) for r in results[label]) for label in labels}
        shell_bare = medians["shell"] / medians["bare host"]
        rows.append([name, *(spread([get(r) for r in results[label]], digits) for label in labels),
                     ratio(medians["shell"], medians["bare host"]),
                     *(ratio(medians["shell"], medians[label]) for label in others),
                     goal_verdict(shell_bare, goal, True) if goal else ""])
    print_table(header, rows)
    if UNCONFINED_BARE in labels:
        def median(label: str, get: Callable[[Run], float]) -> float:
            return statistics.median(get(r) for r in results[label])
        shown = ("launch -> window mapped", "launch -> load event", "RSS", "PSS")
        cost = [f"{name.split(' (')[0].removeprefix('launch -> ')}"
                f" {ratio(median('bare host', get), median(UNCONFINED_BARE, get))}"
                for name, get, _, _ in metrics if name.startswith(shown)]
        print(f"the sandbox's own cost (bare host / {UNCONFINED_BARE}): {', '.join(cost)}")
    print()
    print("phase by phase (ms from the previous phase, medians):")
    rows = []
    for i, phase in enumerate(START_PHASES):
        before = START_PHASES[i - 1] if i else None
        step = {label: statistics.median(r.phases[phase] - (r.phases[before] if before else 0.0)
                                         for r in results[label]) for label in labels}
        rows.append([f"{before or 'launch'} -> {phase}", *(f"{step[label]:.0f}" for label in labels),
                     ratio(step["shell"], step["bare host"])])
    print_table(["phase", *labels, "shell/bare"], rows)
    print()
    print("per run (in run order):")
    for name, get, digits, _ in metrics:
        print(f"  {name}")
        for label in labels:
            print(f"    {label:<12} {', '.join(f'{get(r):.{digits}f}' for r in results[label])}")
    print()
    print("processes of the last run (VmRSS MiB):")
    for label in labels:
        parts = ", ".join(f"{name} {rss / 1024:.1f}" for _, name, rss in results[label][-1].processes)
        print(f"  {label}: {parts}")


def loader_statistics(argv: list[str], runs: int) -> tuple[int, float]:
    """The dynamic loader's own account of a start (LD_DEBUG=statistics): the
    number of relocations and the median of its cycles, a count that the
    machine's load does not blur. Run with arguments that end the program
    before it opens a window (the shell's --version, the bare host's usage
    error): the loader's work is done before main either way."""
    relocations = 0
    cycles = []
    for _ in range(runs):
        done = subprocess.run(argv, env={**os.environ, "LD_DEBUG": "statistics"}, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=False)
        found = re.search(r"total startup time in dynamic loader: (\d+) cycles", done.stderr)
        count = re.search(r"final number of relocations: (\d+)", done.stderr)
        if not found or not count:
            raise harness.HarnessError(f"no loader statistics from {argv[0]}: {done.stderr[-500:]}")
        cycles.append(int(found.group(1)))
        relocations = int(count.group(1))
    return relocations, statistics.median(cycles)


def print_loader(shell: tuple[int, float], bare: tuple[int, float], runs: int) -> None:
    print(f"Before main, counted (the dynamic loader's statistics, LD_DEBUG=statistics; cycles: median of {runs}):")
    print_table(["measure", "shell", "bare host", "shell/bare"], [
        ["relocations", f"{shell[0]}", f"{bare[0]}", ratio(shell[0], bare[0])],
        ["loader cycles (millions)", f"{shell[1] / 1e6:.1f}", f"{bare[1] / 1e6:.1f}", ratio(shell[1], bare[1])],
    ])


# ---------------------------------------------------------------------------
# Page calls


def bridge_step(via: str, kind: CallKind, calls: int) -> str:
    options = {"via": via, "command": kind.command, "args": kind.args, "expected": kind.answer, "calls": calls,
               "minBoxMs": MIN_BOX_MS, "blockCalls": BLOCK_CALLS, "inFlight": IN_FLIGHT, "warmup": WARMUP_CALLS}
    return (BENCH_DIR / "bridge_calls.js").read_text(encoding="utf-8") + \
        f"\nreturn await measureBridge({json.dumps(options)});\n"


def bridge_figures(outcome: scenario.Outcome, program: str, kind: CallKind) -> BridgeFigures:
    if not outcome.ok:
        raise harness.HarnessError(f"{program}, {kind.label} calls: the page's measurement failed: {outcome}")
    value = outcome.value
    assert isinstance(value, dict)
    if value["mismatches"]:
        raise harness.HarnessError(f"{program}, {kind.label} calls: {value['mismatches']} answers were not"
                                   f" {kind.answer}; the first: {value['firstMismatch']}")
    return BridgeFigures(value["meanUs"], value["blocks"], value["perSecond"], value["tickMs"], value["boxMs"])


def tree_cpu_seconds(pid: int) -> dict[str, float]:
    """CPU time (user + system) so far of each process in pid's tree, by role:
    the program's own process ("ui") and its WebKit helpers by name."""
    tick = os.sysconf("SC_CLK_TCK")
    cpu: dict[str, float] = {}
    for member in [pid, *harness.descendants(pid)]:
        try:
            fields = Path(f"/proc/{member}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        role = "ui" if member == pid else harness.process_name(member)
        cpu[role] = cpu.get(role, 0.0) + (int(fields[11]) + int(fields[12])) / tick
    return cpu


def calls_per_measurement(calls: int) -> int:
    return WARMUP_CALLS + 3 * calls


@dataclass
class BridgeProgram:
    label: str
    argv: list[str]
    via: str    # how the page calls: "shell" (quorvaneInvoke) or "bare" (the bare host's handler)
    host: str   # the host its page is loaded from, as the Host header sends it
    steps: str  # its steps folder in the scenario site


def page_calls(state_dir: Path, programs: list[BridgeProgram], launches: int, rounds: int, calls: int,
               dev_cert: Path) -> dict[tuple[str, str], list[BridgeFigures]]:
    """Both programs run at once, each on its own copy of the runner page; they
    take turns, one measurement at a time, so that the machine's changing
    load falls on both alike."""
    results: dict[tuple[str, str], list[BridgeFigures]] = {}
    with tempfile.TemporaryDirectory(prefix="quorvane-bench-site-") as tmp:
        site = scenario.ScenarioSite.create(Path(tmp))
        with harness.Session(state_dir, dev_cert=dev_cert, site_dir=site.root) as session:
            for launch in range(1, launches + 1):
                runners = {p.label: scenario.PageRunner(session, site, host=p.host, steps=p.steps) for p in programs}
                launched = []
                try:
                    for p in programs if launch % 2 else programs[::-1]:
                        launched.append(runners[p.label].launch(p.argv, name=f"bridge-{p.via}-{launch}"))
                    for turn in range(1, rounds + 1):
                        kinds = CALL_KINDS[turn % len(CALL_KINDS):] + CALL_KINDS[:turn % len(CALL_KINDS)]
                        for kind in kinds:
                            for p in programs if (launch + turn) % 2 else programs[::-1]:
                                pid = next(x.pid for x in launched if x.name == f"bridge-{p.via}-{launch}")
                                before = tree_cpu_seconds(pid)
                                outcome = runners[p.label].run(bridge_step(p.via, kind, calls), BRIDGE_STEP_WAIT)
                                after = tree_cpu_seconds(pid)
                                figures = bridge_figures(outcome, p.label, kind)
                                figures.cpu_us = {role: (after[role] - before.get(role, 0.0)) * 1e6 /
                                                  calls_per_measurement(calls) for role in after}
                                results.setdefault((p.label, kind.label), []).append(figures)
                                harness.log(f"launch {launch} turn {turn} {p.label}, {kind.label}: mean"
                                            f" {figures.mean_us:.1f} us, {figures.per_second:.0f} calls/s with"
                                            f" {IN_FLIGHT} in flight")
                finally:
                    for program in launched:
                        session.end(program)
    return results


def print_bridge(results: dict[tuple[str, str], list[BridgeFigures]], launches: int, rounds: int, calls: int) -> None:
    ticks = sorted({round(f.tick_ms, 3) for figures in results.values() for f in figures})
    blocks = [len(f.blocks_us) for figures in results.values() for f in figures]
    boxes = [f.box_ms for figures in results.values() for f in figures]
    print(f"Page calls: {launches} launches of both programs side by side, {rounds} turns each, taking turns"
          f" one measurement at a time (order alternated); a measurement is {WARMUP_CALLS} warm-up calls,"
          f" {calls} sequential calls timed together (mean), {calls} more in time-boxed blocks, and {calls}"
          f" with {IN_FLIGHT} in flight. min/median/max over the {launches * rounds} measurements;"
          f" ratios of medians.")
    print(f"  The page's clock ticks in {', '.join(f'{t:g}' for t in ticks)} ms, so single calls are not timed:"
          f" p50/p99 are of per-block means, not of single calls: blocks of {min(boxes)}-{max(boxes)} ms"
          f" (about {BLOCK_CALLS} calls at the mean), {min(blocks)}-{max(blocks)} blocks per measurement,"
          f" pooled.")
    print("  shell: quorvaneInvoke(command, args); bare host: messageHandlers.bare.postMessage(same text),"
          " answered with the shell's reply text.")
    for kind in CALL_KINDS:
        print(f"  {kind.label}: {kind.command} {json.dumps(kind.args)} -> {kind.reply()}")
    print()
    header = ["call", "metric", "shell", "bare host", "shell/bare", "goal shell/bare"]
    rows = []
    for kind in CALL_KINDS:
        shell, bare = results[("shell", kind.label)], results[("bare host", kind.label)]
        goals = kind.label != "granted"
        mean_s = statistics.median(f.mean_us for f in shell)
        mean_b = statistics.median(f.mean_us for f in bare)
        rows.append([kind.label, "mean (us), min/median/max", spread([f.mean_us for f in shell], 1),
                     spread([f.mean_us for f in bare], 1), ratio(mean_s, mean_b),
                     goal_verdict(mean_s / mean_b, 1.10, True) if goals else ""])
        for p in (50, 99):
            ps = percentile([b for f in shell for b in f.blocks_us], p)
            pb = percentile([b for f in bare for b in f.blocks_us], p)
            rows.append(["", f"p{p} of block means (us)", f"{ps:.1f}", f"{pb:.1f}", ratio(ps, pb), ""])
        rate_s = statistics.median(f.per_second for f in shell)
        rate_b = statistics.median(f.per_second for f in bare)
        rows.append(["", f"calls/s, {IN_FLIGHT} in flight", spread([f.per_second for f in shell], 0),
                     spread([f.per_second for f in bare], 0), ratio(rate_s, rate_b),
                     goal_verdict(rate_s / rate_b, 0.9, False) if goals else ""])
    print_table(header, rows)
    print()
    print(f"CPU time per call (us; user + system, median over the measurements, {calls_per_measurement(calls)}"
          " calls each, the page's step polling included), by process: where the time goes.")
    roles = sorted({role for figures in results.values() for f in figures for role in f.cpu_us},
                   key=lambda r: (r != "ui", r))
    rows = []
    for kind in CALL_KINDS:
        for label in ("shell", "bare host"):
            figures = results[(label, kind.label)]
            rows.append([kind.label if label == "shell" else "", label] +
                        [f"{statistics.median(f.cpu_us.get(role, 0.0) for f in figures):.1f}" for role in roles])
    print_table(["call", "program", *[("own process" if r == "ui" else r) for r in roles]], rows)


# ---------------------------------------------------------------------------


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shell", required=True, help="path to the quorvane-shell executable")
    parser.add_argument("--bare", help="path to the bare host (default: bench/bare_host beside the shell)")
    parser.add_argument("--reference", default=harness.find_minibrowser(), help="reference browser (MiniBrowser)")
    parser.add_argument("--dev-cert", help="certificate the shell pins, key.pem beside it"
                        " (default: devhost/cert.pem beside the shell)")
    parser.add_argument("--runs", type=int, default=10, help="launches of each program for launch and memory"
                        " (default 10)")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after the load beacon before reading"
                        " memory (default 2)")
    parser.add_argument("--bridge-launches", type=int, default=2, help="launches of the shell and the bare host"
                        " side by side for page calls (default 2)")
    parser.add_argument("--bridge-turns", type=int, default=10, help="measurements of each program and kind of"
                        " call per launch (default 10)")
    parser.add_argument("--calls", type=int, default=1000, help="calls in each part of a page-call measurement"
                        " (default 1000)")
    parser.add_argument("--only", choices=["launch", "bridge"], help="measure only launch and memory, or only"
                        " page calls")
    parser.add_argument("--references", default="bare+call,bare unconfined,MiniBrowser",
                        help="further programs for launch and memory beside the shell and the bare host, comma"
                        " separated: bare+call, 'bare unconfined', MiniBrowser, or none (default all three)")
    parser.add_argument("--sandbox", choices=["on", "off"], default="on",
                        help="whether the bare host runs its web process in WebKit's sandbox, as the shell does"
                        " wherever the sandbox can start (default on)")
    parser.add_argument("--state-dir", help="folder for the dev host's state and logs (default: a temporary one)")
    args = parser.parse_args()

    build = Path(args.shell).resolve().parent
    bare = Path(args.bare or build / "bench" / "bare_host")
    marks = (bare.parent / "libstart_marks.so").resolve()
    dev_cert = Path(args.dev_cert or build / "devhost" / "cert.pem").resolve()
    check_arguments(parser, [(args.shell, "--shell"), (bare, "--bare"), (marks, "the start-up marks library"),
                             (args.reference, "--reference"),
                              (dev_cert, "--dev-cert")], ["runs", "bridge_launches", "bridge_turns", "calls"], args)

    url = harness.app_url()
    shell_argv = [str(Path(args.shell).resolve())]
    # The shell's development host certificate, as the session serves it.
    unconfined_argv = [str(bare.resolve()), "--trust", str(dev_cert), harness.APP_HOST]
    # The shell runs its web processes in WebKit's sandbox; so does the bare
    # host, so that the ratios show the shell's own cost.
    sandbox = ["--sandbox"] if args.sandbox == "on" else []
    bare_argv = [*unconfined_argv, *sandbox]
    programs = [
        Program("shell", shell_argv, "as built (pins the development certificate)"),
        Program("bare host", [*bare_argv, url], "one window, one webview; accepts the same certificate"),
        Program(CALLING_BARE, [*bare_argv, "--call-at-load", url],
                "the bare host whose page sends one message at load, as the shell's pages do"),
        Program(UNCONFINED_BARE, [*unconfined_argv, url],
                "the bare host without the web process sandbox: against the bare host, the sandbox's own cost"),
        Program("MiniBrowser", [args.reference, "--ignore-tls-errors", url], "reference; ignores TLS errors"),
    ]
    wanted = {"shell", "bare host", *(r.strip() for r in args.references.split(",") if r.strip() != "none")}
    unknown = wanted - {p.label for p in programs}
    if unknown:
        parser.error(f"--references: unknown program {', '.join(sorted(unknown))}")
    programs = [p for p in programs if p.label in wanted]
    replies = [a for kind in CALL_KINDS for a in ("--reply", kind.message(), kind.reply())]
    # The bare host's runner page comes from a host of its own, with its own
    # steps folder, so that both programs can run at once.
    bare_host_name = f"bare.{harness.MAKER_DOMAIN}"
    bare_page = f"https://{bare_host_name}:{harness.DEFAULT_PORT}/?steps=bare-steps"
    bridge_programs = [
        BridgeProgram("shell", shell_argv, "shell", f"{harness.APP_HOST}:{harness.DEFAULT_PORT}", "steps"),
        BridgeProgram("bare host", [str(bare.resolve()), "--trust", str(dev_cert), bare_host_name, *sandbox, *replies,
                                    bare_page],
                      "bare", f"{bare_host_name}:{harness.DEFAULT_PORT}", "bare-steps"),
    ]

    load_before = load_average()
    launch = bridge = loader = None
    try:
        with state_folder(args.state_dir) as state_dir:
            if args.only != "bridge":
                loader = (loader_statistics([shell_argv[0], "--version"], 9), loader_statistics([bare_argv[0]], 9))
                launch = launch_and_memory(state_dir / "launch", programs, args.runs, args.settle, dev_cert,
                                           marks)
            if args.only != "launch":
                bridge = page_calls(state_dir / "bridge", bridge_programs, args.bridge_launches, args.bridge_turns,
                                    args.calls, dev_cert)
    except harness.HarnessError as e:
        print(f"benchmark failed: {e}", file=sys.stderr)
        return 1

    print()
    print(f"Shell against the bare engine, {url}; load average (1, 5, 15 min) {load_before} before,"
          f" {load_average()} after; {os.cpu_count()} CPUs.")
    print()
    if launch is not None:
        print_launch(launch, programs, args.runs, args.settle)
        print()
    if loader is not None:
        print_loader(*loader, 9)
        print()
    if bridge is not None:
        print_bridge(bridge, args.bridge_launches, args.bridge_turns, args.calls)
    return 0


if __name__ == "__main__":
    sys.exit(main())
