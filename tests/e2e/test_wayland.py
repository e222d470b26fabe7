#!/usr/bin/env python3
"""The real shell in a Wayland session, as most Linux desktops run it.

A headless compositor (sway, see wayland.py) stands in for the desktop; the
shell runs with GDK_BACKEND=wayland. What the compositor reports of the
shell's windows is read from its own account (its window tree), what the
user sees from its screenshots, and keys go in through its virtual keyboard.

  Windows        the main window shows the page at its configured size and
                 title, with the application id the desktop entry is named
                 for; the report window and the save dialog carry that id
                 too; the save dialog, answered with typed keys, writes the
                 file
  Activation     a second launch hands its activation token to the running
                 shell's main window, and so does a notification click (the
                 token the notification server sends before the click), as
                 the Wayland requests the shell sends show
  HostDown       with the host down the window shows the error page; once
                 the host is back, the page comes back on its own

usage: python3 test_wayland.py --shell <path> --state-dir <dir>
                               [--dev-cert <cert.pem>] [--keep-temp]
Needs, besides the harness's tools: sway, grim, wtype, python3-gi,
gir1.2-atspi-2.0 and at-spi2-core.
"""

from __future__ import annotations

import argparse
import json
import re
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
import notification_server  # noqa: E402
import wayland  # noqa: E402
from scenario import PageRunner, ScenarioCase, ScenarioSite, start_session  # noqa: E402

WAIT = 60.0  # generous bound for any one wait; not a speed check
APP_ID = "com.quorvane.tessarine"
APP_NAME = "quorvane-shell"  # the program's name on the accessibility bus
MAIN_TITLE = "Quorvane Tessarine"
MAIN_SIZE = (1280, 860)  # config/tessarine.json's main window
REPORT_PATH = "/wayland-report.html"
REPORT_TITLE = "Wayland report"
FORWARDED = "another instance is running: it was asked to show its main window\n"
NOTIFICATION_SERVER = Path(__file__).resolve().parent / "notification_server.py"
SAMPLE_TEXT = "Saved under Wayland: grüße, 日本語\n"

OPTIONS: argparse.Namespace
SESSION: harness.Session
SITE: ScenarioSite


def add_report_page(site: ScenarioSite) -> None:
    (site.root / REPORT_PATH.lstrip("/")).write_text(
        f'<!DOCTYPE html><meta charset="utf-8"><title>{REPORT_TITLE}</title>'
        '<body style="background:#2a7f62"><p>A report.\n')


def setUpModule() -> None:
    global SESSION, SITE
    SESSION, SITE = start_session(OPTIONS, "quorvane-e2e-wayland-", prepare=add_report_page, display="wayland")
    SESSION.env.update(harness.ACCESSIBLE_ENV)
    ScenarioCase.session, ScenarioCase.site, ScenarioCase.shell_argv = SESSION, SITE, [OPTIONS.shell]


def compositor() -> wayland.Sway:
    assert SESSION.compositor is not None
    return SESSION.compositor


class WaylandCase(ScenarioCase):
    # The Wayland requests the shell sends are logged with its output, so
    # that the tests can see what it asked of the compositor.
    @classmethod
    def setUpClass(cls) -> None:
        cls.runner = PageRunner(cls.session, cls.site)
        SESSION.env["WAYLAND_DEBUG"] = "client"
        try:
            cls.shell = cls.runner.launch(cls.shell_argv)
        finally:
            del SESSION.env["WAYLAND_DEBUG"]
        cls.addClassCleanup(cls.session.end, cls.shell)

    def windows(self) -> list[wayland.Toplevel]:
        return [w for w in compositor().toplevels() if w.pid == self.shell.pid]

    def wait_for_window(self, title: str) -> wayland.Toplevel:
        found = SESSION.wait_until(lambda: [w for w in self.windows() if w.title == title],
                                   lambda found: bool(found) or not self.shell.alive(), WAIT)
        if not found:
            self.fail(f"no window titled {title!r}; the compositor shows {compositor().toplevels()}")
        return found[0]  # type: ignore[index]

    def wait_window_gone(self, title: str) -> None:
        left = SESSION.wait_until(lambda: [w for w in self.windows() if w.title == title], lambda w: not w, WAIT)
        self.assertEqual(left, [], f"the window titled {title!r} is still open")

    def sent(self, request: str) -> list[str]:
        """The arguments of each Wayland request of that name the shell sent."""
        text = self.shell.output.read_text(errors="replace")
        return re.findall(rf"\b{re.escape(request)}\(([^)]*)\)", text)


