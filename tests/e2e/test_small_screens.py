#!/usr/bin/env python3
"""The main window fits small and scaled screens, in the real shell.

A common laptop panel is 1280x800 logical pixels: 1280x800 at scale 1, or
2560x1600 at scale 2. The configured main window is 1280x860; on such a
screen it opens no larger than the screen (no window manager here, so the
work area is the whole screen), wholly on it, and keeps its minimum size.

  SmallScreen    Xvfb at 1280x800
  ScaledScreen   Xvfb at 2560x1600 with GDK_SCALE=2

usage: python3 test_small_screens.py --shell <path> --state-dir <dir>
                                     [--dev-cert <cert.pem>] [--keep-temp]
"""

from __future__ import annotations

import argparse
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

WAIT = 60.0  # generous bound for any one wait; not a speed check
OPTIONS: argparse.Namespace


class ScreenCase(unittest.TestCase):
    screen = ""
    scale = 1

    def test_the_main_window_fits_the_screen(self) -> None:
        session = harness.Session(Path(OPTIONS.state_dir) / f"scale-{self.scale}", dev_cert=OPTIONS.dev_cert,
                                  keep_temp=OPTIONS.keep_temp, screen=self.screen)
        self.addCleanup(session.close)
        session.start()
        shell = session.launch([OPTIONS.shell], name="shell", extra_env={"GDK_SCALE": str(self.scale)})
        session.wait_for_request("/__loaded", WAIT, since=shell)
        window = session.find_window(shell, WAIT)
        screen = session.screen_geometry()
        # Once shown and the page loaded, the size has settled.
        geometry = session.wait_until(lambda: session.window_geometry(window),
                                      lambda g: g.width <= screen.width and g.height <= screen.height, WAIT)
        self.assertEqual((geometry.width, geometry.height), (screen.width, screen.height),
                         "the window should fill the small screen's height, at the configured width")
        self.assertEqual((geometry.x, geometry.y), (0, 0), "the window should lie wholly on the screen")
        hints = session.size_hints(window)
        self.assertEqual(hints.min_size, (380 * self.scale, 520 * self.scale), "the minimum size changed")


class SmallScreen(ScreenCase):
    screen = "1280x800x24"
    scale = 1


class ScaledScreen(ScreenCase):
    screen = "2560x1600x24"
    scale = 2


del ScreenCase  # the base class runs through its two screens only


def main() -> int:
    global OPTIONS
    OPTIONS, rest = harness.shell_test_options(__doc__)
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
