#!/usr/bin/env python3
"""The user stays signed in: the app's website data is kept between runs of
the real shell, and kept to the user alone.

The hosted page is the scenario runner (tests/e2e/site/). It signs in through
the dev host's /__sign-in, which answers with a 30-day cookie that scripts
cannot read (quorvane_session, HttpOnly and Secure) and one that ends with the
browser session (quorvane_visit); the page's script sets a lasting cookie and
a session one of its own, and writes local storage and IndexedDB. The access
log shows the cookies each request sent.

  KeptBetweenRuns  after Ctrl+Q, SIGTERM, SIGKILL two seconds after the
                   sign-in, and a crash of the engine's network process, the
                   next launch sends both lasting cookies with its first
                   request, the page reads its own and its storage, and the
                   session cookies are gone
  Private          under umask 000 the data and cache folders are 0700 and
                   the cookie database 0600; a data folder and a database
                   that others could read are narrowed, each with one line
                   on standard error
  Incognito        a shell whose main window is set to incognito (a test
                   build) sees none of the app's store, and what its page
                   stores reaches no file

usage: python3 test_website_data.py --shell <path> --incognito-shell <path>
                                    --state-dir <dir> [--dev-cert <cert.pem>]
                                    [--keep-temp]
"""

from __future__ import annotations

import argparse
import os
import shutil
import signal
import sqlite3
import stat
import sys
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from scenario import PageRunner, ScenarioSite, start_session  # noqa: E402

WAIT = 60.0
IDENTIFIER = "com.quorvane.tessarine"
APP_PAGE = "/?mode=app&ch=desktop"
# The sign-in's cookies and the page script's (the dev host also gives every
# new visitor a quorvane_visitor cookie of its own).
SIGN_IN_COOKIES = ("quorvane_session", "quorvane_visit", "quorvane_theme", "quorvane_draft")
OPTIONS: argparse.Namespace
SESSION: harness.Session
SITE: ScenarioSite


def setUpModule() -> None:
    global SESSION, SITE
    SESSION, SITE = start_session(OPTIONS, "quorvane-e2e-website-data-")


def data_folder() -> Path:
    return Path(SESSION.env["XDG_DATA_HOME"]) / IDENTIFIER


def cache_folder() -> Path:
    return Path(SESSION.env["XDG_CACHE_HOME"]) / IDENTIFIER


def cookie_database() -> Path:
    return data_folder() / "cookies.sqlite"


def mode_of(path: Path) -> int:
    return stat.S_IMODE(path.stat().st_mode)


def sign_in(name: str) -> str:
    """Page code: signs in as `name`, sets the script's cookies and writes
    the storages; answers what the page then reads."""
    return f"""
        const answer = await fetch("/__sign-in?run={name}", {{ cache: "no-store" }});
        document.cookie = "quorvane_theme={name}; max-age=2592000; path=/; secure; samesite=lax";
        document.cookie = "quorvane_draft={name}; path=/; secure; samesite=lax";
        localStorage.setItem("quorvane-run", "{name}");
        const db = await new Promise((resolve, reject) => {{
            const opening = indexedDB.open("quorvane-e2e", 1);
            opening.onupgradeneeded = () => opening.result.createObjectStore("runs");
            opening.onsuccess = () => resolve(opening.result);
            opening.onerror = () => reject(String(opening.error));
        }});
        await new Promise((resolve, reject) => {{
            const writing = db.transaction("runs", "readwrite");
            writing.objectStore("runs").put("{name}", "last");
            writing.oncomplete = resolve;
            writing.onerror = () => reject(String(writing.error));
        }});
        db.close();
        return {{ status: answer.status, cookie: document.cookie }};
    """


# What the page reads back: its cookies (the HttpOnly ones stay hidden), its
# local storage and its IndexedDB record (null when there is none).
READ_BACK = """
    const names = await indexedDB.databases();
    let last = null;
    if (names.some((d) => d.name === "quorvane-e2e")) {
        const db = await new Promise((resolve, reject) => {
            const opening = indexedDB.open("quorvane-e2e", 1);
            opening.onupgradeneeded = () => opening.result.createObjectStore("runs");
            opening.onsuccess = () => resolve(opening.result);
            opening.onerror = () => reject(String(opening.error));
        });
        last = await new Promise((resolve, reject) => {
            const reading = db.transaction("runs").objectStore("runs").get("last");
            reading.onsuccess = () => resolve(reading.result ?? null);
            reading.onerror = () => reject(String(reading.error));
        });
        db.close();
    }
    return { cookie: document.cookie, stored: localStorage.getItem("quorvane-run"), last };
"""


