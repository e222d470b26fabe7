#!/usr/bin/env python3
"""One running shell per session, and notifications that lead back to it,
checked with the real shell from outside the process.

The dev host serves the scenario runner (tests/e2e/site/, see scenario.py) as
the hosted page, and a plain page as the report page. Every session has a
D-Bus bus of its own, so the shells of other tests never meet these.

  SecondLaunch       with the report window in front, `--version` prints
                     and leaves the running shell alone; a second launch ends
                     at once with status 0 and its line on standard error;
                     the running shell's main window has the focus, its page
                     was not loaded again, and one shell process runs
  ReportWindowOnly   the main window closed, the report window open: a
                     second launch opens the main window again and its page
                     loads
  NotificationClick  a notification from the page carries the default action
                     and the installed icon's name; the test's notification
                     server invokes the default action as a click does: the
                     main window takes the focus back from the report window,
                     and the page's onclick and its 'click' listener run

usage: python3 test_one_instance.py --shell <path> --state-dir <dir>
                                    [--dev-cert <cert.pem>] [--keep-temp]
       extra arguments go to unittest (e.g. SecondLaunch).
Needs, besides the harness's tools: python3-gi and gir1.2-glib-2.0.
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from scenario import ScenarioCase, ScenarioSite, start_session  # noqa: E402

WAIT = 60.0
NOTIFICATION_SERVER = Path(__file__).resolve().parent / "notification_server.py"
REPORT_PATH = "/plain-report.html"
REPORT_TITLE = "Plain report"
FORWARDED = "another instance is running: it was asked to show its main window\n"
ICON_NAME = "com.quorvane.tessarine"  # the hicolor name packaging/linux/com.quorvane.tessarine.desktop.in gives

OPTIONS: argparse.Namespace
SESSION: harness.Session
SITE: ScenarioSite


def add_report_page(site: ScenarioSite) -> None:
    (site.root / REPORT_PATH.lstrip("/")).write_text(
        f'<!DOCTYPE html><meta charset="utf-8"><title>{REPORT_TITLE}</title><p>A report.\n')


def setUpModule() -> None:
    global SESSION, SITE
    SESSION, SITE = start_session(OPTIONS, "quorvane-e2e-one-instance-", prepare=add_report_page)
    ScenarioCase.session, ScenarioCase.site, ScenarioCase.shell_argv = SESSION, SITE, [OPTIONS.shell]


class InstanceCase(ScenarioCase):
    def open_report(self) -> str:
        """Opens the plain report window from the main page and gives it the
        focus (there is no window manager to do so); its window."""
        outcome = self.run_step('return await quorvaneInvoke("open_report_window",'
                                f' {{ path: {json.dumps(REPORT_PATH)}, title: {json.dumps(REPORT_TITLE)} }});')
        self.assert_answer(outcome, None)
        report = SESSION.wait_for_window_named(f"^{REPORT_TITLE}$", WAIT, program=self.shell)
        SESSION.focus(report)
        self.assert_focus(report, "the report window")
        return report

    def assert_focus(self, wid: str, what: str) -> None:
        got = SESSION.wait_until(SESSION.focused_window, lambda focused: focused == wid, WAIT)
        self.assertEqual(got, wid, f"{what} ({wid}) does not have the focus")

    def launch_again(self) -> None:
        """A second launch of the shell: it ends at once, with status 0."""
        second = SESSION.launch([OPTIONS.shell], name=f"second-launch-{type(self).__name__}")
        try:
            status = second.popen.wait(timeout=WAIT)
        except Exception:
            self.fail(f"the second launch still runs after {WAIT:.0f} s:\n{second.output_tail()}")
        output = second.output.read_text(errors="replace")
        self.assertEqual((status, output), (0, FORWARDED))
        self.assert_one_shell()

    def assert_one_shell(self) -> None:
        self.assertTrue(self.shell.alive(), self.shell.output_tail())
        self.assertEqual(harness.processes_running(Path(OPTIONS.shell)), [self.shell.pid])


class SecondLaunch(InstanceCase):
    def test_second_launch_brings_the_main_window_forward(self) -> None:
        report = self.open_report()
        mark = SESSION.access_log.mark()
        # --version answers by itself and leaves the running shell alone.
        version = subprocess.run([OPTIONS.shell, "--version"], env=SESSION.env, capture_output=True, text=True,
                                 timeout=WAIT, stdin=subprocess.DEVNULL)
        self.assertEqual((version.returncode, version.stdout, version.stderr), (0, "Quorvane Tessarine 1.0.0\n", ""))
        self.assertEqual(SESSION.focused_window(), report)
        self.launch_again()
        self.assert_focus(self.window, "the main window")
        self.assertEqual(SESSION.program_windows(self.shell), {self.window, report})
        # The page goes on as it was: not loaded again, and it still answers.
        self.assertEqual([r.uri for r in SESSION.requests(mark) if r.path == "/"], [])
        self.assert_answer(self.run_step("return 6 * 7;"), 42)


class ReportWindowOnly(InstanceCase):
    def test_second_launch_opens_the_main_window_again(self) -> None:
        report = self.open_report()
        title = SESSION.window_title(self.window)
        self.runner.start('await quorvaneInvoke("plugin:window|close", {});')
        SESSION.wait_window_gone(self.window, WAIT)
        self.assertTrue(self.shell.alive(), self.shell.output_tail())
        self.assertEqual(SESSION.program_windows(self.shell), {report})
        # The new main window's page counts its steps from 1 again.
        for step in self.runner.steps.glob("*.json"):
            step.unlink()
        self.runner.next_step = 1
        self.runner.mark = SESSION.access_log.mark()
        self.launch_again()
        self.runner.wait_ready(1, WAIT)
        windows = SESSION.wait_until(lambda: SESSION.program_windows(self.shell) - {report},
                                     lambda new: len(new) == 1, WAIT)
        self.assertEqual(len(windows), 1, f"expected one new main window, got {windows}")  # type: ignore[arg-type]
        # Shown; a new window takes the focus from the window manager, and
        # there is none here.
        main = next(iter(windows))  # type: ignore[call-overload]
        self.assertEqual(SESSION.window_title(main), title)
        self.assert_answer(self.run_step("return typeof quorvaneInvoke;"), "function")
        self.assert_one_shell()


class NotificationClick(InstanceCase):
    record: Path

    @classmethod
    def setUpClass(cls) -> None:
        assert SESSION.tmp is not None
        cls.record = SESSION.tmp / "notifications.jsonl"
        server = SESSION.launch_bus_service(NOTIFICATION_SERVER, cls.record, name="notification-server")
        cls.addClassCleanup(SESSION.end, server)
        super().setUpClass()

    def notified(self, summary: str) -> dict:
        calls = SESSION.wait_until(lambda: [c for c in harness.read_json_lines(self.record)
                                            if c["method"] == "Notify" and c["summary"] == summary],
                                   bool, WAIT)
        self.assertEqual(len(calls), 1, f"notifications titled {summary!r}: {calls}")  # type: ignore[arg-type]
        return calls[0]  # type: ignore[index]

    def click(self, notification: int) -> None:
        """The notification server invokes the default action, as when the
        user clicks the notification."""
        import notification_server
        notification_server.click(SESSION.env["DBUS_SESSION_BUS_ADDRESS"], notification)

    def test_click_brings_the_main_window_forward_and_reaches_the_page(self) -> None:
        waiting = self.runner.start("""
            return await new Promise((resolve) => {
              const seen = [];
              const notification = new Notification("Back to the app", { body: "Click me" });
              notification.onclick = (event) => seen.push(`onclick ${event.type} ${event.target === notification}`);
              notification.addEventListener("click", () => { seen.push("listener"); resolve(seen); });
            });
        """)
        shown = self.notified("Back to the app")
        self.assertEqual((shown["actions"], shown["app_icon"], shown["body"]), (["default", "Open"], ICON_NAME,
                                                                                 "Click me"))
        # The server files it under the app's desktop entry.
        self.assertEqual(shown["desktop_entry"], ICON_NAME)
        self.open_report()
        self.click(shown["id"])
        self.assert_answer(self.runner.outcome(waiting, WAIT), ["onclick click true", "listener"])
        self.assert_focus(self.window, "the main window")


def main() -> int:
    global OPTIONS
    OPTIONS, rest = harness.shell_test_options(__doc__, gi_modules=[("Gio", "2.0")],
                                               needs="python3-gi and gir1.2-glib-2.0")
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
