#!/usr/bin/env python3
"""The report window of the real shell, checked from outside the process.

The dev host serves the scenario runner (tests/e2e/site/, see scenario.py) as
the hosted page, and copies of it as report pages (/report.html and
/app/reports/report.html). A report page is a runner of its own: it is opened
with ?step=<n> far above the main page's steps, so the test drives both
windows apart through the same steps folder.

  Opening         relative and absolute same-origin addresses: the request
                  the dev host sees, the window's title and size
  Replacing       a second call leaves one report window, the newest
  Refusals        other origins and unparsable addresses open nothing
  ReportPageCalls the report page's own calls, one of which replaces itself
  Leftovers       opening and closing it again and again, closed by its page
                  and replaced, leaves no thread or descriptor behind in the
                  shell's own process, and a report starts no web process

usage: python3 test_report_window.py --shell <path> --state-dir <dir>
                                              [--dev-cert <cert.pem>] [--keep-temp]
       extra arguments go to unittest (e.g. Refusals).
"""

from __future__ import annotations

import argparse
import collections
import itertools
import json
import os
import shutil
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from scenario import Outcome, PageRunner, ScenarioSite, start_session  # noqa: E402

WAIT = 60.0
APP_HOST = f"{harness.APP_HOST}:{harness.DEFAULT_PORT}"
APP_ORIGIN = f"https://{APP_HOST}"
REPORT_SIZE = (900, 1000)
DIFFERENT_ORIGIN = "refusing to open a window on a different origin"
# Report pages count their steps from here, a thousand apart: never a step
# of the main page or of an earlier report page.
FIRST_STEPS = itertools.count(100000, 1000)

OPTIONS: argparse.Namespace
SESSION: harness.Session
SITE: ScenarioSite


def js(value: object) -> str:
    return json.dumps(value, ensure_ascii=True)


def add_report_pages(site: ScenarioSite) -> None:
    """Report pages: the runner page under other paths."""
    (site.root / "app/reports").mkdir(parents=True)
    for path in ("report.html", "app/reports/report.html"):
        shutil.copyfile(site.root / "index.html", site.root / path)


def setUpModule() -> None:
    global SESSION, SITE
    SESSION, SITE = start_session(OPTIONS, "quorvane-e2e-report-", prepare=add_report_pages)


class ReportCase(unittest.TestCase):
    """One shell per class, its main page ready for steps."""
    runner: PageRunner
    shell: harness.Launched
    main_window: str

    @classmethod
    def setUpClass(cls) -> None:
        cls.runner = PageRunner(SESSION, SITE)
        cls.shell = cls.runner.launch([OPTIONS.shell])
        cls.addClassCleanup(SESSION.end, cls.shell)
        cls.main_window = SESSION.find_window(cls.shell, WAIT)

    def report_runner(self) -> PageRunner:
        """A runner for a report page opened with ?step=<its first step>."""
        runner = PageRunner(SESSION, SITE)
        runner.shell = self.shell
        runner.mark = self.runner.mark
        runner.next_step = next(FIRST_STEPS)
        return runner

    def open_report(self, path: str, title: str, caller: PageRunner | None = None) -> Outcome:
        """Calls open_report_window from the main page (or caller's page)."""
        caller = caller or self.runner
        return caller.run(f'return await quorvaneInvoke("open_report_window",'
                          f' {{ path: {js(path)}, title: {js(title)} }});', WAIT)

    def open_runner_report(self, path: str, title: str) -> tuple[PageRunner, str, str]:
        """Opens a report page (path with {step}) from the main page and waits
        until it is ready; its runner, window and address."""
        report = self.report_runner()
        before = SESSION.program_windows(self.shell)
        self.assert_null(self.open_report(path.format(step=report.next_step), title))
        ready = report.wait_ready(report.next_step, WAIT)
        return report, self.new_window(before), str(ready.value)

    def new_window(self, before: set[str]) -> str:
        """The one shell window that is not in before (waits for it)."""
        got = SESSION.wait_until(lambda: SESSION.program_windows(self.shell) - before,
                                 lambda new: len(new) == 1, WAIT)
        self.assertEqual(len(got), 1, f"expected one new window, got {got}")  # type: ignore[arg-type]
        return next(iter(got))  # type: ignore[call-overload]

    def assert_null(self, outcome: Outcome) -> None:
        self.assertTrue(outcome.ok and outcome.value is None, f"expected the answer null, got {outcome}")

    def assert_windows(self, report: str, title: str) -> None:
        """Exactly the main window and this report window, with its title and size."""
        self.assertEqual(SESSION.program_windows(self.shell), {self.main_window, report})
        self.assertEqual(SESSION.window_title(report), title)
        self.assertEqual(SESSION.window_inner_size(report), REPORT_SIZE)

    def go_to(self, path: str) -> None:
        """Moves the main page to path in-page (no load), as a router does."""
        outcome = self.runner.run(f"history.pushState({{}}, '', {js(path)}); return location.href;", WAIT)
        self.assertEqual(outcome.value, APP_ORIGIN + path)


