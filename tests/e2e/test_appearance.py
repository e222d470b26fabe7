#!/usr/bin/env python3
"""The window background of the real shell follows the desktop's light or dark
appearance, read from screenshots.

The desktop's preference comes from a settings portal of the test's own on
the private D-Bus bus (portal_server.py): the colour scheme the shell reads at
start, and the SettingChanged signal it follows while running. The hosted page
is the scenario runner (tests/e2e/site/), which draws only a few lines of text
at its top and no background, so the webview's own background shows below
them; the menu bar draws no background either, so the native window's shows
there.

  StartDark        dark at start; switches to light and back
  StartLight       light at start; a report window opened later keeps the
                   default until the next switch, then follows; once the main
                   window is gone nothing follows any more
  NoPreference     a portal without a preference, and no portal: the GTK
                   theme's (light) appearance
  SlowPortal       a portal that answers dark only after the page is up: the
                   window does not wait for it, starts from the theme's light
                   and turns dark when the answer comes
  SilentPortal     a portal that never answers: the window starts and stays
                   light

usage: python3 test_appearance.py --shell <path> --state-dir <dir>
                                           [--dev-cert <cert.pem>] [--keep-temp]
       extra arguments go to unittest (e.g. StartLight).
Needs, besides the harness's tools: python3-gi and gir1.2-glib-2.0.
"""

from __future__ import annotations

import argparse
import sys
import time
import unittest
from collections import Counter
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from scenario import PageRunner, ScenarioSite, start_session  # noqa: E402

WAIT = 60.0
PORTAL = Path(__file__).resolve().parent / "portal_server.py"
DARK, LIGHT = "#131715", "#faf7f2"
NO_PREFERENCE, PREFER_DARK, PREFER_LIGHT = 0, 1, 2
# Wide enough to put a report window beside the main window, which opens
# centred.
SCREEN = "3200x1200x24"
GAP = 20  # between the main window and the report window beside it
# The report page's marker: a square at the page's top left, in a colour that
# nothing else on the screen shows.
MARKER, MARKER_SIZE = "#d02090", 24
MATCH = 0.98  # share of a region's pixels in the expected colour
SETTLE = 3.0  # how long a background is watched for a change that must not come

OPTIONS: argparse.Namespace
SESSION: harness.Session
SITE: ScenarioSite


def add_blank_page(site: ScenarioSite) -> None:
    """A report page that draws no background and nothing else but a small
    marker at its top left, far from where the backgrounds are read: once the
    marker shows, the window has drawn itself and its page."""
    (site.root / "blank.html").write_text(
        '<!DOCTYPE html><meta charset="utf-8"><title>Blank report</title>\n'
        f'<body style="margin: 0"><div style="width: {MARKER_SIZE}px; height: {MARKER_SIZE}px;'
        f' background: {MARKER}"></div></body>\n')


def setUpModule() -> None:
    global SESSION, SITE
    SESSION, SITE = start_session(OPTIONS, "quorvane-e2e-appearance-", prepare=add_blank_page, screen=SCREEN)


def set_colour_scheme(value: int) -> None:
    """Changes the portal's colour scheme; it emits SettingChanged."""
    import portal_server
    portal_server.set_colour_scheme(SESSION.env["DBUS_SESSION_BUS_ADDRESS"], value)


