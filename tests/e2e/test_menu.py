#!/usr/bin/env python3
"""The application menu of the real shell, used from outside the process.

The dev host serves the scenario runner (tests/e2e/site/, see scenario.py) as
the hosted page. Keys are pressed with xdotool; the About dialog and the menu
items are read and chosen through the accessibility tree (accessible.py).

  Settings          Ctrl+comma moves the page to /settings with a popstate
  AboutDialog       name, version and credits, on screen, closes again
  CheckForUpdates   twice: one check and its one message box; the page and the
                    shell unharmed
  MenuItems         the application submenu's items in order

usage: python3 test_menu.py --shell <path> --state-dir <dir>
                                     [--dev-cert <cert.pem>] [--keep-temp]
       extra arguments go to unittest (e.g. AboutDialog).
Needs, besides the harness's tools: python3-gi, gir1.2-atspi-2.0, at-spi2-core.
"""

from __future__ import annotations

import argparse
import sys
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from scenario import Outcome, PageRunner, ScenarioSite, start_session  # noqa: E402

WAIT = 60.0
APP_NAME = "quorvane-shell"  # the program's name on the accessibility bus
PRODUCT = "Quorvane Tessarine"
APP_ORIGIN = f"https://{harness.APP_HOST}:{harness.DEFAULT_PORT}"

OPTIONS: argparse.Namespace
SESSION: harness.Session
SITE: ScenarioSite

# Starts listening for the next popstate; the step's outcome is what the page
# then sees. Started in the background before the key is pressed.
AWAIT_POPSTATE = f"""
    const before = history.length;
    const event = await Promise.race([
      new Promise((resolve) => window.addEventListener("popstate", resolve, {{ once: true }})),
      e2e.sleep({WAIT * 1000:.0f}).then(() => null)]);
    return event && {{ href: location.href, path: location.pathname, added: history.length - before,
                       state: event.state }};
"""


def setUpModule() -> None:
    global SESSION, SITE
    SESSION, SITE = start_session(OPTIONS, "quorvane-e2e-menu-")
    SESSION.env.update(harness.ACCESSIBLE_ENV)


class MenuCase(unittest.TestCase):
    """One shell for the whole file, visible to the accessibility bus."""
    runner: PageRunner
    shell: harness.Launched
    window: str

    @classmethod
    def setUpClass(cls) -> None:
        if getattr(MenuCase, "shell", None) is None or not MenuCase.shell.alive():
            MenuCase.runner = PageRunner(SESSION, SITE)
            MenuCase.shell = MenuCase.runner.launch([OPTIONS.shell])
            MenuCase.window = SESSION.find_window(MenuCase.shell, WAIT)

    def run_step(self, code: str) -> Outcome:
        return self.runner.run(code, WAIT)

    def assert_shell_answers(self) -> None:
        self.assertTrue(self.shell.alive(), f"the shell exited with {self.shell.popen.returncode}:\n"
                                            f"{self.shell.output_tail()}")
        outcome = self.run_step('return await quorvaneInvoke("plugin:notification|is_permission_granted", {});')
        self.assertTrue(outcome.ok and outcome.value is True, str(outcome))

    def activate(self, label: str) -> None:
        """Chooses the menu item with this label, as assistive technology does."""
        self.assertEqual(SESSION.accessible("activate", APP_NAME, "menu item", label), {"done": True})

    def close_new_windows(self, before: set[str]) -> None:
        """Closes (Escape) every shell window that appeared since before."""
        for wid in SESSION.program_windows(self.shell) - before:
            SESSION.press(wid, "Escape")
            SESSION.wait_window_gone(wid, WAIT)


