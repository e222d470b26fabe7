#!/usr/bin/env python3
"""The Debian package as a user meets it, on this machine: made from this
build's executables (packaging/linux/make-deb.sh), installed with
`apt-get install ./<file>.deb`, started from its launcher, updated to 1.1.0
through the menu, the real message boxes, pkexec and dpkg, and purged.

  Package     the 1.0.0 package installs the launcher on PATH, the desktop
              entry, the hicolor icons, the metainfo and the polkit action;
              the installed shell carries the package kind DEB, its window
              has the desktop entry's window class and the icon, and --version
              says 1.0.0
  Update      the dev host's feed offers 1.1.0 as a .deb (tools/release/
              release.py --deb) beside a bundle package: Check for Updates…,
              "Install and Restart", the package's helper installs it through
              pkexec and dpkg, the new version starts signed in (it sends the
              cookie 1.0.0 was given) and `dpkg -s` says 1.1.0

The test changes the machine's packages, so it runs only as root with apt
(skipped otherwise, saying why), and only when the package is not installed
already; whatever happens it purges the package again and checks that dpkg's
list of packages is as it was. polkit runs in a mount namespace of the test's
own: a private system bus, polkitd, and a rule that grants only the package's
action without a prompt (there is no authentication agent here), so the
update goes through only if pkexec picked that action by the helper's path.

usage: python3 test_deb_package.py --shell <1.0.0 shell> --state-dir <dir>
         --next-shell <1.1.0 shell> --deb-helper <1.0.0 quorvane-install-deb>
         --next-deb-helper <1.1.0 quorvane-install-deb>
         --set-kind <quorvane-set-package-kind> --release-key <minisign secret key>
         [--dev-cert <cert.pem>] [--keep-temp]
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import processes_running  # noqa: E402
from test_update_flow import Adopted  # noqa: E402

WAIT = 60.0
# The program's name on the accessibility bus: the name it was started by.
APP_NAME = "quorvane-tessarine"
PRODUCT = "Quorvane Tessarine"
PACKAGE = "quorvane-tessarine"
IDENTIFIER = "com.quorvane.tessarine"
ACTION = f"{IDENTIFIER}.install-package-update"
CHECK = "Check for Updates\u2026"
REPO = Path(__file__).resolve().parents[2]
MAKE_DEB = REPO / "packaging" / "linux" / "make-deb.sh"
RELEASE_TOOL = REPO / "tools" / "release" / "release.py"
FEED_URL = f"https://{harness.APP_HOST}:{harness.DEFAULT_PORT}/desktop/tessarine/"
INSTALLED = Path("/usr/lib") / PACKAGE / "bin" / "quorvane-shell"
SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
INSIDE = "QUORVANE_DEB_TEST_INSIDE"

OPTIONS: argparse.Namespace
SESSION: harness.Session


def run(*argv: str, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run(list(argv), check=True, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          **kwargs)


def package_list() -> str:
    return subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Version} ${db:Status-Abbrev}\n"],
                          check=True, capture_output=True, text=True).stdout


def installed_version() -> str | None:
    found = subprocess.run(["dpkg-query", "-W", "-f", "${Version} ${db:Status-Abbrev}", PACKAGE],
                           capture_output=True, text=True)
    return found.stdout.split()[0] if found.returncode == 0 and found.stdout.strip().endswith("ii") else None


def purge() -> None:
    subprocess.run(["apt-get", "purge", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", PACKAGE], capture_output=True, stdin=subprocess.DEVNULL,
                   env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})


def make_deb(shell: str, helper: str, version: str, out: Path) -> Path:
    # Both versions carry this build's update module: its work takes the
    # configuration from the shell that loads it. The test build accepts the
    # development certificate, which only a package for tests may.
    made = run(str(MAKE_DEB), "--shell", shell, "--updater", OPTIONS.updater, "--helper", helper, "--set-kind", OPTIONS.set_kind,
               "--version", version, "--out", str(out), "--development")
    return Path(made.stdout.strip())


class Polkit:
    """A private system bus and polkitd, granting the package's action only.
    Runs in the test's own mount namespace (the process re-runs itself
    under unshare), so the machine's bus and rules are untouched."""

    def __init__(self, work: Path):
        self.work = work
        self.processes: list[subprocess.Popen] = []

    def start(self) -> None:
        run("mount", "-t", "tmpfs", "tmpfs", "/run/dbus")
        rules = self.work / "rules"
        rules.mkdir()
        (rules / "10-quorvane-test.rules").write_text(
            "polkit.addRule(function (action, subject) {\n"
            f"    if (action.id == \"{ACTION}\") return polkit.Result.YES;\n"
            "});\n")
        shutil.chown(rules, "polkitd")
        run("mount", "--bind", str(rules), "/etc/polkit-1/rules.d")
        self.processes.append(subprocess.Popen(["dbus-daemon", "--system", "--nofork", "--nopidfile"],
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for _ in range(50):
            if Path("/run/dbus/system_bus_socket").exists():
                break
            time.sleep(0.1)

    def start_polkitd(self) -> None:
        # After the package is installed: polkitd reads the actions at start.
        self.processes.append(subprocess.Popen(
            ["setpriv", "--reuid=polkitd", "--regid=polkitd", "--clear-groups", "/usr/lib/polkit-1/polkitd",
             "--no-debug"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for _ in range(100):
            if subprocess.run(["pkaction", "--action-id", ACTION], capture_output=True).returncode == 0:
                return
            time.sleep(0.1)

    def stop(self) -> None:
        for process in self.processes:
            process.terminate()
            process.wait(timeout=10)


def setUpModule() -> None:
    global SESSION
    SESSION = harness.start_module_session(OPTIONS)


class DebPackage(unittest.TestCase):
    """One case: each step needs the one before, and the machine's package
    list is restored at the end whatever happened."""

    def setUp(self) -> None:
        self.root = Path(tempfile.mkdtemp(prefix="quorvane-e2e-deb-"))
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.before = package_list()
        self.shell: harness.Launched | None = None
        self.adopted: Adopted | None = None
        self.polkit = Polkit(self.root)
        self.addCleanup(self.polkit.stop)
        # Last in, first out: the package is purged after the shells end,
        # and the list compared after that.
        self.addCleanup(self.assert_package_list_restored)
        self.addCleanup(purge)
        self.addCleanup(self.end_shells)

    def end_shells(self) -> None:
        if self.shell is not None:
            SESSION.end(self.shell)
        if self.adopted is not None and self.adopted.alive():
            harness.end_process_tree(self.adopted.pid)

    def assert_package_list_restored(self) -> None:
        self.assertEqual(package_list(), self.before, "dpkg's package list differs from before the test")

    def test_install_start_update_and_purge(self) -> None:
        debs = self.root / "debs"
        first = make_deb(OPTIONS.shell, OPTIONS.deb_helper, "1.0.0", debs / "1.0.0")
        second = make_deb(OPTIONS.next_shell, OPTIONS.next_deb_helper, "1.1.0", debs / "1.1.0")
        self.assertEqual(first.name, f"{PACKAGE}_1.0.0_{run('dpkg', '--print-architecture').stdout.strip()}.deb")
        # Typing is spell-checked in English at least.
        self.assertEqual(run("dpkg-deb", "--field", str(first), "Recommends").stdout,
                         "hunspell-en-us | hunspell-dictionary\n")
        # The engine's web processes run in the sandbox.
        depends = [item.strip() for item in run("dpkg-deb", "--field", str(first), "Depends").stdout.split(",")]
        self.assertLessEqual({"pkexec", "bubblewrap", "xdg-dbus-proxy"}, set(depends), depends)

        # Installed as a user would: apt-get with the file's path.
        self.polkit.start()
        run("apt-get", "install", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", f"./{first.name}", cwd=first.parent,
            env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
        self.assertEqual(installed_version(), "1.0.0")
        self.polkit.start_polkitd()
        described = run("pkaction", "--action-id", ACTION, "--verbose").stdout
        self.assertIn(f"org.freedesktop.policykit.exec.path -> /usr/lib/{PACKAGE}/bin/quorvane-install-deb",
                      described)

        launcher = shutil.which(PACKAGE, path="/usr/bin:/bin")
        self.assertEqual(launcher, f"/usr/bin/{PACKAGE}")
        self.assertEqual(run(OPTIONS.set_kind, "--read", str(INSTALLED)).stdout.strip(), "DEB")
        self.assertEqual(run(launcher, "--version").stdout, f"{PRODUCT} 1.0.0\n")
        entry = Path(f"/usr/share/applications/{IDENTIFIER}.desktop").read_text()
        self.assertIn(f"Exec={PACKAGE}\n", entry)
        self.assertIn(f"Icon={IDENTIFIER}\n", entry)
        self.assertIn(f"StartupWMClass={IDENTIFIER}\n", entry)
        for size in SIZES:
            icon = Path(f"/usr/share/icons/hicolor/{size}x{size}/apps/{IDENTIFIER}.png")
            self.assertTrue(icon.is_file(), icon)
        self.assertTrue(Path(f"/usr/share/metainfo/{IDENTIFIER}.metainfo.xml").is_file())

        # Started from its launcher: the main window, whose class is the
        # desktop entry's StartupWMClass and which carries the icon.
        self.shell = SESSION.launch([launcher], name="deb-shell",
                                    extra_env={**harness.ACCESSIBLE_ENV, "PATH": "/usr/bin:/bin"})
        wid = SESSION.find_window(self.shell, WAIT)
        self.assertEqual(SESSION.window_title(wid), PRODUCT)
        self.assertIn(f'"{IDENTIFIER}"', SESSION.x("xprop", "-id", wid, "WM_CLASS"))
        # The icon list follows the first page's load.
        icon = SESSION.wait_until(lambda: SESSION.x("xprop", "-id", wid, "_NET_WM_ICON"),
                                  lambda text: "_NET_WM_ICON(CARDINAL)" in text, WAIT)
        self.assertIn("_NET_WM_ICON(CARDINAL)", icon)
        # The visitor cookie the host gave this user, which 1.1.0 must send.
        visitor = SESSION.visitor_cookie(self.shell, WAIT)

        # 1.1.0 published as both kinds; the shell takes the .deb.
        feed = Path(OPTIONS.state_dir) / "feed"
        shutil.rmtree(feed, ignore_errors=True)
        bundle = self.root / "bundle" / "Tessarine"
        (bundle / "bin").mkdir(parents=True)
        shutil.copy2(OPTIONS.next_shell, bundle / "bin" / "quorvane-shell")
        run(sys.executable, str(RELEASE_TOOL), "--bundle", str(bundle), "--deb", str(second), "--version", "1.1.0",
            "--key", OPTIONS.release_key, "--base-url", FEED_URL, "--out", str(feed), "--development")
        mark = SESSION.access_log.mark()
        self.assertEqual(SESSION.accessible("activate", APP_NAME, "menu item", CHECK), {"done": True})
        SESSION.wait_for_window_named("^Update Available$", WAIT, program=self.shell)
        self.assertEqual(SESSION.accessible("press", APP_NAME, "Update Available", "Install and Restart"),
                         {"done": True})
        try:
            status = self.shell.popen.wait(timeout=6 * WAIT)
        except subprocess.TimeoutExpired:
            self.fail(f"the old version did not end:\n{self.shell.output_tail()}")
        self.assertEqual(status, 0, self.shell.output_tail())
        downloaded = [r.path for r in SESSION.requests(mark) if r.path.endswith((".deb", ".tar.gz"))]
        self.assertEqual(downloaded, ["/desktop/tessarine/tessarine-1.1.0-linux-x86_64.deb"])

        # dpkg installed it: the package manager knows the new version.
        self.assertEqual(installed_version(), "1.1.0")
        self.assertIn("Version: 1.1.0\n", run("dpkg", "-s", PACKAGE).stdout)
        self.assertEqual(run(launcher, "--version").stdout, f"{PRODUCT} 1.1.0\n")
        self.assertEqual(run(OPTIONS.set_kind, "--read", str(INSTALLED)).stdout.strip(), "DEB")
        running = processes_running(INSTALLED)
        self.assertEqual(len(running), 1, f"processes of the new version: {running}\n{self.shell.output_tail()}")
        self.adopted = Adopted(running[0], self.shell.output)
        SESSION.find_window(self.adopted, WAIT)  # type: ignore[arg-type]
        self.assertNotIn("update check failed: ", self.shell.output.read_text(errors="replace"))
        # It opens signed in: its page's request sends the cookie 1.0.0 had.
        page = SESSION.app_page_request(mark, WAIT)
        self.assertEqual(page.cookies.get("quorvane_visitor"), visitor, f"cookies sent: {page.cookies}")
        # Nothing of the update is left in the helper's folder.
        self.assertEqual(list(Path("/var/cache").glob("quorvane-tessarine-update-*")), [])


def skip_reason() -> str | None:
    if os.geteuid() != 0:
        return "needs root: it installs and purges a Debian package on this machine"
    for program in ("apt-get", "dpkg", "dpkg-deb", "dpkg-shlibdeps", "pkexec", "pkaction", "dbus-daemon",
                    "unshare", "setpriv", "minisign", "xprop"):
        if shutil.which(program) is None:
            return f"needs {program}"
    if not Path("/usr/lib/polkit-1/polkitd").exists():
        return "needs polkitd"
    if installed_version() is not None or subprocess.run(["dpkg-query", "-W", PACKAGE],
                                                         capture_output=True).returncode == 0:
        return f"the package {PACKAGE} is installed on this machine already; the test leaves it alone"
    return None


def main() -> int:
    global OPTIONS
    if os.environ.get(INSIDE) != "1":
        reason = skip_reason()
        if reason is not None:
            print(f"skipped: {reason}")
            return 77
        # Again in a mount namespace of its own, for the private system bus.
        return subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable, *sys.argv],
                              env={**os.environ, INSIDE: "1"}).returncode
    OPTIONS, rest = harness.shell_test_options(__doc__, **harness.ACCESSIBLE_NEEDS)
    parser = argparse.ArgumentParser()
    for name in ("--next-shell", "--updater", "--deb-helper", "--next-deb-helper", "--set-kind", "--release-key"):
        parser.add_argument(name, required=True)
    extra, rest = parser.parse_known_args(rest)
    for name, value in vars(extra).items():
        setattr(OPTIONS, name, str(Path(value).resolve()))
    OPTIONS.shell = str(Path(OPTIONS.shell).resolve())
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
