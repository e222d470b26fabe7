#!/usr/bin/env python3
"""Startup of the real shell, checked from outside the process.

Launches the shell once under a private X display, D-Bus bus and the local
development host, then checks what a person (or the server) would see:
  - the app address the shell asked the server for,
  - the load event of the page (the page's /__loaded beacon),
  - the main window's title, inner size and size limits,
  - the icons it offers the window manager (_NET_WM_ICON),
  - a screenshot proving the page was drawn in the window,
  - the libraries the running shell has loaded: none of the updater's,
    since it started without an update check.

usage: python3 test_startup.py --shell <path> --state-dir <dir>
                                        [--dev-cert <cert.pem>] [--keep-temp]
Exits non-zero if any check fails. Artifacts (screenshot.png, shell.log,
access.log) are left in the state dir.
"""

from __future__ import annotations

import argparse
import re
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

APP_HOST_WITH_PORT = f"{harness.APP_HOST}:{harness.DEFAULT_PORT}"
BAND_COLOUR = "#2f6f5e"     # the page header's solid colour (devhost/site/style.css)
MIN_BAND_FRACTION = 0.20     # the band covers ~40% of the window's height
WAIT = 60.0                  # generous bound for any one wait; not a speed check
WINDOW_ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
# The updater's libraries and the module that brings them (on the first
# update check only).
UPDATER_LIBRARIES = re.compile(r"^(libcurl|libarchive|libsodium|libssl|libcrypto)\.so|^quorvane-updater\.so$")

OPTIONS: argparse.Namespace


