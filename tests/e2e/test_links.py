#!/usr/bin/env python3
"""Where links go in the real shell: new windows and links out of the app
open in the user's default browser, and the app stays.

The default browser is a program of the test's own, registered as the
handler of http, https and mailto addresses through a desktop file and
mimeapps.list in the session's own data and configuration folders; it
writes down each address it is given.

  Admitted   target=_blank and window.open from the hosted page reach the
             browser; a click on a link outside the app reaches the browser
             and the app still shows; a redirect to another host stays in
             the window; the context menu's "Open Link in Browser" (chosen
             through the accessibility tree) reaches the browser
  Refused    a cross-origin frame's new-window links and outside links, and
             a refused page's new-window links, open nothing

usage: python3 test_links.py --shell <path> --state-dir <dir>
                                      [--dev-cert <cert.pem>] [--keep-temp]
"""

from __future__ import annotations

import argparse
import json
import sys
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from scenario import ScenarioCase, ScenarioSite, start_session  # noqa: E402

WAIT = 60.0  # generous bound for any one wait; not a speed check
# How long something that should not happen is given to happen anyway.
SETTLE = 3.0

APP_HOST = f"{harness.APP_HOST}:{harness.DEFAULT_PORT}"
APP_ORIGIN = f"https://{APP_HOST}"
ELSEWHERE_HOST = f"elsewhere.localhost:{harness.DEFAULT_PORT}"
ELSEWHERE_ORIGIN = f"https://{ELSEWHERE_HOST}"
BROWSER_DESKTOP_FILE = "quorvane-test-browser.desktop"
APP_NAME = "quorvane-shell"

OPTIONS: argparse.Namespace
SESSION: harness.Session
SITE: ScenarioSite
OPENED: Path  # the test browser's record: one JSON line per launch

BROWSER = """\
import json, sys
from pathlib import Path
with open(Path(__file__).with_name("opened.jsonl"), "a", encoding="utf-8") as record:
    record.write(json.dumps(sys.argv[1:]) + "\\n")
"""

# Covers the page with one link (or button) for a person's click at 200,200.
COVER = "position: fixed; inset: 0; display: block; background: #fff; z-index: 10"


def js(value: object) -> str:
    return json.dumps(value, ensure_ascii=True)


def register_browser(session: harness.Session) -> Path:
    """The test's browser as the default for http, https and mailto."""
    assert session.tmp is not None
    folder = session.tmp / "browser"
    folder.mkdir()
    (folder / "browser.py").write_text(BROWSER, encoding="utf-8")
    home = session.tmp / "home"
    applications = home / ".local/share/applications"
    applications.mkdir(parents=True, exist_ok=True)
    schemes = ["http", "https", "mailto"]
    (applications / BROWSER_DESKTOP_FILE).write_text(
        "[Desktop Entry]\nType=Application\nName=Test Browser\n"
        f"Exec={sys.executable} {folder / 'browser.py'} %u\n"
        f"MimeType={''.join(f'x-scheme-handler/{s};' for s in schemes)}\nNoDisplay=true\n", encoding="utf-8")
    (home / ".config/mimeapps.list").write_text(
        "[Default Applications]\n" + "".join(f"x-scheme-handler/{s}={BROWSER_DESKTOP_FILE}\n" for s in schemes),
        encoding="utf-8")
    return folder / "opened.jsonl"


def setUpModule() -> None:
    global SESSION, SITE, OPENED
    SESSION, SITE = start_session(OPTIONS, "quorvane-e2e-links-")
    OPENED = register_browser(SESSION)
    SESSION.env.update(harness.ACCESSIBLE_ENV)
    ScenarioCase.session, ScenarioCase.site, ScenarioCase.shell_argv = SESSION, SITE, [OPTIONS.shell]


def opened() -> list[str]:
    return [args[0] for args in harness.read_json_lines(OPENED) if args]  # type: ignore[index]


class LinkCase(ScenarioCase):
    def setUp(self) -> None:
        self.before = SESSION.program_windows(self.shell)

    def remove_test_elements(self) -> None:
        self.run_step("document.querySelectorAll('[data-test]').forEach((e) => e.remove()); return null;")

    def output_mark(self) -> int:
        return self.shell.output.stat().st_size

    def output_since(self, mark: int) -> str:
        with open(self.shell.output, "rb") as f:
            f.seek(mark)
            return f.read().decode("utf-8", "replace")

    def click(self) -> None:
        """A person's click in the middle of what covers the page."""
        SESSION.focus(self.window)
        SESSION.x("xdotool", "mousemove", "--window", self.window, "200", "200", "click", "1")

    def cover_with(self, element: str, code: str = "") -> None:
        self.assert_answer(self.run_step(f"""
            const e = document.createElement("{element}");
            e.dataset.test = "";
            e.textContent = "follow me";
            e.style = {js(COVER)};
            {code}
            document.body.append(e);
            return "ready";
        """), "ready")
        self.addCleanup(self.remove_test_elements)

    def browser_gets(self, address: str, count_before: int) -> None:
        got = SESSION.wait_until(opened, lambda seen: len(seen) > count_before, WAIT)
        self.assertEqual(got[count_before:], [address], "the browser got something else")  # type: ignore[index]

    def browser_gets_nothing(self, count_before: int) -> None:
        time.sleep(SETTLE)
        self.assertEqual(opened()[count_before:], [])

    def app_still_shown(self) -> None:
        outcome = self.run_step("return location.href;")
        self.assertEqual((outcome.origin, outcome.top), (APP_ORIGIN, True))
        self.assertEqual(SESSION.program_windows(self.shell), self.before, "a window came or went")