class WebsiteDataCase(unittest.TestCase):
    runner: PageRunner

    def setUp(self) -> None:
        self.runner = PageRunner(SESSION, SITE)
        self.running: list[harness.Launched] = []
        self.addCleanup(self.end_all)

    def launch(self, shell: str = "", umask: int | None = None) -> harness.Launched:
        argv = [shell or OPTIONS.shell]
        if umask is not None:
            argv = ["/bin/sh", "-c", f'umask {umask:03o} && exec "$0"', *argv]
        launched = self.runner.launch(argv)
        self.running.append(launched)
        return launched

    def end_all(self) -> None:
        """Ends every shell this test started: the next launch must be a
        first one, not a second launch that hands over to a running shell."""
        while self.running:
            SESSION.end(self.running.pop())

    def signed_in(self, name: str) -> None:
        outcome = self.runner.run(sign_in(name))
        self.assertTrue(outcome.ok, str(outcome))
        self.assertEqual(outcome.value["status"], 204)  # type: ignore[index]
        # The page sees its own cookies, never the sign-in's HttpOnly ones.
        self.assertEqual(harness.parse_cookies(outcome.value["cookie"]),  # type: ignore[index]
                         {"quorvane_theme": name, "quorvane_draft": name})
        sent = self.runner.run("return 1;").request.cookies
        self.assertEqual({k: v for k, v in sent.items() if k in SIGN_IN_COOKIES},
                         {"quorvane_session": name, "quorvane_visit": name, "quorvane_theme": name,
                          "quorvane_draft": name}, "the cookies reach the host in this run")

    def quit(self, shell: harness.Launched) -> None:
        SESSION.press(SESSION.find_window(shell, WAIT), "ctrl+q")
        self.assertEqual(shell.popen.wait(WAIT), 0, shell.output_tail())

    def first_page_request(self, shell: harness.Launched) -> harness.Request:
        return SESSION.wait_for_request(APP_PAGE, WAIT, since=shell)


class KeptBetweenRuns(WebsiteDataCase):
    def end(self, shell: harness.Launched, how: str, signed_in_at: float) -> None:
        if how == "Ctrl+Q":
            self.quit(shell)
            return
        if how == "SIGTERM":
            shell.popen.send_signal(signal.SIGTERM)
            shell.popen.wait(WAIT)
            return
        time.sleep(max(0.0, signed_in_at + 2.0 - time.monotonic()))
        if how == "SIGKILL":
            shell.popen.send_signal(signal.SIGKILL)
            shell.popen.wait(WAIT)
            return
        # The engine's network process, which holds the cookies, crashes; the
        # shell is then quit as usual.
        network = [pid for pid in harness.descendants(shell.pid)
                   if harness.process_name(pid).startswith("WebKitNetwork")]
        self.assertEqual(len(network), 1, f"network processes: {network}")
        os.kill(network[0], signal.SIGKILL)
        self.quit(shell)

    def test_signed_in_after_every_way_the_shell_ends(self) -> None:
        for how in ("Ctrl+Q", "SIGTERM", "SIGKILL", "network crash"):
            with self.subTest(ended_by=how):
                try:
                    self.check_signed_in_after(how)
                finally:
                    self.end_all()

    def check_signed_in_after(self, how: str) -> None:
        name = "ended-by-" + how.replace("+", "-").replace(" ", "-").lower()
        shell = self.launch()
        self.signed_in(name)
        self.end(shell, how, time.monotonic())

        again = self.launch()
        sent = self.first_page_request(again).cookies
        self.assertEqual(sent.get("quorvane_session"), name, f"the sign-in's cookie, sent: {sent}")
        self.assertEqual(sent.get("quorvane_theme"), name, f"the script's cookie, sent: {sent}")
        self.assertNotIn("quorvane_visit", sent, "a session cookie ends with the app")
        self.assertNotIn("quorvane_draft", sent, "a session cookie ends with the app")
        outcome = self.runner.run(READ_BACK)
        self.assertTrue(outcome.ok, str(outcome))
        self.assertEqual(harness.parse_cookies(outcome.value["cookie"]), {"quorvane_theme": name})  # type: ignore[index]
        self.assertEqual(outcome.value["stored"], name, "local storage")  # type: ignore[index]
        self.assertEqual(outcome.value["last"], name, "IndexedDB")  # type: ignore[index]