class Settings(MenuCase):
    def test_accelerator_moves_the_page_to_settings(self) -> None:
        # The second time the page is already on /settings: a new history
        # entry and a new popstate all the same.
        for attempt in ("from the start page", "again on /settings"):
            with self.subTest(attempt):
                mark = SESSION.access_log.mark()
                step = self.runner.start(AWAIT_POPSTATE)
                # The listener is in place once the next step has run.
                self.run_step("return null;")
                SESSION.press(self.window, "ctrl+comma")
                outcome = self.runner.outcome(step, 2 * WAIT)
                self.assertTrue(outcome.ok, str(outcome))
                self.assertEqual(outcome.value, {"href": f"{APP_ORIGIN}/settings", "path": "/settings",
                                                 "added": 1, "state": None})
                # A history entry, not a page load: the host is not asked.
                pages = [r.uri for r in SESSION.requests(mark) if not r.path.startswith(("/steps/", "/__"))]
                self.assertEqual(pages, [])
        self.assert_shell_answers()


class AboutDialog(MenuCase):
    TITLE = f"About {PRODUCT}"

    def test_about_shows_name_version_and_credits(self) -> None:
        before = SESSION.program_windows(self.shell)
        self.activate(self.TITLE)
        dialog = SESSION.wait_for_window_named(f"^{self.TITLE}$", WAIT, program=self.shell)
        try:
            texts = [t["name"] for t in SESSION.accessible("texts", APP_NAME, self.TITLE)  # type: ignore[union-attr]
                     if t["role"] == "label"]
            self.assertEqual(texts, [PRODUCT, "1.0.0", "Quorvane, Inc."])
            shot = Path(OPTIONS.state_dir) / "about.png"
            SESSION.screenshot(save_as=shot)
            # The whole dialog, its Close button included, fits on the screen.
            g = SESSION.window_geometry(dialog)
            screen = SESSION.screen_geometry()
            self.assertTrue(g.x >= 0 and g.y >= 0 and g.x + g.width <= screen.width
                            and g.y + g.height <= screen.height,
                            f"the About dialog ({g}) does not fit the {screen.width}x{screen.height} screen;"
                            f" see {shot}")
        finally:
            self.close_new_windows(before)
        self.assertNotIn(dialog, SESSION.visible_windows())
        self.assert_shell_answers()


class CheckForUpdates(MenuCase):
    def test_check_for_updates_leaves_page_and_shell_alone(self) -> None:
        before = SESSION.program_windows(self.shell)
        href = self.run_step("return location.href;").value
        mark = SESSION.access_log.mark()
        # Twice in quick succession, as a hurried person might: one check
        # runs, and the second choice starts none of its own; the one
        # message box (the dev host's feed here offers nothing) is closed
        # again.
        self.activate("Check for Updates\u2026")
        self.activate("Check for Updates\u2026")
        self.assert_shell_answers()
        box = SESSION.wait_for_window_named("^Check for Updates$", WAIT, program=self.shell)
        time.sleep(2)
        self.assertEqual(SESSION.windows_named("^Check for Updates$"), [box])
        feed = [r.uri for r in SESSION.requests(mark) if r.path == "/desktop/tessarine/latest.json"]
        self.assertEqual(len(feed), 1, feed)
        self.assertEqual(SESSION.accessible("press", APP_NAME, "Check for Updates", "OK"), {"done": True})
        deadline = time.monotonic() + WAIT
        while SESSION.windows_named("^Check for Updates$") and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(SESSION.windows_named("^Check for Updates$"), [])
        self.close_new_windows(before)
        self.assertEqual(self.run_step("return location.href;").value, href)
        pages = [r.uri for r in SESSION.requests(mark)
                 if not r.path.startswith(("/steps/", "/__", "/desktop/tessarine/"))]
        self.assertEqual(pages, [], "the page was loaded again")
        self.assert_shell_answers()


class MenuItems(MenuCase):
    def test_menu_bar_shows_no_empty_menu(self) -> None:
        # Help has nothing to offer on this desktop, so it is not shown.
        self.assertEqual(SESSION.accessible("menubar", APP_NAME), [PRODUCT, "File", "Edit", "View", "Window"])

    def test_application_submenu(self) -> None:
        got = SESSION.accessible("items", APP_NAME, PRODUCT)
        self.assertEqual(got, [f"About {PRODUCT}", "", "Settings\u2026", "Check for Updates\u2026", "",
                               f"Quit {PRODUCT}"])


def main() -> int:
    global OPTIONS
    OPTIONS, rest = harness.shell_test_options(__doc__, **harness.ACCESSIBLE_NEEDS)
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
