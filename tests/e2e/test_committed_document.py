#!/usr/bin/env python3
"""Page calls are judged by the document that made them, in the real shell.

A page the policy refuses may send the window elsewhere, even to the app: the
webview then shows the navigation's target as its address as soon as the
redirect is seen, while the refusing page lives on and runs its scripts until
the new page commits (or forever, if it stops the load). The shell decides
on the document that sent each call, so none of its calls may pass. The
test's own server holds the app's answer back (the dev host passes
/__upstream/ on to it), so the navigation stays under way for as long as the
test needs.

  RedirectToTheApp  a refused page starts a navigation that a redirect sends
                    to the app, answered slowly: every call it makes before
                    and during the navigation is refused and the window keeps
                    its title; the app page that commits has its rights at
                    once
  StoppedRedirect   the same, and the refused page then stops the load: its
                    calls stay refused
  FrameMovesTheTop  a frame of another site inside the app page moves the
                    window to its own page after a click, and that page does
                    the same as above
  AddressWithCredentials
                    the window sent to the app's address with a user name and
                    password: the app page there has its rights

usage: python3 test_committed_document.py --shell <path> --state-dir <dir>
                                          [--dev-cert <cert.pem>] [--keep-temp]
"""

from __future__ import annotations

import argparse
import json
import sys
import threading
import unittest
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from scenario import Outcome, ScenarioCase, ScenarioSite, start_session  # noqa: E402

WAIT = 60.0  # generous bound for any one wait; not a speed check
APP_HOST = f"{harness.APP_HOST}:{harness.DEFAULT_PORT}"
APP_ORIGIN = f"https://{APP_HOST}"
ELSEWHERE_HOST = f"elsewhere.localhost:{harness.DEFAULT_PORT}"
ELSEWHERE_ORIGIN = f"https://{ELSEWHERE_HOST}"
UPSTREAM_PORT = harness.DEFAULT_PORT + 2
# Covers the page with one element for a person's click at 200,200.
COVER = "position: fixed; inset: 0; display: block; background: #fff; z-index: 10"

# What the outside page tries: each would show the user something as the
# app's or change the app's window. All are granted to the app's pages.
CALLS = [
    ("plugin:window|set_title", {"title": "Taken over"}),
    ("plugin:notification|is_permission_granted", {}),
    ("plugin:notification|notify", {"options": {"title": "Taken over", "body": "from outside"}}),
    ("open_report_window", {"path": "/", "title": "Taken over"}),
    ("save_text_file", {"suggestedName": "taken-over.txt", "contents": "x"}),
    ("plugin:webview|print", {}),
]
# Each call several times over, as a page would keep trying.
ROUNDS = 4

OPTIONS: argparse.Namespace
SESSION: harness.Session
SITE: ScenarioSite
UPSTREAM: "HeldServer"


def js(value: object) -> str:
    return json.dumps(value, ensure_ascii=True)


class HeldServer:
    """The app's answers to /__upstream/, held back until released: the
    scenario runner's page, which reports ready for the query's step."""

    def __init__(self, page: bytes):
        self.page = page
        self.arrived = threading.Event()
        self.release = threading.Event()
        self.requests: list[str] = []
        server = self

        class Handler(harness.UpstreamHandler):
            def do_GET(self) -> None:  # noqa: N802 (the library's name)
                server.requests.append(self.path)
                server.arrived.set()
                server.release.wait(WAIT * 2)
                try:
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html; charset=utf-8")
                    self.send_header("Content-Length", str(len(server.page)))
                    self.end_headers()
                    self.wfile.write(server.page)
                except OSError:
                    pass  # the browser gave up on it (a stopped load)

        self.httpd = harness.serve_upstream(UPSTREAM_PORT, Handler)

    def hold(self) -> None:
        self.arrived.clear()
        self.release.clear()

    def close(self) -> None:
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def setUpModule() -> None:
    global SESSION, SITE, UPSTREAM
    SESSION, SITE = start_session(OPTIONS, "quorvane-e2e-document-", upstream_port=UPSTREAM_PORT)
    UPSTREAM = HeldServer((SITE.root / "index.html").read_bytes())
    unittest.addModuleCleanup(UPSTREAM.close)
    ScenarioCase.session, ScenarioCase.site, ScenarioCase.shell_argv = SESSION, SITE, [OPTIONS.shell]