class Backgrounds:
    """The colours a window shows where nothing is drawn on it."""

    def __init__(self, image: harness.Image, window: harness.Geometry):
        g = window
        # The right end of the menu bar: the native window's background.
        self.window = image.crop(g.x + g.width - 200, g.y + 3, 190, 12)
        # The lower right quarter of the page: the webview's background.
        self.webview = image.crop(g.x + g.width // 2, g.y + g.height // 2, g.width // 2 - 10, g.height // 2 - 10)

    def are(self, colour: str) -> bool:
        return all(region.colour_fraction(colour, tolerance=1) >= MATCH for region in (self.window, self.webview))

    def are_not(self, colour: str) -> bool:
        return all(region.colour_fraction(colour, tolerance=1) < 0.5 for region in (self.window, self.webview))

    def __str__(self) -> str:
        def common(region: harness.Image) -> str:
            px = region.pixels
            counts = Counter(px[i:i + 3] for i in range(0, len(px), 3))
            return ", ".join(f"#{c.hex()} {n / (region.width * region.height):.0%}" for c, n in counts.most_common(3))
        return f"window: {common(self.window)}; webview: {common(self.webview)}"


class AppearanceCase(unittest.TestCase):
    """A shell started with the portal's colour scheme at SCHEME (None: no
    portal), which answers a read after DELAY seconds ("never": not at all)."""
    SCHEME: int | None = None
    DELAY = "0"
    runner: PageRunner
    shell: harness.Launched
    page_ready_at: float
    main_window: str
    portal_record: Path

    @classmethod
    def setUpClass(cls) -> None:
        assert SESSION.tmp is not None
        if cls.SCHEME is not None:
            cls.portal_record = SESSION.tmp / f"portal-{cls.__name__}.jsonl"
            portal = SESSION.launch_bus_service(PORTAL, cls.portal_record, str(cls.SCHEME), cls.DELAY,
                                                name="portal")
            cls.addClassCleanup(SESSION.end, portal)
        cls.runner = PageRunner(SESSION, SITE)
        cls.shell = cls.runner.launch([OPTIONS.shell])
        cls.page_ready_at = time.time()
        cls.addClassCleanup(SESSION.end, cls.shell)
        cls.main_window = SESSION.find_window(cls.shell, WAIT)

    def backgrounds(self, wid: str) -> Backgrounds:
        return Backgrounds(SESSION.screenshot(), SESSION.window_geometry(wid))

    def assert_painted(self, wid: str, colour: str, what: str) -> None:
        got = SESSION.wait_until(lambda: self.backgrounds(wid), lambda b: b.are(colour), WAIT, interval=0.5)
        if not got.are(colour):  # type: ignore[attr-defined]
            shot = Path(OPTIONS.state_dir) / f"appearance-{self.id().rsplit('.', 1)[-1]}.png"
            SESSION.screenshot(save_as=shot)
            self.fail(f"{what}: expected {colour} in the window and the webview, got {got}; see {shot}")

    def assert_stays_unlike(self, wid: str, colour: str, what: str) -> None:
        # A round trip through the page first: a paint that the shell was
        # going to do is done by then.
        self.assertTrue(self.runner.run("return 1;").ok)
        got = self.backgrounds(wid)
        self.assertTrue(got.are_not(colour), f"{what}: expected no {colour}, got {got}")

    def switch(self, scheme: int) -> None:
        set_colour_scheme(scheme)


class StartDark(AppearanceCase):
    SCHEME = PREFER_DARK

    def test_dark_at_start_then_follows_the_desktop(self) -> None:
        self.assert_painted(self.main_window, DARK, "at start")
        self.assertIn({"method": "Read", "namespace": "org.freedesktop.appearance", "key": "color-scheme"},
                      harness.read_json_lines(self.portal_record))
        for scheme, colour in [(PREFER_LIGHT, LIGHT), (PREFER_DARK, DARK), (NO_PREFERENCE, LIGHT)]:
            with self.subTest(scheme=scheme):
                self.switch(scheme)
                self.assert_painted(self.main_window, colour, f"after the switch to {scheme}")
        self.assertTrue(self.shell.alive(), self.shell.output_tail())


class StartLight(AppearanceCase):
    SCHEME = PREFER_LIGHT

    def open_report(self) -> str:
        before = SESSION.program_windows(self.shell)
        outcome = self.runner.run('return await quorvaneInvoke("open_report_window",'
                                  ' { path: "/blank.html", title: "Blank report" });')
        self.assertTrue(outcome.ok, str(outcome))
        report = SESSION.wait_for_window_named("^Blank report$", WAIT, program=self.shell)
        self.assertNotIn(report, before)
        # Beside the main window, so each shows in full.
        main = SESSION.window_geometry(self.main_window)
        SESSION.x("xdotool", "windowmove", "--sync", report, str(main.x + main.width + GAP), "0")
        placed = SESSION.window_geometry(report)
        self.assertLessEqual(placed.x + placed.width, SESSION.screen_geometry().width,
                             f"the report window ({placed}) does not fit beside the main window ({main})")
        self.wait_drawn(report)
        return report

    def wait_drawn(self, wid: str) -> None:
        """Waits until the report window shows its page's marker. Until a new
        window draws its first frame, the screen shows there what lay under it
        when it was mapped (the window has no background of its own for the X
        server to clear it to), and a move carries that along: here, the dark
        main window it opens over."""
        def marker_pixels() -> int:
            g = SESSION.window_geometry(wid)
            # The page begins below the menu bar.
            corner = SESSION.screenshot().crop(g.x, g.y, 4 * MARKER_SIZE, 4 * MARKER_SIZE)
            return round(corner.colour_fraction(MARKER, tolerance=0) * corner.width * corner.height)
        got = SESSION.wait_until(marker_pixels, lambda n: n >= MARKER_SIZE ** 2, WAIT, interval=0.1)
        if got < MARKER_SIZE ** 2:  # type: ignore[operator]
            shot = Path(OPTIONS.state_dir) / f"appearance-{self.id().rsplit('.', 1)[-1]}-undrawn.png"
            SESSION.screenshot(save_as=shot)
            self.fail(f"the report window {wid} did not draw its page within {WAIT:.0f} s; see {shot}")

    def test_windows_follow_while_the_main_window_is_open(self) -> None:
        self.assert_painted(self.main_window, LIGHT, "main window at start")
        self.switch(PREFER_DARK)
        self.assert_painted(self.main_window, DARK, "main window after the switch to dark")

        report = self.open_report()
        # Opened after start: the shell's default, until the next switch.
        self.assert_stays_unlike(report, DARK, "report window opened in dark")
        for scheme, colour in [(PREFER_LIGHT, LIGHT), (PREFER_DARK, DARK)]:
            with self.subTest(scheme=scheme):
                self.switch(scheme)
                self.assert_painted(self.main_window, colour, f"main window after the switch to {scheme}")
                self.assert_painted(report, colour, f"report window after the switch to {scheme}")

        # Without the main window nothing follows the desktop any more.
        self.runner.start('return await quorvaneInvoke("plugin:window|close", {});')
        SESSION.wait_window_gone(self.main_window, WAIT)
        self.switch(PREFER_LIGHT)
        SESSION.wait_until(lambda: harness.read_json_lines(self.portal_record)[-1],
                           lambda last: last == {"method": "SetColorScheme", "value": PREFER_LIGHT}, WAIT)
        # The signal is out; give a repaint that should not come a moment.
        got = SESSION.wait_until(lambda: self.backgrounds(report), lambda b: not b.are(DARK), SETTLE)
        self.assertTrue(got.are(DARK), f"report window after the main window closed: {got}")  # type: ignore[attr-defined]
        self.assertTrue(self.shell.alive(), self.shell.output_tail())


class NoPreference(AppearanceCase):
    SCHEME = NO_PREFERENCE

    def test_theme_decides_without_a_preference(self) -> None:
        self.assert_painted(self.main_window, LIGHT, "portal without a preference")


class NoPortal(AppearanceCase):
    SCHEME = None

    def test_light_without_a_portal(self) -> None:
        self.assert_painted(self.main_window, LIGHT, "no portal")


class SlowPortal(AppearanceCase):
    SCHEME = PREFER_DARK
    DELAY = "20"  # well after the page is up, even on a busy machine

    def test_window_does_not_wait_for_the_portal(self) -> None:
        answers = [line for line in harness.read_json_lines(self.portal_record) if line["method"] == "answered"]
        self.assertTrue(not answers or answers[0]["at"] > self.page_ready_at,
                        f"the page came up only after the portal answered: {answers}")
        self.assert_painted(self.main_window, DARK, "once the slow portal answered dark")
        self.assertTrue(self.shell.alive(), self.shell.output_tail())


class SilentPortal(AppearanceCase):
    SCHEME = PREFER_DARK
    DELAY = "never"

    def test_theme_decides_while_the_portal_is_silent(self) -> None:
        self.assert_painted(self.main_window, LIGHT, "portal that never answers")
        self.assertIn({"method": "Read", "namespace": "org.freedesktop.appearance", "key": "color-scheme"},
                      harness.read_json_lines(self.portal_record))
        self.assertTrue(self.shell.alive(), self.shell.output_tail())


def main() -> int:
    global OPTIONS
    # Gio and GLib: set_colour_scheme() imports them again, quietly.
    OPTIONS, rest = harness.shell_test_options(__doc__, [("Gio", "2.0"), ("GLib", "2.0")],
                                               "python3-gi and gir1.2-glib-2.0")
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
