#!/usr/bin/env python3
"""What people reach for in a web app all day, with the real shell: reload,
zoom, find in page and spelling, from the keys and the View and Edit menus.

  Reload      Ctrl+R and F5 load the page again (the host sees the request,
              allowed to come from the cache); Ctrl+Shift+R and View > Force
              Reload load it bypassing the cache (Cache-Control: no-cache)
  Zoom        Ctrl+plus, Ctrl+=, Ctrl+minus, Ctrl with the scroll wheel and the
              View menu's items change the page's zoom (the page's own width
              in CSS pixels shrinks as it grows); Actual Size restores it; the
              level is back after a restart, from the state file
  Find        Ctrl+F opens the find bar; typing a word the page holds shows
              the count of matches; Enter, Shift+Enter and Ctrl+G move
              between them; Escape closes the bar and the keys go to the page
              again
  Spelling    a misspelt word typed into a text field is marked: its context
              menu offers the right spelling (the English dictionary
              installed by the test setup)

usage: python3 test_page_habits.py --shell <path> --state-dir <dir>
                                   [--dev-cert <cert.pem>] [--keep-temp]
Needs, besides the harness's tools: python3-gi, gir1.2-atspi-2.0,
at-spi2-core and hunspell-en-us.
"""

from __future__ import annotations

import argparse
import json
import sys
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from scenario import PageRunner, ScenarioCase, ScenarioSite, start_session  # noqa: E402

WAIT = 60.0  # generous bound for any one wait; not a speed check
APP_NAME = "quorvane-shell"  # the program's name on the accessibility bus
MAIN_TITLE = "Quorvane Tessarine"
APP_ORIGIN = f"https://{harness.APP_HOST}:{harness.DEFAULT_PORT}"
DICTIONARY = Path("/usr/share/hunspell/en_US.dic")

OPTIONS: argparse.Namespace
SESSION: harness.Session
SITE: ScenarioSite


def setUpModule() -> None:
    global SESSION, SITE
    SESSION, SITE = start_session(OPTIONS, "quorvane-e2e-page-habits-")
    SESSION.env.update(harness.ACCESSIBLE_ENV)
    ScenarioCase.session, ScenarioCase.site, ScenarioCase.shell_argv = SESSION, SITE, [OPTIONS.shell]


class HabitCase(ScenarioCase):
    def keys(self, *keys: str) -> None:
        SESSION.press(self.window, *keys)

    def width(self) -> float:
        """The page's width in CSS pixels: smaller as the zoom grows."""
        outcome = self.run_step("return document.documentElement.clientWidth;")
        self.assertTrue(outcome.ok, str(outcome))
        return float(outcome.value)  # type: ignore[arg-type]

    def wait_width(self, accept) -> float:
        width = SESSION.wait_until(self.width, accept, WAIT, interval=0.3)
        self.assertTrue(accept(width), f"the page's width stayed {width}")
        return width  # type: ignore[return-value]

    def menu(self, item: str) -> None:
        self.assertEqual(SESSION.accessible("activate", APP_NAME, "menu item", item), {"done": True})

    def window_texts(self) -> list[dict]:
        return SESSION.accessible("texts", APP_NAME, MAIN_TITLE)  # type: ignore[return-value]


class Reload(HabitCase):
    def reload_with(self, action) -> harness.Request:
        """Does `action` and answers the host's request for the page it loads again."""
        page = f"{APP_ORIGIN}/index.html"
        ready = self.runner.navigate(page)
        self.assertTrue(ready.ok, str(ready))
        step = self.runner.next_step
        self.runner.mark = mark = SESSION.access_log.mark()
        action()
        # The page loaded again reports itself ready for the same step.
        self.runner.wait_ready(step)
        loads = [r for r in SESSION.requests(mark) if r.path == "/index.html"]
        self.assertEqual(len(loads), 1, f"requests for the page: {loads}")
        return loads[0]

    def test_reload_and_force_reload(self) -> None:
        for how, action in (("Ctrl+R", lambda: self.keys("ctrl+r")), ("F5", lambda: self.keys("F5"))):
            with self.subTest(how=how):
                self.assertNotIn("no-cache", self.reload_with(action).cache_control)
        for how, action in (("Ctrl+Shift+R", lambda: self.keys("ctrl+shift+r")),
                            ("View > Force Reload", lambda: self.menu("Force Reload"))):
            with self.subTest(how=how):
                self.assertIn("no-cache", self.reload_with(action).cache_control)
        with self.subTest(how="View > Reload"):
            self.assertNotIn("no-cache", self.reload_with(lambda: self.menu("Reload")).cache_control)