def refusal(command: str) -> str:
    return f"Command {command} not allowed by ACL"


def calls_code(before: str = "") -> str:
    """A step that makes every call ROUNDS times and returns each answer."""
    return f"""
        {before}
        const answers = [];
        for (let round = 0; round < {ROUNDS}; round += 1) {{
          for (const [command, args] of {js(CALLS)}) {{
            try {{
              answers.push([command, "answered", await quorvaneInvoke(command, args)]);
            }} catch (error) {{
              answers.push([command, "refused", String(error)]);
            }}
          }}
        }}
        return {{ href: location.href, answers }};
    """


class DocumentCase(ScenarioCase):
    """One shell per class, on the app's runner page."""

    def setUp(self) -> None:
        self.title = SESSION.window_title(self.window)
        self.windows = SESSION.program_windows(self.shell)
        UPSTREAM.hold()

    def tearDown(self) -> None:
        UPSTREAM.release.set()
        if self.shell.alive() and self.run_step("return location.origin;").value != APP_ORIGIN:
            self.runner.navigate(f"{APP_ORIGIN}/")

    def assert_all_refused(self, outcome: Outcome, when: str) -> None:
        self.assertTrue(outcome.ok, f"{when}: {outcome}")
        self.assertEqual(outcome.origin, ELSEWHERE_ORIGIN, when)
        answers = outcome.value["answers"]  # type: ignore[index]
        self.assertEqual(len(answers), ROUNDS * len(CALLS), when)
        for command, how, answer in answers:
            self.assertEqual((command, how, answer), (command, "refused", refusal(command)), when)

    def assert_window_untouched(self, when: str) -> None:
        self.assertEqual(SESSION.window_title(self.window), self.title, f"{when}: the window was retitled")
        self.assertEqual(SESSION.program_windows(self.shell), self.windows, f"{when}: a window came or went")

    def redirect_to_held_app(self) -> int:
        """From the outside page now shown: starts a navigation that a
        redirect sends to the app, whose answer is held. Returns the step the
        app page will be ready for."""
        going = self.runner.next_step
        landing = going + 2  # after the step that calls during the navigation
        self.runner.start(f"location.href = {js(f'{ELSEWHERE_ORIGIN}/__redirect-upstream?step={landing}')};"
                          " return 'going';")
        self.assertTrue(UPSTREAM.arrived.wait(WAIT), "the redirect to the app never reached it")
        self.assertEqual(parse_qs(urlsplit(UPSTREAM.requests[-1]).query).get("step"), [str(landing)])
        return landing

    def outside_page_is_refused_around_a_redirect(self, stop: bool) -> None:
        ready = self.runner.navigate(f"{ELSEWHERE_ORIGIN}/")
        self.assertEqual((ready.origin, ready.top), (ELSEWHERE_ORIGIN, True))
        self.assert_all_refused(self.run_step(calls_code()), "before the navigation")
        self.assert_window_untouched("before the navigation")

        landing = self.redirect_to_held_app()
        # The app's answer is held: the navigation is under way, and the
        # webview shows the app's address meanwhile.
        during = self.run_step(calls_code("window.stop(); await e2e.sleep(300);" if stop else ""))
        self.assert_all_refused(during, "after the load was stopped" if stop else "during the navigation")
        self.assertFalse(UPSTREAM.release.is_set())
        self.assert_window_untouched("during the navigation")

        if stop:
            UPSTREAM.release.set()
            self.runner.next_step = landing  # the step the runner would have waited for is gone with the load
            self.assert_all_refused(self.run_step(calls_code("await e2e.sleep(500);")), "long after the stop")
            self.assert_window_untouched("long after the stop")
            return

        self.app_page_commits_with_its_rights(landing)

    def app_page_commits_with_its_rights(self, landing: int) -> None:
        """Lets the held answer go: the app's page commits and has its rights
        at once (the call its script makes while the document is still being
        parsed is granted); the window is still untouched."""
        UPSTREAM.release.set()
        ready = self.runner.wait_ready(landing, WAIT, host=APP_HOST)
        self.assertEqual((ready.origin, ready.top), (APP_ORIGIN, True))
        self.runner.next_step = landing
        self.assert_answer(self.run_step("return await window.earlyCall;"), {"value": True})
        self.assert_window_untouched("after the app's page committed")


