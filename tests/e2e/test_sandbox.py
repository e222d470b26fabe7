#!/usr/bin/env python3
"""The engine that runs the hosted site is confined, in the real shell.

WebKit runs each web process under bubblewrap. The test reads the processes
from outside, through /proc: their namespaces, and what their file system
holds.

  Confined        every web process of the shell (the main window's and the
                  report window's) has mount, PID and network namespaces of
                  its own; the user's home shows the app's data and cache
                  folders to it and nothing else; the page's calls and its
                  fetches still work
  CannotStart     where the sandbox cannot start (the shell runs as a normal
                  user inside user namespaces that allow no further one; as
                  root also with xdg-dbus-proxy hidden), no web process
                  starts: a message box names the cause and the setting, and
                  closing it ends the shell with one line on standard error;
                  with QUORVANE_WEB_SANDBOX=if-available the app starts
                  unconfined, with one line

The other end-to-end tests all run with the sandbox on: notifications, print,
downloads, the file dialogs, spelling and uploads are theirs.

usage: python3 test_sandbox.py --shell <path> --state-dir <dir>
                               [--dev-cert <cert.pem>] [--keep-temp]
"""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from scenario import ScenarioCase, ScenarioSite, start_session  # noqa: E402

WAIT = 60.0
APP_NAME = "Quorvane Tessarine"
IDENTIFIER = "com.quorvane.tessarine"
SETTING = "QUORVANE_WEB_SANDBOX"
# Runs the command as a normal user (65534) in a user namespace whose parent
# allows it no further one: bubblewrap, which needs one for a normal user,
# cannot start there, as on systems that refuse unprivileged user namespaces.
NO_PROXY = [
    "--mount", "--propagation", "private", "sh", "-c",
    'mount --bind /dev/null /usr/bin/xdg-dbus-proxy && exec "$@"', "sh",
]
NO_USER_NAMESPACES = [
    "--user", "--map-root-user", "sh", "-c",
    'echo 1 > /proc/sys/user/max_user_namespaces'
    ' && exec unshare --user --map-user=65534 --map-group=65534 "$@"', "sh",
]

OPTIONS: argparse.Namespace
SESSION: harness.Session
SITE: ScenarioSite


def setUpModule() -> None:
    global SESSION, SITE
    SESSION, SITE = start_session(OPTIONS, "quorvane-e2e-sandbox-")
    SESSION.env.update(harness.ACCESSIBLE_ENV)
    ScenarioCase.session, ScenarioCase.site, ScenarioCase.shell_argv = SESSION, SITE, [OPTIONS.shell]


def web_processes(root: int) -> list[int]:
    """The WebKit web processes among root's descendants."""
    found = []
    for pid in harness.descendants(root):
        try:
            if os.readlink(f"/proc/{pid}/exe").endswith("/WebKitWebProcess"):
                found.append(pid)
        except OSError:
            pass
    return sorted(found)


def namespace(pid: int, kind: str) -> str:
    return os.readlink(f"/proc/{pid}/ns/{kind}")


def home() -> Path:
    return Path(SESSION.env["HOME"])


class Confined(ScenarioCase):
    def test_every_web_process_is_confined_and_the_page_works(self) -> None:
        (home() / "private-notes.txt").write_text("the user's own\n", encoding="utf-8")
        opened = self.run_step('return await quorvaneInvoke("open_report_window",'
                               ' { path: "/", title: "Sandboxed report" });')
        self.assertTrue(opened.ok, str(opened))
        SESSION.wait_for_window_named("^Sandboxed report$", WAIT)
        self.assert_answer(self.run_step("""
            const granted = await quorvaneInvoke("plugin:notification|is_permission_granted", {});
            const fetched = await fetch("/runner.js", { cache: "no-store" });
            return [granted, fetched.ok];
        """), [True, True])

        processes = web_processes(self.shell.pid)
        self.assertTrue(processes, "no web process under the shell")
        data = home() / ".local/share" / IDENTIFIER
        cache = home() / ".cache" / IDENTIFIER
        self.assertTrue(data.is_dir() and cache.is_dir())
        for pid in processes:
            for kind in ("mnt", "pid", "net"):
                self.assertNotEqual(namespace(pid, kind), namespace(self.shell.pid, kind), f"{pid}: {kind}")
            seen = Path(f"/proc/{pid}/root")
            self.assertTrue((seen / data.relative_to("/")).is_dir(), f"{pid}: the app's data folder")
            self.assertTrue((seen / cache.relative_to("/")).is_dir(), f"{pid}: the app's cache folder")
            self.assertFalse((seen / home().relative_to("/") / "private-notes.txt").exists(),
                             f"{pid}: the user's own file")
            self.assertFalse((seen / home().relative_to("/") / ".config").exists(), f"{pid}: the user's settings")


