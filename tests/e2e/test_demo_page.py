#!/usr/bin/env python3
"""The development host's demo page (devhost/site/) in the real shell, used as
a new user would: its buttons pressed and its results read through the
accessibility tree of the page (accessible.py), the windows and the requests
checked from outside.

  ReportWindow   "Open report window" opens the dev host's report page,
                 whose own buttons call the shell; each result shows right
                 below its button
  SettingsView   Settings… (Ctrl+comma) shows the settings view on the page

usage: python3 test_demo_page.py --shell <path> --state-dir <dir>
                                          [--dev-cert <cert.pem>] [--keep-temp]
Needs, besides the harness's tools: python3-gi, gir1.2-atspi-2.0, at-spi2-core.
"""

from __future__ import annotations

import argparse
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

WAIT = 60.0
APP_NAME = "quorvane-shell"
MAIN_TITLE = "Quorvane Tessarine"
APP_HOST = f"{harness.APP_HOST}:{harness.DEFAULT_PORT}"
APP_ORIGIN = f"https://{APP_HOST}"

OPTIONS: argparse.Namespace
SESSION: harness.Session


def setUpModule() -> None:
    global SESSION
    SESSION = harness.start_module_session(OPTIONS)
    SESSION.env.update(harness.ACCESSIBLE_ENV)


class DemoCase(unittest.TestCase):
    shell: harness.Launched
    main_window: str

    @classmethod
    def setUpClass(cls) -> None:
        cls.shell = SESSION.launch([OPTIONS.shell], name="shell")
        cls.addClassCleanup(SESSION.end, cls.shell)
        SESSION.wait_for_request(harness.LOADED_BEACON_PATH + "?", WAIT, since=cls.shell)
        cls.main_window = SESSION.find_window(cls.shell, WAIT)

    def press(self, window_title: str, button: str) -> None:
        self.assertEqual(SESSION.accessible("press", APP_NAME, window_title, button), {"done": True})

    def result_below(self, window_title: str, form: str, button: str, want: str) -> str:
        """The text right below the button in its form, once it reads want."""
        def below() -> str:
            items = SESSION.accessible("form", APP_NAME, window_title, form)
            names = [(i["role"], i["name"]) for i in items]  # type: ignore[union-attr]
            if ("push button", button) not in names:
                return f"(no button {button!r} in {names})"
            after = items[names.index(("push button", button)) + 1:]  # type: ignore[index]
            return after[0]["text"] if after else "(nothing below the button)"
        got = SESSION.wait_until(below, lambda text: text == want, WAIT, interval=0.5)
        self.assertEqual(got, want)
        return str(got)


class ReportWindow(DemoCase):
    def test_report_page_opens_and_calls_the_shell(self) -> None:
        mark = SESSION.access_log.mark()
        before = SESSION.program_windows(self.shell)
        self.press(MAIN_TITLE, "Open report window")
        request = SESSION.wait_for_request("/report.html", WAIT, since=mark, host=APP_HOST)
        self.assertEqual((request.uri, request.status), ("/report.html", 200))
        report = SESSION.wait_for_window_named("^Report$", WAIT, program=self.shell)
        self.assertNotIn(report, before)
        self.assertEqual(SESSION.window_inner_size(report), (900, 1000))
        self.result_below(MAIN_TITLE, "Open report window", "Open report window", "opened")

        # The report page's own buttons call the shell from the report window.
        self.press("Report", "Set window title")
        renamed = "Report (renamed)"
        self.assertEqual(SESSION.wait_until(lambda: SESSION.window_title(report), lambda t: t == renamed, WAIT),
                         renamed)
        self.result_below(renamed, "Set window title", "Set window title", "done")
        self.assertEqual(SESSION.window_title(self.main_window), MAIN_TITLE)

        mark = SESSION.access_log.mark()
        self.press(renamed, "Replace this report")
        request = SESSION.wait_for_request("/report.html?replaced=1", WAIT, since=mark, host=APP_HOST)
        self.assertEqual(request.status, 200)
        successor = SESSION.wait_for_window_named("^Another report$", WAIT, program=self.shell)
        SESSION.wait_window_gone(report, WAIT)
        self.assertEqual(SESSION.program_windows(self.shell), {self.main_window, successor})


class SettingsView(DemoCase):
    def test_settings_shows_on_the_page(self) -> None:
        SESSION.press(self.main_window, "ctrl+comma")
        want = f"{APP_ORIGIN}/settings"

        def location() -> str:
            texts = [t["text"] for t in SESSION.accessible("page", APP_NAME, MAIN_TITLE)  # type: ignore[union-attr]
                     if t["role"] == "description value"]
            return " | ".join(texts)
        got = SESSION.wait_until(location, lambda text: text.startswith(want + " | "), WAIT, interval=0.5)
        self.assertTrue(str(got).startswith(want + " | "), got)
        self.assertIn("settings (the shell's Settings\u2026 menu item", str(got))


def main() -> int:
    global OPTIONS
    OPTIONS, rest = harness.shell_test_options(__doc__, **harness.ACCESSIBLE_NEEDS)
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