class RedirectToTheApp(DocumentCase):
    def test_a_refused_page_redirected_to_the_app_gets_nothing(self) -> None:
        self.outside_page_is_refused_around_a_redirect(stop=False)


class StoppedRedirect(DocumentCase):
    def test_a_refused_page_that_stops_its_redirect_gets_nothing(self) -> None:
        self.outside_page_is_refused_around_a_redirect(stop=True)


class FrameMovesTheTop(DocumentCase):
    def test_a_frame_that_moves_the_window_gets_nothing(self) -> None:
        # The frame's link sends the whole window to the frame's own site, as
        # a click on it may; the page there reports ready for `landing`.
        landing = self.runner.next_step + 2
        outcome = self.runner.run_in_frame(f"{ELSEWHERE_ORIGIN}/frame.html", f"""
            const e = document.createElement("a");
            e.textContent = "follow me";
            e.style = {js(COVER)};
            e.href = {js(f"{ELSEWHERE_ORIGIN}/?step={landing}")};
            e.target = "_top";
            document.body.append(e);
            return "ready";
        """)
        self.assertEqual((outcome.ok, outcome.top), (True, False), str(outcome))
        self.assert_answer(self.run_step(f"""
            const frame = document.querySelector("#frames iframe:last-of-type");
            frame.style = {js(COVER + "; width: 100vw; height: 100vh; border: 0")};
            return "covered";
        """), "covered")
        SESSION.focus(self.window)
        SESSION.x("xdotool", "mousemove", "--window", self.window, "200", "200", "click", "1")
        ready = self.runner.wait_ready(landing, WAIT, host=ELSEWHERE_HOST)
        self.assertEqual((ready.origin, ready.top), (ELSEWHERE_ORIGIN, True))
        self.runner.next_step = landing

        self.assert_all_refused(self.run_step(calls_code()), "on the frame's page")
        self.assert_window_untouched("on the frame's page")
        landing = self.redirect_to_held_app()
        self.assert_all_refused(self.run_step(calls_code()), "during the frame's page's navigation")
        self.assert_window_untouched("during the frame's page's navigation")
        self.app_page_commits_with_its_rights(landing)


class AddressWithCredentials(DocumentCase):
    def test_the_app_at_an_address_with_a_user_name_has_its_rights(self) -> None:
        # Anything may send the window to the app's address with a user name
        # and password in it: the webview commits it so, and the document
        # reports its address without them. The page is still the app's.
        landing = self.runner.next_step + 1
        self.runner.submit({"navigate": f"https://tess:s3cret@{APP_HOST}/?step={landing}"})
        ready = self.runner.wait_ready(landing, WAIT, host=APP_HOST)
        self.assertEqual((ready.origin, ready.top), (APP_ORIGIN, True))
        self.assert_answer(self.run_step("return await window.earlyCall;"), {"value": True})
        self.assert_answer(self.run_step("""
            await quorvaneInvoke("plugin:window|set_title", { title: "Still the app" });
            return await quorvaneInvoke("plugin:notification|is_permission_granted", {});
        """), True)
        self.assertEqual(SESSION.window_title(self.window), "Still the app")


def main() -> int:
    global OPTIONS
    OPTIONS, rest = harness.shell_test_options(__doc__)
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
