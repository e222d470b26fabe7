#!/usr/bin/env python3
"""No dead ends in the real shell when the host, its certificate or the web
process fails: the shell's own error page (read through the accessibility
tree), its retries, and the reload after a crash.

  HostDown        the host is down at start: the error page says the
                  connection was refused, offers "Try Again", its attempt
                  to call the shell is refused, and the app comes back on
                  its own once the host is up
  Certificate     a server whose certificate the shell does not trust: the
                  reason, no retry on its own, no way past it
  ErrorPageAppearance  the error page dark at start, light after the
                  desktop's switch (a settings portal of the test's own)
  WebProcess      the web process killed: the page comes back; killed three
                  times: the error page with "Reload", which brings it back

usage: python3 test_load_failure.py --shell <path> --state-dir <dir>
                                             [--dev-cert <cert.pem>] [--keep-temp]
Needs, besides the harness's tools: python3-gi, gir1.2-atspi-2.0, at-spi2-core.
"""

from __future__ import annotations

import argparse
import signal
import sys
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from scenario import PageRunner, ScenarioSite, start_session  # noqa: E402

WAIT = 60.0  # generous bound for any one wait; not a speed check
APP_NAME = "quorvane-shell"
MAIN_TITLE = "Quorvane Tessarine"
PRODUCT = "Quorvane Tessarine"
APP_ORIGIN = f"https://{harness.APP_HOST}:{harness.DEFAULT_PORT}"
APP_ADDRESS = harness.app_url()
UNTRUSTED_ORIGIN = f"https://untrusted.localhost:{harness.DEFAULT_PORT}"
WEB_PROCESS = "WebKitWebProces"  # the name as /proc shows it (15 characters)
PORTAL = Path(__file__).resolve().parent / "portal_server.py"
PREFER_DARK, PREFER_LIGHT = 1, 2
# The error page's own backgrounds.
DARK_PAGE, LIGHT_PAGE = "#1f1f22", "#f5f5f7"

OPTIONS: argparse.Namespace
SESSION: harness.Session
SITE: ScenarioSite


def set_colour_scheme(value: int) -> None:
    """Changes the portal's colour scheme; it emits SettingChanged."""
    import portal_server
    portal_server.set_colour_scheme(SESSION.env["DBUS_SESSION_BUS_ADDRESS"], value)


def setUpModule() -> None:
    global SESSION, SITE
    SESSION, SITE = start_session(OPTIONS, "quorvane-e2e-load-failure-")
    SESSION.env.update(harness.ACCESSIBLE_ENV)


class ShellCase(unittest.TestCase):
    shell: harness.Launched

    def output(self, since: int = 0) -> str:
        with open(self.shell.output, "rb") as f:
            f.seek(since)
            return f.read().decode("utf-8", "replace")

    def output_mark(self) -> int:
        return self.shell.output.stat().st_size if self.shell.output.exists() else 0

    def lines_with(self, text: str, since: int = 0) -> list[str]:
        return [line for line in self.output(since).splitlines() if text in line]

    def wait_for_line(self, text: str, since: int = 0) -> str:
        found = SESSION.wait_until(lambda: self.lines_with(text, since),
                                   lambda lines: bool(lines) or not self.shell.alive(), WAIT)
        if not found:
            self.fail(f"no line with {text!r}; the shell wrote:\n{self.output(since)[-3000:]}")
        return found[0]  # type: ignore[index]

    def page(self) -> list[dict]:
        try:
            return SESSION.accessible("page", APP_NAME, MAIN_TITLE)  # type: ignore[return-value]
        except harness.HarnessError:
            return []

    def error_page(self, reason: str, extra: str = "") -> list[dict]:
        """The window's page, once it is the error page saying `reason` (and
        holding a text with `extra`)."""
        def shown(items) -> bool:
            texts = " | ".join(f"{i['name']} {i['text']}" for i in items)
            return PRODUCT in texts and reason in texts and extra in texts
        items = SESSION.wait_until(self.page, shown, WAIT, interval=0.5)
        self.assertTrue(shown(items), f"no error page saying {reason!r}; the window shows {items}")
        return items  # type: ignore[return-value]

    @staticmethod
    def buttons(items: list[dict]) -> list[str]:
        return [i["name"] for i in items if i["role"] == "push button"]

    def press(self, button: str) -> None:
        self.assertEqual(SESSION.accessible("press", APP_NAME, MAIN_TITLE, button), {"done": True})


class HostDown(ShellCase):
    def test_error_page_then_the_app_on_its_own(self) -> None:
        SESSION.stop_host(self)
        runner = PageRunner(SESSION, SITE)
        runner.forget_steps()
        self.shell = SESSION.launch([OPTIONS.shell], name="shell-host-down")
        self.addCleanup(SESSION.end, self.shell)
        line = self.wait_for_line(f"loading {APP_ADDRESS} in the window `main` failed: connection refused")
        self.assertIn("; trying again in ", line)
        items = self.error_page("The server refused the connection.", "bridge probe:")
        self.assertEqual(self.buttons(items), ["Try Again"])
        # The error page tried to save a file through the bridge: refused,
        # and no dialog came.
        probe = next(i["text"] or i["name"] for i in items if "bridge probe:" in f"{i['name']} {i['text']}")
        harness.log(f"the error page's probe: {probe}")
        self.assertEqual(probe, "bridge probe: refused: Command save_text_file not allowed by ACL")
        self.assertEqual(len(SESSION.program_windows(self.shell)), 1)
        # Tries again on its own, waiting longer each time.
        self.wait_for_line("trying again in 4 s")

        runner.shell = self.shell
        runner.mark = SESSION.access_log.mark()
        SESSION.start_host()
        ready = runner.wait_ready(1, timeout=90)
        self.assertEqual(ready.origin, APP_ORIGIN)
        outcome = runner.run("return location.href;")
        self.assertEqual((outcome.ok, outcome.value), (True, APP_ADDRESS))
        self.assertEqual(len(SESSION.program_windows(self.shell)), 1)