class Zoom(HabitCase):
    def test_keys_wheel_and_items_zoom_and_the_level_is_remembered(self) -> None:
        actual = self.width()
        self.keys("ctrl+plus")
        bigger = self.wait_width(lambda w: w < actual * 0.95)
        self.keys("ctrl+equal")
        self.wait_width(lambda w: w < bigger * 0.95)
        self.keys("ctrl+minus")
        self.wait_width(lambda w: abs(w - bigger) < 2)
        self.keys("ctrl+0")
        self.wait_width(lambda w: abs(w - actual) < 2)
        # Ctrl with the wheel turned up a notch zooms in, down zooms out.
        SESSION.focus(self.window)
        SESSION.x("xdotool", "mousemove", "--window", self.window, "300", "300")
        SESSION.x("xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl")
        self.wait_width(lambda w: w < actual * 0.95)
        SESSION.x("xdotool", "keydown", "ctrl", "click", "5", "click", "5", "keyup", "ctrl")
        self.wait_width(lambda w: w > actual * 1.05)
        self.menu("Actual Size")
        self.wait_width(lambda w: abs(w - actual) < 2)
        self.menu("Zoom In")
        self.menu("Zoom In")
        zoomed = self.wait_width(lambda w: w < actual * 0.9)

        # The level is remembered for the next launch.
        state = Path(SESSION.env["XDG_STATE_HOME"]) / "com.quorvane.tessarine" / "window-state.json"

        def remembered() -> float | None:
            try:
                return json.loads(state.read_text()).get("main", {}).get("zoom")
            except (OSError, ValueError):
                return None
        self.assertEqual(SESSION.wait_until(remembered, lambda zoom: zoom == 1.25, WAIT), 1.25)
        SESSION.end(self.shell)
        type(self).shell = self.runner.launch(self.shell_argv)
        type(self).window = SESSION.find_window(self.shell, WAIT)
        self.addCleanup(SESSION.end, self.shell)
        self.wait_width(lambda w: abs(w - zoomed) < 2)


class Find(HabitCase):
    def field_showing(self) -> bool:
        return any(item["name"] == "Find in page" for item in self.window_texts())

    def count(self) -> str:
        texts = [item["name"] for item in self.window_texts() if item["name"].endswith(("matches", "match"))]
        return texts[0] if texts else ""

    def test_find_counts_moves_and_closes(self) -> None:
        self.assert_answer(self.run_step("""
            document.body.insertAdjacentHTML("beforeend",
              "<p>amber one</p><p>Amber two</p><p>the third AMBER</p>");
            window.keysSeen = [];
            document.addEventListener("keydown", (event) => {
              if (event.key.length === 1) window.keysSeen.push(event.key);  // letters, not Ctrl or Enter
            });
            return true;"""), True)
        self.keys("ctrl+f")
        self.assertTrue(SESSION.wait_until(self.field_showing, bool, WAIT), "the find bar did not open")
        SESSION.x("xdotool", "type", "--delay", "30", "amber")
        self.assertEqual(SESSION.wait_until(self.count, lambda c: c == "3 matches", WAIT), "3 matches")
        # Next and previous keep the count and select a match in the page.
        for keys in (["Return"], ["shift+Return"], ["ctrl+g"], ["ctrl+shift+g"]):
            SESSION.x("xdotool", "key", *keys)
            self.assertEqual(self.count(), "3 matches")
        selected = self.run_step("return String(window.getSelection()).toLowerCase();")
        self.assert_answer(selected, "amber")
        SESSION.x("xdotool", "type", "--delay", "30", "zzz")
        self.assertEqual(SESSION.wait_until(self.count, lambda c: c == "No matches", WAIT), "No matches")
        SESSION.x("xdotool", "key", "Escape")
        self.assertFalse(SESSION.wait_until(self.field_showing, lambda showing: not showing, WAIT),
                         "Escape did not close the find bar")
        # The keys go to the page again (the letters typed in the find bar
        # never did).
        self.assert_answer(self.run_step("return window.keysSeen.join(' ');"), "")
        SESSION.x("xdotool", "type", "--delay", "30", "back")
        seen = SESSION.wait_until(lambda: self.run_step("return window.keysSeen.join('');").value,
                                  lambda keys: keys == "back", WAIT)
        self.assertEqual(seen, "back")


@unittest.skipUnless(DICTIONARY.exists(), f"no English dictionary ({DICTIONARY}; apt-get install hunspell-en-us)")
class Spelling(HabitCase):
    def test_a_misspelt_word_offers_its_spelling(self) -> None:
        self.assert_answer(self.run_step("""
            document.body.insertAdjacentHTML("afterbegin",
              "<textarea id='words' style='position:fixed;left:0;top:0;width:100vw;height:100vh;" +
              "font-size:48px;margin:0;padding:8px;border:0;z-index:10'></textarea>");
            document.getElementById("words").focus();
            return document.activeElement.id;"""), "words")
        SESSION.type_text(self.window, "recieve ")
        # The word's first letters lie at the page's top left corner.
        SESSION.wait_until(lambda: self.run_step("return document.getElementById('words').value;").value,
                           lambda v: v == "recieve ", WAIT)
        page_top = self.page_top()
        deadline = time.monotonic() + WAIT
        items: list[str] = []
        while time.monotonic() < deadline and "receive" not in items:
            SESSION.x("xdotool", "mousemove", "--window", self.window, "40", str(page_top + 36), "click", "3")
            try:
                items = SESSION.accessible("popup", APP_NAME, timeout=20)  # type: ignore[assignment]
            except harness.HarnessError:
                items = []
            SESSION.x("xdotool", "key", "Escape")
        self.assertIn("receive", items, f"the context menu offers {items}")

    def page_top(self) -> int:
        """Where the page starts in the window: below the menu bar."""
        outer = SESSION.window_inner_size(self.window)[1]
        inner = self.run_step("return window.innerHeight;").value
        return max(0, outer - int(inner))  # type: ignore[arg-type]


def main() -> int:
    global OPTIONS
    OPTIONS, rest = harness.shell_test_options(__doc__, **harness.ACCESSIBLE_NEEDS)
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
