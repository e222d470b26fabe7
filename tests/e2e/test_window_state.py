#!/usr/bin/env python3
"""The main window opens as it was left, in the real shell.

  Remembered   a size and place given to the window (as a person's resize
               and move do) are back on the next launch
  Maximized    a window left maximized asks to open maximized
  Unreadable   a state file that cannot be read (corrupt, a FIFO, a link to
               /dev/zero, a gibibyte, a folder) gives the configured size
               and one line on standard error

usage: python3 test_window_state.py --shell <path> --state-dir <dir>
                                    [--dev-cert <cert.pem>] [--keep-temp]
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

WAIT = 60.0  # generous bound for any one wait; not a speed check
CONFIGURED = (1280, 860)
OPTIONS: argparse.Namespace
SESSION: harness.Session


def setUpModule() -> None:
    global SESSION
    SESSION = harness.Session(OPTIONS.state_dir, dev_cert=OPTIONS.dev_cert, keep_temp=OPTIONS.keep_temp)
    unittest.addModuleCleanup(SESSION.close)
    SESSION.start()


def state_file() -> Path:
    return Path(SESSION.env["XDG_STATE_HOME"]) / "com.quorvane.tessarine" / "window-state.json"


class WindowState(unittest.TestCase):
    def launch(self) -> tuple[harness.Launched, str]:
        shell = SESSION.launch([OPTIONS.shell], name="shell")
        self.addCleanup(SESSION.end, shell)
        SESSION.wait_for_request("/__loaded", WAIT, since=shell)
        return shell, SESSION.find_window(shell, WAIT)

    def settled_geometry(self, window: str) -> harness.Geometry:
        """The window's geometry once it has stopped changing."""
        last = None
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            now = SESSION.window_geometry(window)
            if now == last:
                return now
            last = now
            time.sleep(0.3)
        self.fail(f"the window kept changing: {last}")

    def test_size_and_place_come_back(self) -> None:
        state_file().unlink(missing_ok=True)
        shell, window = self.launch()
        self.assertEqual(SESSION.window_inner_size(window), CONFIGURED, "the first launch uses the configured size")
        SESSION.x("xdotool", "windowsize", window, "900", "700")
        SESSION.x("xdotool", "windowmove", window, "100", "80")
        saved = SESSION.wait_until(lambda: state_file().read_text() if state_file().exists() else "",
                                   lambda text: '"x": 100' in text and '"width": 900' in text, WAIT)
        self.assertEqual(json.loads(saved)["main"],
                         {"width": 900, "height": 700, "maximized": False, "x": 100, "y": 80})
        SESSION.end(shell)

        _, window = self.launch()
        geometry = self.settled_geometry(window)
        self.assertEqual((geometry.x, geometry.y, geometry.width, geometry.height), (100, 80, 900, 700))

    def test_a_maximized_window_opens_maximized(self) -> None:
        state_file().parent.mkdir(parents=True, exist_ok=True)
        state_file().write_text(json.dumps({"main": {"width": 900, "height": 700, "maximized": True}}))
        _, window = self.launch()
        states = SESSION.x("xprop", "-id", window, "_NET_WM_STATE")
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", states)
        self.assertIn("_NET_WM_STATE_MAXIMIZED_HORZ", states)

    def test_a_file_that_cannot_be_read_gives_the_configured_size_and_one_line(self) -> None:
        def corrupt(path: Path) -> None:
            path.write_bytes(b'{"main": {"width": 900, "hei')

        def huge(path: Path) -> None:
            with open(path, "wb") as f:
                f.truncate(1 << 30)  # sparse: a gibibyte of zeros on no disk

        cases = [
            ("corrupt JSON", corrupt, "not a JSON object"),
            # A FIFO with no writer would hold the start before the
            # application registers on the bus: every later launch would
            # hang too.
            ("a FIFO", lambda path: os.mkfifo(path), "the file is not a regular file"),
            ("a link to /dev/zero", lambda path: path.symlink_to("/dev/zero"), "the file is not a regular file"),
            ("a gibibyte", huge, "the file is larger than 65536 bytes"),
            ("a folder", lambda path: path.mkdir(), "Is a directory (os error 21)"),
        ]
        def remove(path: Path) -> None:
            if path.is_dir() and not path.is_symlink():
                path.rmdir()
            else:
                path.unlink(missing_ok=True)
        self.addCleanup(remove, state_file())
        for what, make, why in cases:
            with self.subTest(state_file=what):
                path = state_file()
                path.parent.mkdir(parents=True, exist_ok=True)
                remove(path)
                make(path)
                shell, window = self.launch()
                self.assertEqual(SESSION.window_inner_size(window), CONFIGURED)
                lines = [line for line in shell.output.read_text(errors="replace").splitlines()
                         if "window state" in line]
                self.assertEqual(lines, [f"could not read the remembered window state {path}: {why};"
                                         " the windows open at their configured sizes"])
                SESSION.end(shell)


def main() -> int:
    global OPTIONS
    OPTIONS, rest = harness.shell_test_options(__doc__)
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