class Private(WebsiteDataCase):
    def test_the_store_is_the_users_alone_under_a_permissive_umask(self) -> None:
        # Left open by an earlier version or by hand: a folder and a database
        # that others may read. The cache folder is made afresh.
        data_folder().mkdir(parents=True, exist_ok=True)
        data_folder().chmod(0o755)
        cookie_database().touch()
        cookie_database().chmod(0o644)
        if cache_folder().exists():
            shutil.rmtree(cache_folder())

        shell = self.launch(umask=0o000)
        self.signed_in("private")
        self.quit(shell)

        self.assertEqual(oct(mode_of(data_folder())), oct(0o700))
        self.assertEqual(oct(mode_of(cache_folder())), oct(0o700))
        self.assertEqual(oct(mode_of(cookie_database())), oct(0o600))
        # SQLite gives its journal the database's modes.
        for extra in data_folder().glob("cookies.sqlite-*"):
            self.assertEqual(oct(mode_of(extra)), oct(0o600), extra)
        with sqlite3.connect(f"file:{cookie_database()}?mode=ro", uri=True) as db:
            kept = dict(db.execute("SELECT name, value FROM moz_cookies WHERE name IN (?, ?, ?, ?)", SIGN_IN_COOKIES))
        self.assertEqual(kept, {"quorvane_session": "private", "quorvane_theme": "private"})
        said = [line for line in shell.output_tail(200).splitlines() if line.startswith("website data:")]
        self.assertEqual(said, [
            f"website data: {data_folder()} was open to other users (mode 0755); narrowed to 0700",
            f"website data: {cookie_database()} was open to other users (mode 0644); narrowed to 0600",
        ])


def snapshot(*folders: Path) -> dict[str, tuple[int, int]]:
    """Every file below the folders, with its size and modification time."""
    seen: dict[str, tuple[int, int]] = {}
    for folder in folders:
        for path in folder.rglob("*"):
            if path.is_file():
                info = path.stat()
                seen[str(path)] = (info.st_size, info.st_mtime_ns)
    return seen


def files_holding(folder: Path, marker: bytes) -> list[str]:
    found = []
    for path in folder.rglob("*"):
        try:
            if path.is_file() and not path.is_symlink() and marker in path.read_bytes():
                found.append(str(path))
        except OSError:
            pass
    return found


class Incognito(WebsiteDataCase):
    def test_an_incognito_window_sees_nothing_of_the_store_and_leaves_nothing(self) -> None:
        shell = self.launch()
        self.signed_in("before-incognito")
        self.quit(shell)
        before = snapshot(data_folder(), cache_folder())

        incognito = self.launch(OPTIONS.incognito_shell)
        sent = self.first_page_request(incognito).cookies
        self.assertEqual(sent, {}, "no cookie of the app's store")
        outcome = self.runner.run(READ_BACK)
        self.assertTrue(outcome.ok, str(outcome))
        self.assertEqual(outcome.value, {"cookie": "", "stored": None, "last": None})
        marker = "kept-by-no-file"
        self.signed_in(marker)
        self.quit(incognito)

        home = Path(SESSION.env["HOME"])
        self.assertEqual(files_holding(home, marker.encode()), [], "what the incognito page stored")
        self.assertEqual(snapshot(data_folder(), cache_folder()), before, "the app's store is untouched")

        # The app's own store still holds its sign-in.
        shell = self.launch()
        self.assertEqual(self.first_page_request(shell).cookies.get("quorvane_session"), "before-incognito")


def main() -> int:
    global OPTIONS
    OPTIONS, rest = harness.shell_test_options(__doc__)
    extra = argparse.ArgumentParser(add_help=False)
    extra.add_argument("--incognito-shell", required=True, help="the shell built with an incognito main window")
    known, rest = extra.parse_known_args(rest)
    OPTIONS.incognito_shell = str(Path(known.incognito_shell).resolve())
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
