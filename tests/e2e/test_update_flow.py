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
  Installs       1.1.0 (this shell built as 1.1.0) installed: the new
                 executable starts as a child, shows its window and reports
                 1.1.0, and its page request sends the cookie 1.0.0 was
                 given; the old process ends with status 0 once the new
                 one's page has loaded; no previous bundle is left; a
                 second launch comes to the new version (it holds the name)
  RollsBack      a 1.1.0 that ends at start, and one that hangs before its
                 page loads (tests/e2e/broken_shell.cpp): the rollback line
                 on standard error, 1.0.0 runs again in the same process,
                 its bundle byte for byte as before, the broken child gone,
                 and a second launch comes to it
  UpdateWindow   a package that comes slowly (the test's own host behind the
                 dev host's /__upstream/): the progress window's label, read
                 twice, shows the bytes growing; "Cancel" stops the download,
                 one line says so, no box follows, the bundle byte for byte
                 as it was
  OneRun         Check for Updates… chosen again while the confirmation box,
                 then the progress window, is open: that box or window comes
                 to the front, and the feed is asked once
Every case also checks that no temporary folder is left behind.

usage: python3 test_update_flow.py --shell <path> --state-dir <dir>
         --build-dir <build> --next-shell <shell built as 1.1.0>
         --broken-shell <the broken 1.1.0>
         --release-key <minisign secret key> [--dev-cert <cert.pem>] [--keep-temp]
       extra arguments go to unittest (e.g. Later).
Needs, besides the harness's tools: cmake, minisign, python3-gi,
gir1.2-atspi-2.0, at-spi2-core.
"""

from __future__ import annotations

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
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

UPSTREAM_PORT = harness.DEFAULT_PORT + 2
SLOW_URL = f"https://{harness.APP_HOST}:{harness.DEFAULT_PORT}/__upstream/"
FEED_PATH = "/desktop/tessarine/latest.json"
PROGRESS = f"Updating {PRODUCT}"
CANCELLED = "update cancelled: the download was stopped\n"
UPDATE_WINDOWS = f"^(Update Failed|Check for Updates|Update Available|{PROGRESS})$"

OPTIONS: argparse.Namespace
SESSION: harness.Session
SLOW: "SlowPackages"


class SlowPackages:
    """The test's own host behind the dev host's /__upstream/: the packages of
    a folder, with their Content-Length, CHUNK bytes every PAUSE seconds for
    as long as the client reads."""

    CHUNK = 64 * 1024
    PAUSE = 0.2

    def __init__(self) -> None:
        self.folder: Path | None = None
        self.requests: list[str] = []
        self.client_gone = threading.Event()
        server = self

        class Handler(harness.UpstreamHandler):
            def do_GET(self) -> None:  # noqa: N802 (the library's name)
                server.requests.append(self.path)
                name = urllib.parse.unquote(self.path.removeprefix("/__upstream/"))
                package = server.folder / name if server.folder is not None else None
                if package is None or "/" in name or not package.is_file():
                    self.send_error(404)
                    return
                data = package.read_bytes()
                try:
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    for start in range(0, len(data), server.CHUNK):
                        self.wfile.write(data[start:start + server.CHUNK])
                        self.wfile.flush()
                        time.sleep(server.PAUSE)
                except OSError:
                    server.client_gone.set()  # the download was stopped

        self.httpd = harness.serve_upstream(UPSTREAM_PORT, Handler)

    def serve(self, folder: Path) -> None:
        self.folder = folder
        self.requests.clear()
        self.client_gone.clear()

    def close(self) -> None:
        self.httpd.shutdown()
        self.httpd.server_close()


def setUpModule() -> None:
    global SESSION, SLOW
    SESSION = harness.Session(OPTIONS.state_dir, dev_cert=OPTIONS.dev_cert, keep_temp=OPTIONS.keep_temp,
                              upstream_port=UPSTREAM_PORT)
    unittest.addModuleCleanup(SESSION.close)
    SESSION.start()
    SLOW = SlowPackages()
    unittest.addModuleCleanup(SLOW.close)


ROLLED_BACK = "update rolled back: "


class Adopted:
    """A shell process the test did not start itself (the new version the
    restart started), in the shape the session's window lookups take."""

    def __init__(self, pid: int, output: Path):
        self.name = f"adopted-{pid}"
        self.process = harness.ProcessId.of(pid)
        self.output = output
        self.popen = argparse.Namespace(returncode=None)

    @property
    def pid(self) -> int:
        assert self.process is not None
        return self.process.pid

    def alive(self) -> bool:
        return self.process is not None and self.process.alive()

    def output_tail(self, lines: int = 25) -> str:
        return "\n".join(self.output.read_text(errors="replace").splitlines()[-lines:])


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
        self.adopted: Adopted | None = None

    def tearDown(self) -> None:
        if self.shell is not None:
            SESSION.end(self.shell)
        if self.adopted is not None and self.adopted.alive():
            harness.end_process_tree(self.adopted.pid)

    def publish(self, version: str, shell: Path | None = None, base_url: str = FEED_URL) -> Path:
        """Publishes a copy of the installed bundle as version (with shell as
        its executable, if given) under base_url; answers the package's path."""
        source = self.root / f"release-{version}" / "Tessarine"
        shutil.copytree(self.bundle, source, symlinks=True)
        if shell is not None:
            shutil.copy2(shell, source / "bin" / "quorvane-shell")
        subprocess.run([sys.executable, str(RELEASE_TOOL), "--bundle", str(source), "--version", version,
                        "--key", OPTIONS.release_key, "--base-url", base_url, "--out", str(self.feed),
                        "--development"],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        packages = list(self.feed.glob("*.tar.gz"))
        self.assertEqual(len(packages), 1)
        return packages[0]

    def launch(self, extra_env: dict[str, str] | None = None) -> None:
        self.shell = SESSION.launch([str(self.bundle / "bin" / "quorvane-shell")],
                                    name=f"bundle-shell-{self.id().split('.')[-1]}",
                                    extra_env={**harness.ACCESSIBLE_ENV, "TMPDIR": str(self.tmpdir),
                                               **(extra_env or {})})
        SESSION.find_window(self.shell, WAIT)

    def install_offered_update(self) -> None:
        """Check for Updates…, then "Install and Restart" in the box offering 1.1.0."""
        self.choose_check_for_updates()
        self.dialog_text("Update Available")
        self.press("Update Available", "Install and Restart")

    def choose_check_for_updates(self) -> None:
        self.assertEqual(SESSION.accessible("activate", APP_NAME, "menu item", CHECK), {"done": True})

    def running(self) -> harness.Launched:
        """The shell process of the moment: the one launched, or the new
        version it handed over to."""
        return self.adopted or self.shell  # type: ignore[return-value]

    def dialog_text(self, title: str) -> str:
        """Waits for the message box titled title; answers its text."""
        SESSION.wait_for_window_named(f"^{title}$", WAIT, program=self.running())
        labels = [t["name"] for t in SESSION.accessible("texts", APP_NAME, title)  # type: ignore[union-attr]
                  if t["role"] == "label" and t["name"]]
        return "\n".join(labels)

    def press(self, title: str, button: str) -> None:
        wid = SESSION.wait_for_window_named(f"^{title}$", WAIT, program=self.running())
        self.assertEqual(SESSION.accessible("press", APP_NAME, title, button), {"done": True})
        SESSION.wait_window_gone(wid, WAIT)

    def output(self) -> str:
        assert self.shell is not None
        return self.shell.output.read_text(errors="replace")

    def assert_nothing_left_behind(self) -> None:
        # Neither a staging folder nor a previous bundle beside the bundle.
        self.assertEqual(sorted(p.name for p in self.apps.iterdir()), ["Tessarine"])
        self.assertEqual(list(self.tmpdir.iterdir()), [])

    def assert_launch_comes_forward(self, running: int) -> None:
        """A second launch of the bundle ends at once, having brought the
        running shell (pid running, which holds the bus name) forward."""
        executable = self.bundle / "bin" / "quorvane-shell"
        second = SESSION.launch([str(executable)], name=f"second-{self.id().split('.')[-1]}")
        try:
            status = second.popen.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.fail(f"the second launch still runs:\n{second.output_tail()}")
        self.assertEqual((status, second.output.read_text(errors="replace")),
                         (0, "another instance is running: it was asked to show its main window\n"))
        self.assertEqual(harness.processes_running(executable), [running])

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
    def test_installs_and_hands_over_to_the_new_version(self) -> None:
        self.publish("1.1.0", Path(OPTIONS.next_shell))
        executable = self.bundle / "bin" / "quorvane-shell"
        self.launch()
        assert self.shell is not None
        # The visitor cookie the host gave (or had given) this user.
        visitor = SESSION.visitor_cookie(self.shell, WAIT)
        mark = SESSION.access_log.mark()
        self.install_offered_update()
        # The new version starts as a child of the old one, which ends with
        # status 0 once the new one's page has loaded (downloading, verifying
        # and unpacking the whole shell takes a while on a busy machine).
        try:
            status = self.shell.popen.wait(timeout=4 * WAIT + OPTIONS.restart_limit)
        except subprocess.TimeoutExpired:
            self.fail(f"the old version did not end:\n{self.shell.output_tail()}")
        self.assertEqual(status, 0, self.shell.output_tail())
        running = harness.processes_running(executable)
        self.assertEqual(len(running), 1, f"processes of the new version: {running}\n{self.shell.output_tail()}")
        self.adopted = Adopted(running[0], self.shell.output)
        self.assertNotEqual(self.adopted.pid, self.shell.pid)
        # The new process has the window now, and the old one's are gone.
        SESSION.find_window(self.adopted, WAIT)  # type: ignore[arg-type]
        self.assertNotIn(DIAGNOSTIC, self.output())
        self.assertNotIn(ROLLED_BACK, self.output())
        # It opens signed in: its page's request sends the cookie 1.0.0 had.
        page = SESSION.app_page_request(mark, WAIT)
        self.assertEqual(page.cookies.get("quorvane_visitor"), visitor, f"cookies sent: {page.cookies}")
        version = subprocess.run([str(executable), "--version"], capture_output=True, text=True, timeout=30,
                                 stdin=subprocess.DEVNULL, check=True)
        self.assertEqual(version.stdout, f"{PRODUCT} 1.1.0\n")
        self.assertEqual((executable.read_bytes()), Path(OPTIONS.next_shell).read_bytes())
        # The new shell answers the menu with its own version.
        self.choose_check_for_updates()
        self.assertEqual(self.dialog_text("Check for Updates"), f"{PRODUCT} 1.1.0 is the latest version.")
        self.press("Check for Updates", "OK")
        self.assertTrue(self.adopted.alive())
        # The new version took the name the old one gave up.
        self.assert_launch_comes_forward(self.adopted.pid)
        self.assert_nothing_left_behind()


class RollsBack(UpdateCase):
    """A 1.1.0 that cannot start is rolled back: 1.0.0 comes back."""

    def roll_back(self, broken: str, reason: str) -> None:
        self.publish("1.1.0", Path(OPTIONS.broken_shell))
        executable = self.bundle / "bin" / "quorvane-shell"
        before = snapshot(self.bundle)
        self.launch({"QUORVANE_TEST_BROKEN_START": broken})
        assert self.shell is not None
        old_inode = executable.stat().st_ino
        self.install_offered_update()
        deadline = time.monotonic() + 4 * WAIT + OPTIONS.restart_limit
        while ROLLED_BACK not in self.output() and time.monotonic() < deadline:
            self.assert_shell_alive()
            time.sleep(0.2)
        lines = [line for line in self.output().splitlines() if line.startswith(ROLLED_BACK)]
        self.assertEqual(len(lines), 1, self.shell.output_tail())
        self.assertRegex(lines[0], f"^{re.escape(ROLLED_BACK)}{reason}; the previous version is back in place and"
                                   " starts again$")
        # The same process runs 1.0.0 again, from the bundle as it was.
        SESSION.find_window(self.shell, WAIT)
        self.assert_shell_alive()
        self.assertEqual(executable.stat().st_ino, old_inode)
        self.assertEqual(os.stat(f"/proc/{self.shell.pid}/exe").st_ino, old_inode)
        self.assertEqual(snapshot(self.bundle), before)
        # The broken version is gone; only the restored shell runs the bundle.
        self.assertEqual(harness.processes_running(executable), [self.shell.pid])
        self.assertNotIn(DIAGNOSTIC, self.output())
        # 1.0.0 answers: the update is offered again.
        self.choose_check_for_updates()
        self.assertEqual(self.dialog_text("Update Available"),
                         f"{PRODUCT} 1.1.0 is available \u2014 you have 1.0.0.\n\n"
                         "The app will restart to finish installing.")
        self.press("Update Available", "Later")
        # The restored version holds the name again.
        self.assert_launch_comes_forward(self.shell.pid)
        self.assert_nothing_left_behind()

    def test_a_version_that_ends_at_start_is_rolled_back(self) -> None:
        self.roll_back("exit", "the new version exited with status 3 before its page loaded")
        self.assertIn("broken test build: ending at start\n", self.output())

    def test_a_version_that_hangs_before_its_page_loads_is_rolled_back(self) -> None:
        self.roll_back("hang", f"the new version did not load its page within {OPTIONS.restart_limit} seconds")


class SlowUpdateCase(UpdateCase):
    """1.1.0 offered, its package coming slowly from the test's own host."""

    def setUp(self) -> None:
        super().setUp()
        self.publish("1.1.0", base_url=SLOW_URL)
        SLOW.serve(self.feed)
        self.before = snapshot(self.bundle)

    def progress_bytes(self) -> tuple[float, float]:
        """The megabytes received and announced, as the progress window's
        label shows them once the package has begun to come."""
        deadline = time.monotonic() + WAIT
        while True:
            for text in SESSION.accessible("texts", APP_NAME, PROGRESS):  # type: ignore[union-attr]
                shown = re.fullmatch(r"(\d+\.\d) MB of (\d+\.\d) MB", text["name"])
                if text["role"] == "label" and shown:
                    return float(shown[1]), float(shown[2])
            if time.monotonic() >= deadline:
                self.fail(f"the progress window shows no bytes: {SESSION.accessible('texts', APP_NAME, PROGRESS)}")
            time.sleep(0.2)

    def cancel(self) -> None:
        """Presses "Cancel": the download stops, the window goes, and the run
        ends with its one line and no box."""
        self.press(PROGRESS, "Cancel")
        self.assertTrue(SLOW.client_gone.wait(WAIT), "the package was still being read after Cancel")
        deadline = time.monotonic() + WAIT
        while CANCELLED not in self.output() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.output().count(CANCELLED), 1, self.output())
        time.sleep(2)
        self.assertEqual(SESSION.windows_named(UPDATE_WINDOWS), [])
        self.assertNotIn(DIAGNOSTIC, self.output())
        self.assert_shell_alive()
        self.assertEqual(snapshot(self.bundle), self.before)
        self.assert_nothing_left_behind()


class UpdateWindow(SlowUpdateCase):
    def test_progress_moves_and_cancel_keeps_the_bundle(self) -> None:
        self.launch()
        self.install_offered_update()
        SESSION.wait_for_window_named(f"^{PROGRESS}$", WAIT, program=self.shell)
        first, total = self.progress_bytes()
        time.sleep(2)
        second, total_again = self.progress_bytes()
        self.assertGreater(second, first)
        self.assertEqual(total_again, total)
        self.assertLess(second, total)
        names = {(t["role"], t["name"]) for t in SESSION.accessible("texts", APP_NAME, PROGRESS)}  # type: ignore
        self.assertIn(("push button", "Cancel"), names)
        self.assertEqual(SLOW.requests, [f"/__upstream/{next(self.feed.glob('*.tar.gz')).name}"])
        SESSION.screenshot(save_as=Path(OPTIONS.state_dir) / "update-window.png")
        self.cancel()


class OneRun(SlowUpdateCase):
    def feed_requests(self, since: int) -> int:
        return len([r for r in SESSION.requests(since) if r.path == FEED_PATH])

    def assert_second_choice_brings_forward(self, main: str, shown: str) -> None:
        """With the main window focused, Check for Updates… again: the run's
        box or window (shown) takes the focus, and no other appears."""
        SESSION.focus(main)
        self.assertEqual(SESSION.focused_window(), main)
        self.choose_check_for_updates()
        self.assertEqual(SESSION.wait_until(SESSION.focused_window, lambda focused: focused == shown, WAIT), shown)
        time.sleep(1)
        self.assertEqual(SESSION.windows_named(UPDATE_WINDOWS), [shown])

    def test_a_second_choice_during_a_run_starts_nothing_and_brings_it_forward(self) -> None:
        self.launch()
        assert self.shell is not None
        main = SESSION.find_window(self.shell, WAIT)
        mark = SESSION.access_log.mark()
        self.choose_check_for_updates()
        box = SESSION.wait_for_window_named("^Update Available$", WAIT, program=self.shell)
        self.assert_second_choice_brings_forward(main, box)
        self.press("Update Available", "Install and Restart")
        progress = SESSION.wait_for_window_named(f"^{PROGRESS}$", WAIT, program=self.shell)
        self.progress_bytes()
        self.assert_second_choice_brings_forward(main, progress)
        self.assertEqual(self.feed_requests(mark), 1)
        self.assertEqual(len(SLOW.requests), 1)
        self.cancel()
        # The run has ended: the next choice is a run of its own.
        self.choose_check_for_updates()
        self.dialog_text("Update Available")
        self.press("Update Available", "Later")
        self.assertEqual(self.feed_requests(mark), 2)


class Version(unittest.TestCase):
    def test_version_option_prints_and_opens_no_window(self) -> None:
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([OPTIONS.shell, "--version"], capture_output=True, text=True, timeout=30,
                                stdin=subprocess.DEVNULL, env=env)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, f"{PRODUCT} 1.0.0\n", ""))


def update_test_options(description: str, *paths: str) -> tuple[argparse.Namespace, list[str]]:
    """The options of a test of the shell's update flow: the shell test
    options, the named path options (required, made absolute) and
    --restart-limit. Answers them and the arguments left for unittest."""
    options, rest = harness.shell_test_options(description, **harness.ACCESSIBLE_NEEDS)
    parser = argparse.ArgumentParser()
    for path in paths:
        parser.add_argument(path, required=True)
    parser.add_argument("--restart-limit", type=int, default=60,
                        help="the shell's time limit for the new version's page (QUORVANE_RESTART_TIME_LIMIT)")
    extra, rest = parser.parse_known_args(rest)
    for name, value in vars(extra).items():
        setattr(options, name, value if isinstance(value, int) else str(Path(value).resolve()))
    return options, rest


def main() -> int:
    global OPTIONS
    OPTIONS, rest = update_test_options(__doc__, "--build-dir", "--next-shell", "--broken-shell", "--release-key")
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