class Opening(ReportCase):
    def test_same_origin_addresses(self) -> None:
        cases = [
            # what, main page's address (in-page), path asked for, address opened
            ("relative to the current in-page address", "/app/list?view=all#top",
             "reports/report.html?step={step}", "/app/reports/report.html?step={step}"),
            ("a path from the root", "/app/list", "/report.html?step={step}", "/report.html?step={step}"),
            ("absolute, same origin", harness.APP_PATH, APP_ORIGIN + "/report.html?step={step}",
             "/report.html?step={step}"),
        ]
        for what, base, path, opened in cases:
            with self.subTest(what):
                self.go_to(base)
                mark = SESSION.access_log.mark()
                title = f"Report: {what}"
                report, window, address = self.open_runner_report(path, title)
                want = opened.format(step=report.next_step)
                request = SESSION.wait_for_request(want, WAIT, since=mark, host=APP_HOST)
                self.assertEqual((request.scheme, request.uri, request.status), ("https", want, 200))
                self.assertEqual(address, APP_ORIGIN + want)
                self.assert_windows(window, title)
        self.go_to(harness.APP_PATH)

    def test_empty_title(self) -> None:
        _, window, _ = self.open_runner_report("/report.html?step={step}", "")
        self.assert_windows(window, "")


class Replacing(ReportCase):
    def test_second_call_replaces_the_first(self) -> None:
        first, first_window, _ = self.open_runner_report("/report.html?step={step}", "First report")
        second, second_window, _ = self.open_runner_report("/report.html?step={step}", "Second report")
        SESSION.wait_window_gone(first_window, WAIT)
        self.assertNotEqual(first_window, second_window)
        self.assert_windows(second_window, "Second report")
        # The second report's page answers; the main page still does too.
        self.assertEqual(second.run("return document.title;").value, "Quorvane e2e runner")
        self.assertTrue(self.runner.run("return 1;").ok)


class Refusals(ReportCase):
    def test_other_origins_and_bad_addresses_open_nothing(self) -> None:
        _, window, _ = self.open_runner_report("/report.html?step={step}", "Open report")
        cases = [
            # what, path, error
            ("another host", f"https://elsewhere.localhost:{harness.DEFAULT_PORT}/report.html?refused=1",
             DIFFERENT_ORIGIN),
            ("the maker's bare domain", f"https://{harness.MAKER_DOMAIN}:{harness.DEFAULT_PORT}/report.html?refused=2",
             DIFFERENT_ORIGIN),
            ("plain http on the app host", f"http://{harness.APP_HOST}:{harness.DEFAULT_PORT + 1}/report.html?refused=3",
             DIFFERENT_ORIGIN),
            ("another port on the app host", f"https://{harness.APP_HOST}:9443/report.html?refused=4",
             DIFFERENT_ORIGIN),
            ("the app host without its port", f"https://{harness.APP_HOST}/report.html?refused=5", DIFFERENT_ORIGIN),
            ("scheme-relative, another host", f"//elsewhere.localhost:{harness.DEFAULT_PORT}/report.html?refused=6",
             DIFFERENT_ORIGIN),
            ("a data address", "data:text/html,<p>refused=7</p>", DIFFERENT_ORIGIN),
            ("a space in the host", "https://else where.localhost/?refused=8", "invalid domain character"),
            ("a port out of range", f"https://{harness.APP_HOST}:99999/?refused=9", "invalid port number"),
            ("an unclosed IPv6 address", "https://[::1/?refused=10", "invalid IPv6 address"),
        ]
        mark = SESSION.access_log.mark()
        for what, path, error in cases:
            with self.subTest(what):
                outcome = self.open_report(path, f"Refused: {what}")
                self.assertFalse(outcome.ok, f"expected the error {error!r}, got {outcome}")
                self.assertEqual((outcome.error, outcome.error_type), (error, "string"))
                # Nothing changed: the open report window stays as it was.
                self.assert_windows(window, "Open report")
        self.assertEqual([r.uri for r in SESSION.requests(mark) if "refused" in r.uri], [])