class Admitted(LinkCase):
    def test_new_windows_open_in_the_browser(self) -> None:
        cases = [
            ("target=_blank", "a", f"{ELSEWHERE_ORIGIN}/blank.html", "e.href = {address}; e.target = '_blank';"),
            ("window.open", "button", f"{ELSEWHERE_ORIGIN}/opened.html",
             "e.onclick = () => { window.open({address}); };"),
            ("mail", "a", "mailto:someone@example.com", "e.href = {address}; e.target = '_blank';"),
        ]
        for what, element, address, code in cases:
            with self.subTest(what):
                count = len(opened())
                self.cover_with(element, code.replace("{address}", js(address)))
                self.click()
                self.browser_gets(address, count)
                self.app_still_shown()
                self.remove_test_elements()

    def test_link_out_of_the_app_opens_in_the_browser(self) -> None:
        count = len(opened())
        address = f"{ELSEWHERE_ORIGIN}/outside.html"
        self.cover_with("a", f"e.href = {js(address)};")
        mark = SESSION.access_log.mark()
        self.click()
        self.browser_gets(address, count)
        self.app_still_shown()
        self.assertFalse([r for r in SESSION.requests(mark) if r.http_host == ELSEWHERE_HOST])

    def test_context_menu_opens_a_link_in_the_browser(self) -> None:
        count = len(opened())
        address = f"{APP_ORIGIN}/chosen.html"
        self.cover_with("a", f"e.href = {js(address)};")
        SESSION.focus(self.window)
        SESSION.x("xdotool", "mousemove", "--window", self.window, "200", "200", "click", "3")
        items = SESSION.accessible("popup", APP_NAME)
        harness.log(f"context menu: {items}")
        self.assertIn("Open Link in Browser", items)
        # Nothing that would do nothing: the shell opens no windows for pages.
        self.assertFalse([item for item in items if "New Window" in item], items)  # type: ignore[union-attr]
        self.assertEqual(SESSION.accessible("activate", APP_NAME, "menu item", "Open Link in Browser"),
                         {"done": True})
        # Even an address of the app: the person chose the browser.
        self.browser_gets(address, count)
        self.app_still_shown()

    def test_redirect_to_another_host_stays_in_the_window(self) -> None:
        count = len(opened())
        # The click leads to a page of the app, which sends the window on;
        # the page there waits for the step after the one that sets it up.
        step = self.runner.next_step + 1
        self.cover_with("a", f"e.href = {js(f'{APP_ORIGIN}/__redirect-elsewhere?step={step}')};")
        self.click()
        ready = self.runner.wait_ready(step, WAIT, host=ELSEWHERE_HOST)
        self.assertEqual((ready.origin, ready.top), (ELSEWHERE_ORIGIN, True))
        self.browser_gets_nothing(count)
        ready = self.runner.navigate(f"{APP_ORIGIN}/")
        self.assertEqual(ready.origin, APP_ORIGIN)


class Refused(LinkCase):
    def test_a_frame_of_another_origin_opens_nothing(self) -> None:
        count = len(opened())
        blank = f"{ELSEWHERE_ORIGIN}/from-frame.html"
        opens = f"{ELSEWHERE_ORIGIN}/frame-opened.html"
        outside = f"https://outside.localhost:{harness.DEFAULT_PORT}/from-frame.html"
        cases = [
            ("target=_blank", "a", f"e.href = {js(blank)}; e.target = '_blank';", f"new window for {blank} refused"),
            ("window.open", "button", f"e.onclick = () => {{ window.open({js(opens)}); }};",
             f"new window for {opens} refused"),
            # A link out of the app in a frame moves the frame, as before.
            ("link out", "a", f"e.href = {js(outside)};", None),
        ]
        for what, element, code, line in cases:
            with self.subTest(what):
                mark = self.output_mark()
                outcome = self.runner.run_in_frame(f"{ELSEWHERE_ORIGIN}/frame.html", f"""
                    const e = document.createElement({js(element)});
                    e.textContent = "follow me";
                    e.style = {js(COVER)};
                    {code}
                    document.body.append(e);
                    return "ready";
                """)
                self.assertEqual((outcome.ok, outcome.top), (True, False), str(outcome))
                self.assert_answer(self.run_step(f"""
                    const frame = document.querySelector("#frames iframe:last-of-type");
                    frame.dataset.test = "";
                    frame.style = {js(COVER + "; width: 100vw; height: 100vh; border: 0")};
                    return "covered";
                """), "covered")
                self.addCleanup(self.remove_test_elements)
                self.click()
                if line is not None:
                    deadline = time.monotonic() + WAIT
                    while line not in self.output_since(mark) and time.monotonic() < deadline:
                        time.sleep(0.1)
                    self.assertIn(line, self.output_since(mark))
                self.browser_gets_nothing(count)
                self.app_still_shown()
                self.remove_test_elements()

    def test_a_refused_page_opens_nothing(self) -> None:
        count = len(opened())
        ready = self.runner.navigate(f"{ELSEWHERE_ORIGIN}/")
        self.assertEqual(ready.origin, ELSEWHERE_ORIGIN)
        target = f"{ELSEWHERE_ORIGIN}/from-refused.html"
        mark = self.output_mark()
        self.cover_with("a", f"e.href = {js(target)}; e.target = '_blank';")
        self.click()
        deadline = time.monotonic() + WAIT
        while f"new window for {target} refused" not in self.output_since(mark) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIn(f"new window for {target} refused: the page", self.output_since(mark))
        self.browser_gets_nothing(count)
        ready = self.runner.navigate(f"{APP_ORIGIN}/")
        self.assertEqual(ready.origin, APP_ORIGIN)


def main() -> int:
    global OPTIONS
    OPTIONS, rest = harness.shell_test_options(__doc__, **harness.ACCESSIBLE_NEEDS)
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