class CannotStart(unittest.TestCase):
    def launch(self, extra_env: dict[str, str] | None = None, how: list[str] = NO_USER_NAMESPACES) -> harness.Launched:
        unshare = shutil.which("unshare")
        assert unshare, "unshare (util-linux) is missing"
        shell = SESSION.launch([unshare, *how, OPTIONS.shell], "shell-without-sandbox",
                               extra_env=extra_env)
        self.addCleanup(SESSION.end, shell)
        return shell

    def wait_exit(self, shell: harness.Launched) -> int:
        deadline = time.monotonic() + WAIT
        while shell.alive() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(shell.alive(), "the shell did not end")
        return shell.popen.returncode

    def refusal_line(self, shell: harness.Launched) -> str:
        lines = [line for line in shell.output.read_text(errors="replace").splitlines() if "sandbox" in line]
        self.assertEqual(len(lines), 1, lines)
        return lines[0]

    def assert_nothing_loaded(self, shell: harness.Launched, box: str) -> None:
        self.assertEqual(web_processes(shell.pid), [], "a web process started without its sandbox")
        self.assertEqual(SESSION.program_windows(shell), {box}, "a window besides the message")
        self.assertEqual([r.uri for r in SESSION.requests(shell) if r.path == "/"], [],
                         "the app's page was asked for")

    @unittest.skipUnless(os.geteuid() == 0, "hides /usr/bin/xdg-dbus-proxy in a mount namespace: root only")
    def test_the_message_names_the_cause_and_the_setting(self) -> None:
        # The accessibility bus does not answer a program inside user
        # namespaces, so the box is read where a program is missing.
        shell = self.launch(how=NO_PROXY)
        box = SESSION.wait_for_window_named(f"^{APP_NAME}$", WAIT, program=shell)
        texts = [item.get("name", "") for item in SESSION.accessible("texts", "quorvane-shell", APP_NAME)]
        self.assertEqual([text for text in texts if text], [
            f"{APP_NAME} cannot start safely",
            "The sandbox that keeps web pages away from your files cannot start on this system:"
            " /usr/bin/xdg-dbus-proxy is missing (the package xdg-dbus-proxy).\n\n"
            f"To run {APP_NAME} without it, set {SETTING}=if-available in the environment (for every user of"
            f" this computer, in /etc/environment) and start {APP_NAME} again.",
            "Quit",
        ])
        self.assert_nothing_loaded(shell, box)
        self.assertEqual(SESSION.accessible("press", "quorvane-shell", APP_NAME, "Quit"), {"done": True})
        self.assertNotEqual(self.wait_exit(shell), 0)
        self.assertTrue(self.refusal_line(shell).endswith(
            "the web sandbox cannot start: /usr/bin/xdg-dbus-proxy is missing (the package xdg-dbus-proxy);"
            f" {SETTING}=if-available runs pages without it"))

    def test_without_user_namespaces_nothing_loads_and_the_shell_ends(self) -> None:
        shell = self.launch()
        box = SESSION.wait_for_window_named(f"^{APP_NAME}$", WAIT, program=shell)
        self.assert_nothing_loaded(shell, box)
        SESSION.press_until_gone(box, "Escape", WAIT)
        self.assertNotEqual(self.wait_exit(shell), 0)
        line = self.refusal_line(shell)
        self.assertIn("the web sandbox cannot start: Creating new namespace failed", line)
        self.assertTrue(line.endswith(f"; {SETTING}=if-available runs pages without it"), line)

    def test_with_the_setting_the_app_starts_unconfined(self) -> None:
        shell = self.launch({SETTING: "if-available"})
        SESSION.find_window(shell, WAIT)
        SESSION.app_page_request(shell.log_mark, WAIT)
        processes = SESSION.wait_until(lambda: web_processes(shell.pid), bool, WAIT)
        self.assertTrue(processes, "no web process under the shell")
        for pid in processes:
            self.assertEqual(namespace(pid, "mnt"), namespace(shell.pid, "mnt"))
        line = self.refusal_line(shell)
        self.assertTrue(line.startswith("web sandbox: cannot start (Creating new namespace failed"), line)
        self.assertTrue(line.endswith(f"pages run unconfined, as {SETTING}=if-available allows"), line)


def main() -> int:
    global OPTIONS
    OPTIONS, rest = harness.shell_test_options(__doc__)
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
