#!/usr/bin/env python3
"""The update flow of the real shell, from the menu to the restart.

A bundle of this build is installed with `cmake --install` into a folder of
the test's own; the dev host's feed is filled with tools/release/release.py.
Check for Updates… is chosen and the message boxes are read and answered
through the accessibility tree (accessible.py).

  UpToDate       a feed offering 1.0.0: "… 1.0.0 is the latest version."
  Later          1.1.0 offered, "Later" pressed: nothing else happens
  BadSignature   a package that does not match its signature: "Update Failed",
                 the diagnostic line, the bundle byte for byte as it was
  Installs       1.1.0 (this shell built as 1.1.0) installed: the process
                 restarts into the new executable, which reports 1.1.0
Every case also checks that no temporary folder is left behind.

usage: python3 test_update_flow.py --shell <path> --state-dir <dir>
         --build-dir <build> --next-shell <shell built as 1.1.0>
         --release-key <minisign secret key> [--dev-cert <cert.pem>] [--keep-temp]
       extra arguments go to unittest (e.g. Later).
Needs, besides the harness's tools: cmake, minisign, python3-gi,
gir1.2-atspi-2.0, at-spi2-core.
"""

from __future__ import annotations

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

WAIT = 60.0
APP_NAME = "quorvane-shell"  # the program's name on the accessibility bus
PRODUCT = "Quorvane Tessarine"
CHECK = "Check for Updates\u2026"
RELEASE_TOOL = Path(__file__).resolve().parents[2] / "tools" / "release" / "release.py"
FEED_URL = f"https://{harness.APP_HOST}:{harness.DEFAULT_PORT}/desktop/tessarine/"
DIAGNOSTIC = "update check failed: "

OPTIONS: argparse.Namespace
SESSION: harness.Session


def setUpModule() -> None:
    global SESSION
    SESSION = harness.start_module_session(OPTIONS)


def snapshot(folder: Path) -> dict[str, tuple[int, str]]:
    """Every entry below folder: its mode and the digest of its bytes (or link)."""
    entries = {}
    for path in sorted(folder.rglob("*")):
        info = path.lstat()
        if path.is_symlink():
            content = os.readlink(path).encode()
        elif path.is_file():
            content = path.read_bytes()
        else:
            content = b""
        entries[str(path.relative_to(folder))] = (info.st_mode, hashlib.sha256(content).hexdigest())
    return entries


