#!/usr/bin/env python3
"""The update check and the package download of the real shell take the way
the desktop's proxy settings say, as its pages do.

A bundle of this build (cmake --install) is offered a 1.1.0 whose package
does not match its signature: Check for Updates… asks the feed ("Update
Available"), "Install and Restart" downloads the whole package ("Update
Failed" once it is refused), and nothing is installed. A logging proxy of the
test's own (connect_proxy.py) records every tunnel with its User-Agent; the
dev host's access log records every request that arrived.

  GnomeManualProxy  GNOME's settings (dconf on the session's private bus,
                    XDG_CURRENT_DESKTOP=GNOME) name the proxy for https: the
                    feed and the package each come through a tunnel of the
                    updater's own, and the page through the proxy too
  EnvironmentProxy  no desktop settings, https_proxy in the environment: the
                    same
  GnomeNoProxy      GNOME's settings say no proxy while https_proxy names one:
                    feed and package come direct, the proxy hears nothing

usage: python3 test_update_proxy.py --shell <path> --state-dir <dir>
         --build-dir <build> --release-key <minisign secret key>
         [--dev-cert <cert.pem>] [--keep-temp]
       extra arguments go to unittest (e.g. GnomeNoProxy).
Needs, besides test_update_flow.py's tools: gsettings (libglib2.0-bin),
dconf-gsettings-backend, dconf-service, gsettings-desktop-schemas,
glib-networking.
"""

from __future__ import annotations

import argparse
import json
import shutil
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
import test_update_flow as flow  # noqa: E402

PROXY_SCRIPT = Path(__file__).resolve().parent / "connect_proxy.py"
UPDATER = "quorvane-updater/1.0.0"
TARGET = f"{harness.APP_HOST}:{harness.DEFAULT_PORT}"
PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy")
GNOME = {"GSETTINGS_BACKEND": "dconf", "XDG_CURRENT_DESKTOP": "GNOME"}

OPTIONS: argparse.Namespace
SESSION: harness.Session


def setUpModule() -> None:
    global SESSION
    SESSION = flow.SESSION = harness.start_module_session(OPTIONS)
    # Only what each case sets names a proxy.
    for name in PROXY_VARIABLES:
        SESSION.env.pop(name, None)
        SESSION.env.pop(name.upper(), None)


class ProxyCase(flow.UpdateCase):
    def setUp(self) -> None:
        super().setUp()
        self.proxy_log = self.root / "tunnels.jsonl"
        proxy = subprocess.Popen([sys.executable, str(PROXY_SCRIPT), "--log", str(self.proxy_log)],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        self.addCleanup(harness.end_process_tree, proxy)
        assert proxy.stdout is not None
        self.proxy_port = int(proxy.stdout.readline())

    def tunnels(self) -> list[dict]:
        return [json.loads(line) for line in self.proxy_log.read_text().splitlines() if line]

    def updater_tunnels(self) -> list[str]:
        return [t["target"] for t in self.tunnels() if t["user_agent"] == UPDATER and t["status"] == 200]

    def gnome_settings(self, mode: str) -> None:
        """Sets GNOME's proxy settings in the session's dconf: `mode`, and
        this test's proxy for https with no hosts left out."""
        env = {**SESSION.env, "GSETTINGS_BACKEND": "dconf"}
        for key, value in (("org.gnome.system.proxy.https host", "127.0.0.1"),
                           ("org.gnome.system.proxy.https port", str(self.proxy_port)),
                           ("org.gnome.system.proxy ignore-hosts", "[]"),
                           ("org.gnome.system.proxy mode", mode)):
            schema, name = key.split(" ")
            subprocess.run(["gsettings", "set", schema, name, value], env=env, check=True, timeout=30,
                           stdin=subprocess.DEVNULL)
        read = subprocess.run(["gsettings", "get", "org.gnome.system.proxy", "mode"], env=env, check=True,
                              timeout=30, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        self.assertEqual(read.stdout.strip(), f"'{mode}'")

    def check_and_download(self, extra_env: dict[str, str]) -> tuple[list[str], list[str]]:
        """Check for Updates…, then the download of a package that is refused;
        the updater's requests at the dev host after the check and after the
        download."""
        package = self.publish("1.1.0")
        data = bytearray(package.read_bytes())
        data[len(data) // 2] ^= 0xFF
        package.write_bytes(bytes(data))
        before = flow.snapshot(self.bundle)
        self.launch(extra_env)
        mark = SESSION.access_log.mark()

        def updater_requests() -> list[str]:
            return [r.path for r in SESSION.requests(mark) if r.user_agent == UPDATER]

        self.choose_check_for_updates()
        self.dialog_text("Update Available")
        checked = updater_requests()
        checked_tunnels = self.updater_tunnels()
        self.press("Update Available", "Install and Restart")
        text = self.dialog_text("Update Failed")
        self.assertTrue(text.startswith("The update could not be installed.\n\n"), text)
        self.press("Update Failed", "OK")
        downloaded = updater_requests()
        self.assertEqual(len(checked), 1, checked)
        self.assertTrue(checked[0].endswith("/latest.json"), checked)
        self.assertEqual(downloaded, [*checked, f"/desktop/tessarine/{package.name}"])
        self.assert_shell_alive()
        self.assertEqual(flow.snapshot(self.bundle), before)
        return checked_tunnels, self.updater_tunnels()

    def assert_through_the_proxy(self, extra_env: dict[str, str]) -> None:
        checked, downloaded = self.check_and_download(extra_env)
        # One tunnel for the feed, one more for the package: every request of
        # the updater came through the proxy.
        self.assertEqual(checked, [TARGET])
        self.assertEqual(downloaded, [TARGET, TARGET])
        # The page took the same way.
        self.assertIn(TARGET, [t["target"] for t in self.tunnels() if t["user_agent"] != UPDATER])


class GnomeManualProxy(ProxyCase):
    def test_check_and_download_go_through_gnomes_proxy(self) -> None:
        self.gnome_settings("manual")
        self.assert_through_the_proxy(GNOME)


class EnvironmentProxy(ProxyCase):
    def test_check_and_download_go_through_the_environments_proxy(self) -> None:
        self.assert_through_the_proxy({"https_proxy": f"http://127.0.0.1:{self.proxy_port}"})


class GnomeNoProxy(ProxyCase):
    def test_check_and_download_go_direct_when_gnome_says_so(self) -> None:
        self.gnome_settings("none")
        self.check_and_download({**GNOME, "https_proxy": f"http://127.0.0.1:{self.proxy_port}"})
        self.assertEqual(self.tunnels(), [])


def main() -> int:
    global OPTIONS
    OPTIONS, rest = flow.update_test_options(__doc__, "--build-dir", "--release-key")
    missing = [tool for tool in ("gsettings",) if shutil.which(tool) is None]
    if missing:
        print(f"missing tools: {', '.join(missing)}; install with: apt-get install libglib2.0-bin", file=sys.stderr)
        return 2
    flow.OPTIONS = OPTIONS
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