class ReportPageCalls(ReportCase):
    def test_report_page_calls_like_the_main_page(self) -> None:
        report, window, _ = self.open_runner_report("/report.html?step={step}", "Calling report")
        calls = [
            ("a granted command", 'return await quorvaneInvoke("plugin:notification|is_permission_granted", {});'),
            ("a refused command", 'return await quorvaneInvoke("plugin:dialog|message", { message: "x" });'),
            ("bad arguments", 'return await quorvaneInvoke("open_report_window", { path: 5, title: "x" });'),
        ]
        for what, code in calls:
            with self.subTest(what):
                from_report, from_main = report.run(code), self.runner.run(code)
                self.assertEqual((from_report.ok, from_report.value, from_report.error),
                                 (from_main.ok, from_main.value, from_main.error))
                self.assertEqual(from_report.origin, APP_ORIGIN)
        self.assert_windows(window, "Calling report")

        with self.subTest("retitles its own window"):
            self.assert_null(report.run('return await quorvaneInvoke("plugin:window|set_title",'
                                        ' { title: "Retitled report" });'))
            got = SESSION.wait_until(lambda: SESSION.window_title(window), lambda t: t == "Retitled report", WAIT)
            self.assertEqual(got, "Retitled report")
            self.assertEqual(SESSION.window_title(self.main_window), "Quorvane Tessarine")

        with self.subTest("replaces its own window"):
            successor = self.report_runner()
            before = SESSION.program_windows(self.shell)
            # Its answer goes to a page that is closed by then: only the new
            # window tells.
            report.start(f'return await quorvaneInvoke("open_report_window",'
                         f' {{ path: "report.html?step={successor.next_step}", title: "Successor" }});')
            ready = successor.wait_ready(successor.next_step, WAIT)
            self.assertEqual(ready.value, f"{APP_ORIGIN}/report.html?step={successor.next_step}")
            SESSION.wait_window_gone(window, WAIT)
            self.assert_windows(self.new_window(before - {window}), "Successor")
        self.assertTrue(self.runner.run("return 1;").ok)
        self.assertTrue(self.shell.alive(), self.shell.output_tail())


def own_resources(pid: int) -> tuple[collections.Counter, collections.Counter]:
    """A process's descriptors by what they are (a socket, an eventfd, a
    file's path) and its threads by name."""
    def kind(target: str) -> str:
        return target.split(":[")[0] if target.startswith(("socket:", "pipe:")) else target
    descriptors = collections.Counter(kind(os.readlink(f"/proc/{pid}/fd/{fd}")) for fd in os.listdir(f"/proc/{pid}/fd"))
    names = collections.Counter(Path(f"/proc/{pid}/task/{task}/comm").read_text().strip()
                                for task in os.listdir(f"/proc/{pid}/task"))
    return descriptors, names


class Leftovers(ReportCase):
    # Each round opens the report window twice: once closed by its own page,
    # once replaced by the next. A web process of the report's own left, on
    # some closes, its IPC connection's thread and eventfd behind.
    ROUNDS = 10

    def open_and_close(self) -> None:
        self.close_by_its_page(*self.open_runner_report("/report.html?step={step}", "Leftover report")[:2])
        _, replaced, _ = self.open_runner_report("/report.html?step={step}", "Replaced report")
        last = self.open_runner_report("/report.html?step={step}", "Replacing report")
        SESSION.wait_window_gone(replaced, WAIT)
        self.close_by_its_page(*last[:2])

    @staticmethod
    def close_by_its_page(report: PageRunner, window: str) -> None:
        report.start('return await quorvaneInvoke("plugin:window|close", {});')
        SESSION.wait_window_gone(window, WAIT)

    def processes(self) -> int:
        return len(harness.descendants(self.shell.pid))

    def settled(self, processes: int) -> tuple[collections.Counter, collections.Counter]:
        """The shell's own descriptors and threads once its tree is back to
        `processes` processes."""
        SESSION.wait_until(self.processes, lambda n: n <= processes, WAIT)
        return own_resources(self.shell.pid)

    def test_closing_gives_back_what_opening_took(self) -> None:
        processes = self.processes()
        # The first opens set up what stays for the shell's life.
        self.open_and_close()
        before_fds, before_threads = self.settled(processes)
        report, window, _ = self.open_runner_report("/report.html?step={step}", "Sharing report")
        self.assertEqual(self.processes(), processes, "a report window started a web process of its own")
        self.close_by_its_page(report, window)
        for _ in range(self.ROUNDS):
            self.open_and_close()
        after_fds, after_threads = self.settled(processes)
        self.assertEqual(after_threads["ReceiveQueue"], before_threads["ReceiveQueue"],
                         f"IPC threads left behind: {before_threads} before, {after_threads} after")
        # GLib's and GTK's own threads come and go with work; a few may differ.
        self.assertLessEqual(sum(after_threads.values()), sum(before_threads.values()) + 2,
                             f"threads left behind: {before_threads} before, {after_threads} after")
        # Files it reads come and go (the engine's memory monitor opens its
        # own once); the connections' eventfds and sockets must not grow.
        for kind in ("anon_inode:[eventfd]", "socket"):
            self.assertLessEqual(after_fds[kind], before_fds[kind],
                                 f"descriptors ({kind}): {before_fds} before, {after_fds} after")


def main() -> int:
    global OPTIONS
    OPTIONS, rest = harness.shell_test_options(__doc__)
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