class Certificate(ShellCase):
    def test_untrusted_certificate_is_neither_retried_nor_bypassed(self) -> None:
        runner = PageRunner(SESSION, SITE)
        self.shell = runner.launch([OPTIONS.shell], name="shell-certificate")
        self.addCleanup(SESSION.end, self.shell)
        target = f"{UNTRUSTED_ORIGIN}/"
        mark = self.output_mark()
        runner.submit({"navigate": target})
        failure = f"loading {target} in the window `main` failed: TLS certificate not trusted"
        line = self.wait_for_line(failure, mark)
        self.assertIn("not tried again on its own", line)
        items = self.error_page("certificate is not trusted")
        # "Try Again" is the only way on: nothing offers to go past the certificate.
        self.assertEqual(self.buttons(items), ["Try Again"])
        # Longer than the first waits of a retried failure: no second try came.
        time.sleep(8)
        self.assertEqual(len(self.lines_with(failure, mark)), 1, self.output(mark))
        self.assertFalse([r for r in SESSION.requests(mark) if r.http_host.startswith("untrusted.")])
        # The person's own try fails the same way.
        self.press("Try Again")
        SESSION.wait_until(lambda: self.lines_with(failure, mark), lambda lines: len(lines) >= 2, WAIT)
        self.assertEqual(len(self.lines_with(failure, mark)), 2, self.output(mark))
        self.error_page("certificate is not trusted")


class ErrorPageAppearance(ShellCase):
    """The error page is drawn in the desktop's appearance (from a settings
    portal of the test's own) and drawn again when it changes."""

    def page_colour_share(self, colour: str) -> float:
        g = SESSION.window_geometry(SESSION.find_window(self.shell, WAIT))
        # The lower right quarter of the page, below the text.
        region = SESSION.screenshot().crop(g.x + g.width // 2, g.y + g.height * 3 // 4, g.width // 2 - 10,
                                           g.height // 4 - 10)
        return region.colour_fraction(colour, tolerance=2)

    def assert_page_colour(self, colour: str, what: str) -> None:
        share = SESSION.wait_until(lambda: self.page_colour_share(colour), lambda got: got >= 0.95, WAIT)
        self.assertGreaterEqual(share, 0.95, f"the error page is not {colour} {what}")

    def test_error_page_follows_dark_and_light(self) -> None:
        assert SESSION.tmp is not None
        record = SESSION.tmp / "portal.jsonl"
        portal = SESSION.launch_bus_service(PORTAL, record, str(PREFER_DARK), "0", name="portal")
        self.addCleanup(SESSION.end, portal)
        runner = PageRunner(SESSION, SITE)
        self.shell = runner.launch([OPTIONS.shell], name="shell-appearance")
        self.addCleanup(SESSION.end, self.shell)
        runner.submit({"navigate": f"{UNTRUSTED_ORIGIN}/"})
        self.error_page("certificate is not trusted")
        self.assert_page_colour(DARK_PAGE, "in dark")
        set_colour_scheme(PREFER_LIGHT)
        self.assert_page_colour(LIGHT_PAGE, "after the switch to light")
        self.error_page("certificate is not trusted")


class WebProcess(ShellCase):
    def kill_web_process(self) -> None:
        processes = [pid for pid in harness.descendants(self.shell.pid) if harness.process_name(pid) == WEB_PROCESS]
        self.assertTrue(processes, "the shell has no web process")
        for pid in processes:
            harness.ProcessId.of(pid).signal(signal.SIGKILL)  # type: ignore[union-attr]

    def restart_steps(self, runner: PageRunner) -> None:
        """The reloaded page starts again at step 1."""
        for old in runner.steps.glob("*.json"):
            old.unlink()
        runner.next_step = 1
        runner.mark = SESSION.access_log.mark()

    def test_reloads_and_gives_up_on_the_third_crash(self) -> None:
        runner = PageRunner(SESSION, SITE)
        self.shell = runner.launch([OPTIONS.shell], name="shell-web-process")
        self.addCleanup(SESSION.end, self.shell)
        for crash in (1, 2):
            with self.subTest(crash=crash):
                mark = self.output_mark()
                self.restart_steps(runner)
                self.kill_web_process()
                self.wait_for_line(f"the web process of the window `main` ended: it crashed; reloading {APP_ADDRESS}",
                                   mark)
                self.assertEqual(runner.wait_ready(1).origin, APP_ORIGIN)
                self.assertEqual(runner.run("return 'back';").value, "back")

        mark = self.output_mark()
        self.restart_steps(runner)
        self.kill_web_process()
        self.wait_for_line("the web process of the window `main` ended: it crashed; the third time", mark)
        items = self.error_page("The page stopped unexpectedly.")
        self.assertEqual(self.buttons(items), ["Reload"])
        # Nothing reloads on its own now.
        time.sleep(4)
        self.assertFalse([r for r in SESSION.requests(runner.mark) if r.uri.startswith("/__ready")])
        self.press("Reload")
        self.assertEqual(runner.wait_ready(1).origin, APP_ORIGIN)
        self.assertEqual(runner.run("return 'back';").value, "back")
        self.assertEqual(len(SESSION.program_windows(self.shell)), 1)


def main() -> int:
    global OPTIONS
    OPTIONS, rest = harness.shell_test_options(__doc__, **harness.ACCESSIBLE_NEEDS)
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