class ShellStartup(unittest.TestCase):
    session: harness.Session
    shell: harness.Launched
    window: str
    app_request: harness.Request
    loaded: harness.Request

    @classmethod
    def setUpClass(cls) -> None:
        state_dir = Path(OPTIONS.state_dir)
        cls.session = harness.Session(state_dir, dev_cert=OPTIONS.dev_cert, keep_temp=OPTIONS.keep_temp)
        cls.addClassCleanup(cls.session.close)
        cls.session.start()
        cls.shell = cls.session.launch([OPTIONS.shell], name="shell")
        cls.app_request = cls.session.wait_for_request("/?", WAIT, since=cls.shell)
        cls.loaded = cls.session.wait_for_request(harness.LOADED_BEACON_PATH + "?", WAIT, since=cls.shell)
        cls.window = cls.session.find_window(cls.shell, WAIT)

    def fail_with_output(self, message: str) -> None:
        self.fail(f"{message}\n--- shell output (tail) ---\n{self.shell.output_tail()}")

    # -- what the server saw ------------------------------------------------

    def test_app_address_requested(self) -> None:
        r = self.app_request
        for field, got, want in [
            ("method", r.method, "GET"),
            ("scheme", r.scheme, "https"),
            ("Host header", r.http_host, APP_HOST_WITH_PORT),
            ("request URI", r.uri, harness.APP_PATH),
            ("status", r.status, 200),
        ]:
            with self.subTest(field=field):
                self.assertEqual(got, want, f"first page request: {r}")

    def test_only_the_app_address_requested_as_page(self) -> None:
        # Any other document request for the site root (a second navigation,
        # another query) would mean the shell loaded something else too.
        pages = [r for r in self.session.requests(self.shell) if r.path == "/"]
        self.assertEqual([(r.http_host, r.uri) for r in pages],
                         [(APP_HOST_WITH_PORT, harness.APP_PATH)] * len(pages))

    def test_load_event_beacon_arrived(self) -> None:
        r = self.loaded
        for field, got, want in [
            ("scheme", r.scheme, "https"),
            ("Host header", r.http_host, APP_HOST_WITH_PORT),
            ("status", r.status, 204),
        ]:
            with self.subTest(field=field):
                self.assertEqual(got, want, f"beacon request: {r}")
        self.assertGreaterEqual(r.msec, self.app_request.msec, "beacon logged before the page itself")

    # -- the window ----------------------------------------------------------

    def test_window_title(self) -> None:
        want = "Quorvane Tessarine"
        title = self.session.wait_until(lambda: self.session.window_title(self.window),
                                        lambda t: t == want, timeout=10)
        self.assertEqual(title, want)

    def test_window_size_and_limits(self) -> None:
        hints = self.session.size_hints(self.window)
        for what, got, want in [
            ("inner size", self.session.window_inner_size(self.window), (1280, 860)),
            ("minimum size (WM_NORMAL_HINTS)", hints.min_size, (380, 520)),
            ("maximum size (WM_NORMAL_HINTS)", hints.max_size, None),
        ]:
            with self.subTest(what=what):
                self.assertEqual(got, want)

    def test_window_icons_for_the_window_manager(self) -> None:
        icons = window_icons(self.session.x("xprop", "-id", self.window, "-notype", "-len", "4000000", "-f", "_NET_WM_ICON", "32c",
                                            " $0+\n", "_NET_WM_ICON", timeout=60))
        self.assertEqual([(w, h) for w, h, _ in icons], [(n, n) for n in WINDOW_ICON_SIZES])
        for width, height, pixels in icons:
            with self.subTest(size=width):
                # ARGB: the artwork's corner is transparent, its middle opaque.
                self.assertEqual(pixels[0] >> 24, 0)
                self.assertEqual(pixels[(height // 2) * width + width // 2] >> 24, 0xFF)

    def test_page_rendered_in_window(self) -> None:
        # The page paints a few frames after its load event; poll briefly.
        shot_path = Path(OPTIONS.state_dir) / "screenshot.png"

        def fraction() -> float:
            image = self.session.screenshot(self.window, save_as=shot_path)
            return image.colour_fraction(BAND_COLOUR, tolerance=6)
        got = self.session.wait_until(fraction, lambda f: f >= MIN_BAND_FRACTION, timeout=15, interval=0.5)
        if got < MIN_BAND_FRACTION:
            self.fail_with_output(
                f"only {got:.1%} of the window is the page band colour {BAND_COLOUR}"
                f" (want >= {MIN_BAND_FRACTION:.0%}); see {shot_path}")

    def test_updater_libraries_not_loaded(self) -> None:
        maps = Path(f"/proc/{self.shell.pid}/maps").read_text()
        loaded = sorted({Path(line.split()[-1]).name for line in maps.splitlines() if " /" in line})
        self.assertTrue(any(name.startswith("libwebkit2gtk") for name in loaded), loaded)
        self.assertEqual([name for name in loaded if UPDATER_LIBRARIES.search(name)], [])

    def test_zz_shell_still_running(self) -> None:
        # Runs last (alphabetical order): the checks above did not crash it.
        if not self.shell.alive():
            self.fail_with_output(f"the shell exited with status {self.shell.popen.returncode}")


def window_icons(xprop_output: str) -> list[tuple[int, int, list[int]]]:
    """The icons of an _NET_WM_ICON value printed by xprop as 32-bit numbers:
    width, height, then width * height ARGB pixels, for each icon in turn."""
    _, found, numbers = xprop_output.partition("_NET_WM_ICON ")
    if not found:
        raise AssertionError(f"the window has no _NET_WM_ICON: {xprop_output.strip()[:200]}")
    values = [int(n) for n in numbers.replace(",", " ").split()]
    icons = []
    while values:
        width, height = values[0], values[1]
        icons.append((width, height, values[2:2 + width * height]))
        if len(icons[-1][2]) != width * height:
            raise AssertionError(f"a {width}x{height} icon is cut short in _NET_WM_ICON")
        values = values[2 + width * height:]
    return icons


def main() -> int:
    global OPTIONS
    parser, OPTIONS, rest = harness.parse_shell_test_options(__doc__)
    try:
        harness.require_tools()
    except harness.HarnessError as e:
        parser.error(str(e))
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