class Windows(WaylandCase):
    def test_main_window_shows_the_page_with_the_application_id(self) -> None:
        main = self.wait_for_window(MAIN_TITLE)
        self.assertEqual(main.app_id, APP_ID)
        self.assertEqual((main.width, main.height), MAIN_SIZE)
        # Every toplevel the shell made was named for the desktop entry.
        self.assertIn(f'"{APP_ID}"', self.sent("set_app_id"))
        # What the user sees: the page's own text, read from the screen's
        # window through the accessibility tree, and a screen that is not
        # blank where the window lies.
        texts = SESSION.accessible("page", APP_NAME, MAIN_TITLE)
        self.assertIn("Scenario runner", json.dumps(texts))
        screen = harness.Image.from_ppm(compositor().screenshot_ppm())
        self.assertLess(screen.colour_fraction(screen.pixel(0, 0)), 0.9, "the screen shows no window")

    def test_report_window_carries_the_application_id(self) -> None:
        outcome = self.run_step('return await quorvaneInvoke("open_report_window",'
                                f' {{ path: {json.dumps(REPORT_PATH)}, title: {json.dumps(REPORT_TITLE)} }});')
        self.assert_answer(outcome, None)
        report = self.wait_for_window(REPORT_TITLE)
        self.assertEqual(report.app_id, APP_ID)
        # The report page is drawn: its green fills much of the screen.
        shown = SESSION.wait_until(lambda: harness.Image.from_ppm(compositor().screenshot_ppm())
                                   .colour_fraction("#2a7f62"), lambda fraction: fraction > 0.05, WAIT)
        self.assertGreater(shown, 0.05, "the report page is not on the screen")

    def test_save_dialog_writes_the_file(self) -> None:
        assert SESSION.tmp is not None
        target = SESSION.tmp / "saved-under-wayland.txt"
        step = self.runner.start('return await quorvaneInvoke("save_text_file",'
                                 f' {{ suggestedName: "notes.txt", contents: {json.dumps(SAMPLE_TEXT)} }});')
        dialog = self.wait_for_window("Save File")
        self.assertEqual(dialog.app_id, APP_ID)
        SESSION.wait_until(lambda: [w for w in self.windows() if w.focused],
                           lambda focused: bool(focused) and focused[0].title == "Save File", WAIT)
        # The name typed as a person would (the name field takes a whole
        # path; one virtual keyboard for all keys, so that none is lost to a
        # new one), then Save pressed through the accessibility bus.
        compositor().keys("-s", "300", "-M", "ctrl", "-k", "a", "-m", "ctrl", "-s", "100", "-d", "5", str(target))
        self.assertEqual(SESSION.accessible("activate", APP_NAME, "push button", "Save"), {"done": True})
        self.wait_window_gone("Save File")
        self.assert_answer(self.runner.outcome(step), str(target))
        self.assertEqual(target.read_text(encoding="utf-8"), SAMPLE_TEXT)


class Activation(WaylandCase):
    record: Path

    @classmethod
    def setUpClass(cls) -> None:
        assert SESSION.tmp is not None
        cls.record = SESSION.tmp / "notifications.jsonl"
        server = SESSION.launch_bus_service(NOTIFICATION_SERVER, cls.record, name="notification-server")
        cls.addClassCleanup(SESSION.end, server)
        super().setUpClass()

    def activations(self) -> list[str]:
        """The tokens the shell activated a window with."""
        return [args.split(",")[0].strip().strip('"') for args in self.sent("activate")]

    def test_second_launch_hands_its_token_to_the_main_window(self) -> None:
        self.wait_for_window(MAIN_TITLE)
        token = "quorvane-e2e-second-launch-token"
        second = SESSION.launch([OPTIONS.shell], name="second-launch-wayland",
                                extra_env={"XDG_ACTIVATION_TOKEN": token})
        self.assertEqual(second.popen.wait(timeout=WAIT), 0, second.output_tail())
        self.assertEqual(second.output.read_text(errors="replace"), FORWARDED)
        got = SESSION.wait_until(self.activations, lambda tokens: token in tokens, WAIT)
        self.assertIn(token, got)
        self.assertTrue(self.shell.alive())

    def test_notification_click_hands_the_servers_token_to_the_main_window(self) -> None:
        waiting = self.runner.start("""
            return await new Promise((resolve) => {
              const notification = new Notification("Back under Wayland", { body: "Click me" });
              notification.addEventListener("click", () => resolve("clicked"));
            });
        """)
        shown = SESSION.wait_until(lambda: [c for c in harness.read_json_lines(self.record)
                                            if c["method"] == "Notify" and c["summary"] == "Back under Wayland"],
                                   bool, WAIT)
        self.assertEqual(len(shown), 1)  # type: ignore[arg-type]
        notification = shown[0]["id"]  # type: ignore[index]
        self.assertEqual(shown[0]["desktop_entry"], APP_ID)  # type: ignore[index]
        notification_server.click(SESSION.env["DBUS_SESSION_BUS_ADDRESS"], notification)
        self.assert_answer(self.runner.outcome(waiting), "clicked")
        token = notification_server.activation_token(notification)
        got = SESSION.wait_until(self.activations, lambda tokens: token in tokens, WAIT)
        self.assertIn(token, got)


class HostDown(unittest.TestCase):
    def test_error_page_then_the_page_comes_back(self) -> None:
        SESSION.stop_host(self)
        runner = PageRunner(SESSION, SITE)
        runner.forget_steps()
        shell = SESSION.launch([OPTIONS.shell], name="shell-wayland-host-down")
        self.addCleanup(SESSION.end, shell)

        def page() -> str:
            try:
                return json.dumps(SESSION.accessible("page", APP_NAME, MAIN_TITLE))
            except harness.HarnessError:
                return ""
        shown = SESSION.wait_until(page, lambda text: "The server refused the connection." in text, WAIT,
                                   interval=0.5)
        self.assertIn("The server refused the connection.", shown, shell.output_tail())
        self.assertIn("Try Again", shown)

        runner.shell = shell
        runner.mark = SESSION.access_log.mark()
        SESSION.start_host()
        ready = runner.wait_ready(1, timeout=90)
        self.assertEqual(ready.origin, f"https://{harness.APP_HOST}:{harness.DEFAULT_PORT}")
        self.assertIn("Scenario runner", page())


def main() -> int:
    global OPTIONS
    OPTIONS, rest = harness.shell_test_options(__doc__, **harness.ACCESSIBLE_NEEDS)
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