class UpdateCase(unittest.TestCase):
    """A fresh 1.0.0 bundle and an empty feed for each case."""

    def setUp(self) -> None:
        self.root = Path(tempfile.mkdtemp(prefix="quorvane-e2e-update-"))
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.apps = self.root / "apps"
        self.bundle = self.apps / "Tessarine"
        # The shell's own temporary folder, to see that nothing is left there.
        self.tmpdir = self.root / "tmp"
        self.tmpdir.mkdir()
        subprocess.run(["cmake", "--install", OPTIONS.build_dir, "--prefix", str(self.bundle)],
                       check=True, stdout=subprocess.DEVNULL)
        self.feed = Path(OPTIONS.state_dir) / "feed"
        shutil.rmtree(self.feed, ignore_errors=True)
        self.feed.mkdir(parents=True)
        self.shell: harness.Launched | None = None

    def tearDown(self) -> None:
        if self.shell is not None:
            SESSION.end(self.shell)

    def publish(self, version: str, shell: Path | None = None) -> Path:
        """Publishes a copy of the installed bundle as version (with shell as
        its executable, if given); answers the package's path."""
        source = self.root / f"release-{version}" / "Tessarine"
        shutil.copytree(self.bundle, source, symlinks=True)
        if shell is not None:
            shutil.copy2(shell, source / "bin" / "quorvane-shell")
        subprocess.run([sys.executable, str(RELEASE_TOOL), "--bundle", str(source), "--version", version,
                        "--key", OPTIONS.release_key, "--base-url", FEED_URL, "--out", str(self.feed)],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        packages = list(self.feed.glob("*.tar.gz"))
        self.assertEqual(len(packages), 1)
        return packages[0]

    def launch(self) -> None:
        self.shell = SESSION.launch([str(self.bundle / "bin" / "quorvane-shell")],
                                    name=f"bundle-shell-{type(self).__name__}",
                                    extra_env={**harness.ACCESSIBLE_ENV, "TMPDIR": str(self.tmpdir)})
        SESSION.find_window(self.shell, WAIT)

    def choose_check_for_updates(self) -> None:
        self.assertEqual(SESSION.accessible("activate", APP_NAME, "menu item", CHECK), {"done": True})

    def dialog_text(self, title: str) -> str:
        """Waits for the message box titled title; answers its text."""
        SESSION.wait_for_window_named(f"^{title}$", WAIT, program=self.shell)
        labels = [t["name"] for t in SESSION.accessible("texts", APP_NAME, title)  # type: ignore[union-attr]
                  if t["role"] == "label" and t["name"]]
        return "\n".join(labels)

    def press(self, title: str, button: str) -> None:
        wid = SESSION.wait_for_window_named(f"^{title}$", WAIT, program=self.shell)
        self.assertEqual(SESSION.accessible("press", APP_NAME, title, button), {"done": True})
        SESSION.wait_window_gone(wid, WAIT)

    def output(self) -> str:
        assert self.shell is not None
        return self.shell.output.read_text(errors="replace")

    def assert_nothing_left_behind(self) -> None:
        self.assertEqual(sorted(p.name for p in self.apps.iterdir()), ["Tessarine"])
        self.assertEqual(list(self.tmpdir.iterdir()), [])

    def assert_shell_alive(self) -> None:
        assert self.shell is not None
        self.assertTrue(self.shell.alive(), f"the shell exited:\n{self.shell.output_tail()}")


class UpToDate(UpdateCase):
    def test_same_version_is_the_latest(self) -> None:
        self.publish("1.0.0")
        before = snapshot(self.bundle)
        self.launch()
        self.choose_check_for_updates()
        self.assertEqual(self.dialog_text("Check for Updates"), f"{PRODUCT} 1.0.0 is the latest version.")
        self.press("Check for Updates", "OK")
        self.assert_shell_alive()
        self.assertNotIn(DIAGNOSTIC, self.output())
        self.assertEqual(snapshot(self.bundle), before)
        self.assert_nothing_left_behind()


class Later(UpdateCase):
    def test_later_changes_nothing(self) -> None:
        package = self.publish("1.1.0")
        before = snapshot(self.bundle)
        self.launch()
        mark = SESSION.access_log.mark()
        self.choose_check_for_updates()
        self.assertEqual(self.dialog_text("Update Available"),
                         f"{PRODUCT} 1.1.0 is available \u2014 you have 1.0.0.\n\n"
                         "The app will restart to finish installing.")
        self.press("Update Available", "Later")
        # Nothing follows: no other box, no download.
        time.sleep(2)
        self.assertEqual(SESSION.windows_named("^(Update Failed|Check for Updates|Update Available)$"), [])
        self.assertEqual([r.uri for r in SESSION.requests(mark) if r.path.endswith(package.name)], [])
        self.assert_shell_alive()
        self.assertNotIn(DIAGNOSTIC, self.output())
        self.assertEqual(snapshot(self.bundle), before)
        self.assert_nothing_left_behind()


class BadSignature(UpdateCase):
    def test_package_not_matching_its_signature_is_not_installed(self) -> None:
        package = self.publish("1.1.0", Path(OPTIONS.next_shell))
        # One byte changed after signing.
        data = bytearray(package.read_bytes())
        data[len(data) // 2] ^= 0xFF
        package.write_bytes(bytes(data))
        before = snapshot(self.bundle)
        self.launch()
        self.choose_check_for_updates()
        self.dialog_text("Update Available")
        self.press("Update Available", "Install and Restart")
        text = self.dialog_text("Update Failed")
        self.assertTrue(text.startswith("The update could not be installed.\n\n"), text)
        error = text.split("\n\n", 1)[1]
        self.assertIn(f"{DIAGNOSTIC}{error}\n", self.output())
        self.press("Update Failed", "OK")
        self.assert_shell_alive()
        self.assertEqual(snapshot(self.bundle), before)
        self.assert_nothing_left_behind()


class Installs(UpdateCase):
    def test_installs_and_restarts_into_the_new_version(self) -> None:
        self.publish("1.1.0", Path(OPTIONS.next_shell))
        executable = self.bundle / "bin" / "quorvane-shell"
        self.launch()
        assert self.shell is not None
        self.choose_check_for_updates()
        self.dialog_text("Update Available")
        old_inode = executable.stat().st_ino
        wid = SESSION.wait_for_window_named("^Update Available$", WAIT, program=self.shell)
        self.assertEqual(SESSION.accessible("press", APP_NAME, "Update Available", "Install and Restart"),
                         {"done": True})
        SESSION.wait_window_gone(wid, WAIT)
        # The same process now runs the bundle's new executable and shows
        # its window again (downloading, verifying and unpacking the whole
        # shell takes a while on a busy machine).
        deadline = time.monotonic() + 4 * WAIT
        restarted = False
        while time.monotonic() < deadline and not restarted:
            self.assert_shell_alive()
            try:
                running = os.stat(f"/proc/{self.shell.pid}/exe").st_ino
                restarted = running != old_inode and running == executable.stat().st_ino
            except FileNotFoundError:
                pass
            time.sleep(0.2)
        self.assertTrue(restarted, f"the shell did not restart into {executable}"
                                   f" (running {os.readlink(f'/proc/{self.shell.pid}/exe')}):\n"
                                   f"{self.shell.output_tail()}")
        # The old image's windows went with it; these are the new one's.
        SESSION.find_window(self.shell, WAIT)
        self.assertNotIn(DIAGNOSTIC, self.output())
        version = subprocess.run([str(executable), "--version"], capture_output=True, text=True, timeout=30,
                                 stdin=subprocess.DEVNULL, check=True)
        self.assertEqual(version.stdout, f"{PRODUCT} 1.1.0\n")
        self.assertEqual((executable.read_bytes()), Path(OPTIONS.next_shell).read_bytes())
        # The restarted shell answers the menu with its own version.
        self.choose_check_for_updates()
        self.assertEqual(self.dialog_text("Check for Updates"), f"{PRODUCT} 1.1.0 is the latest version.")
        self.press("Check for Updates", "OK")
        self.assert_nothing_left_behind()


class Version(unittest.TestCase):
    def test_version_option_prints_and_opens_no_window(self) -> None:
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([OPTIONS.shell, "--version"], capture_output=True, text=True, timeout=30,
                                stdin=subprocess.DEVNULL, env=env)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, f"{PRODUCT} 1.0.0\n", ""))


def main() -> int:
    global OPTIONS
    OPTIONS, rest = harness.shell_test_options(__doc__, **harness.ACCESSIBLE_NEEDS)
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--next-shell", required=True)
    parser.add_argument("--release-key", required=True)
    extra, rest = parser.parse_known_args(rest)
    for name, value in vars(extra).items():
        setattr(OPTIONS, name, str(Path(value).resolve()))
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
