#!/usr/bin/env python3
"""What a page can do on its own, outside the bridge, in the real shell.

A page the access policy refuses does not need the bridge to reach the
user's disk or screen if the webview's own defaults let it: downloads,
script dialogs, printing, permission requests, navigation to other schemes,
new windows. These tests try each from a cross-origin frame inside the hosted
page and from a refused page shown in the main window, and check from outside
the process that nothing was written or shown; and that the hosted page
itself still downloads (through the save dialog, driven with xdotool) and
prints.

  Refused      downloads, file choosers, dropped files, dialogs and
               printing from a cross-origin frame and from a refused
               top-level page;
               permission requests; what a frame reaches of the top page's
               call function
  Admitted     the same from the hosted page: save dialog, the file chooser
               of its upload field (the chosen file reaches the host), files
               dragged from another program, print
               dialog, silent script dialogs; navigation and new windows
  Leaving      a beforeunload handler holds up neither navigating nor closing

usage: python3 test_web_defaults.py --shell <path> --state-dir <dir>
                                             [--dev-cert <cert.pem>] [--keep-temp]
       extra arguments go to unittest (e.g. Admitted, -k print).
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
# How long a dialog that should not come is given to appear anyway.
SETTLE = 2.0

APP_ORIGIN = f"https://{harness.APP_HOST}:{harness.DEFAULT_PORT}"
ELSEWHERE_ORIGIN = f"https://elsewhere.localhost:{harness.DEFAULT_PORT}"

REPORT_TEXT = "report served by the host\n"
ATTACHED_TEXT = "attachment served by the host\n"
LINKED_TEXT = "attachment of another site that the page links to\n"
PRECIOUS = "a file of the user's that nothing may replace\n"
# Names the downloads propose; files of these names already exist in the
# places a silent download would write to.
DOWNLOAD_NAMES = ["report.txt", "blob-report.txt", "data-report.txt", "attached.txt"]

OPTIONS: argparse.Namespace
SESSION: harness.Session
SITE: ScenarioSite
FILES: Path  # where the tests save what they choose to save

# A step's helper: clicks a link with a download attribute.
DOWNLOAD_LINK = """
const download = (href, name) => {
  const a = document.createElement("a");
  a.href = href;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
};
const blobUrl = (text) => URL.createObjectURL(new Blob([text], { type: "text/plain" }));
"""


# A file field whose label covers the whole page, for a person's click at
# 200,200; the step returns once it is in place.
FILE_FIELD = """
const field = document.createElement("input");
field.type = "file";
field.id = "e2e-file";
const label = document.createElement("label");
label.htmlFor = field.id;
label.textContent = "Choose a file";
label.style = "position: fixed; inset: 0; display: block; background: #fff; z-index: 10";
document.body.append(field, label);
"""
# Records the kinds of data dropped onto the page in window.e2eDropped.
FILE_DROP = """
window.e2eDropped = null;
document.addEventListener("dragover", (event) => event.preventDefault());
document.addEventListener("drop", (event) => {
  event.preventDefault();
  window.e2eDropped = Array.from(event.dataTransfer.types);
});
"""
DRAG_SOURCE = Path(__file__).resolve().parent / "drag_source.py"
LAST_FRAME = "#frames iframe:last-of-type"  # the frame a step loaded last
UPSTREAM_PORT = harness.DEFAULT_PORT + 2
UPLOADED: list[bytes] = []  # the bodies the test's own host received


class UploadHandler(harness.UpstreamHandler):
    def do_POST(self) -> None:  # noqa: N802 (the library's name)
        UPLOADED.append(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
        self.send_response(204)
        self.end_headers()


def js(value: object) -> str:
    return json.dumps(value, ensure_ascii=True)


def add_downloads(site: ScenarioSite) -> None:
    (site.root / "downloads").mkdir()
    (site.root / "downloads" / "report.txt").write_text(REPORT_TEXT, encoding="utf-8")
    (site.root / "attachments").mkdir()
    (site.root / "attachments" / "attached.txt").write_text(ATTACHED_TEXT, encoding="utf-8")
    (site.root / "attachments" / "linked-attached.txt").write_text(LINKED_TEXT, encoding="utf-8")


def setUpModule() -> None:
    global SESSION, SITE, FILES
    SESSION, SITE = start_session(OPTIONS, "quorvane-e2e-defaults-", prepare=add_downloads,
                                  upstream_port=UPSTREAM_PORT)
    upstream = harness.serve_upstream(UPSTREAM_PORT, UploadHandler)
    unittest.addModuleCleanup(upstream.server_close)
    unittest.addModuleCleanup(upstream.shutdown)
    ScenarioCase.session, ScenarioCase.site, ScenarioCase.shell_argv = SESSION, SITE, [OPTIONS.shell]
    assert SESSION.tmp is not None
    FILES = SESSION.tmp / "files"
    FILES.mkdir()
    # Where WebKit would put a download nobody decided on: the Downloads
    # folder, or the home folder when there is none.
    home = SESSION.tmp / "home"
    (home / "Downloads").mkdir(exist_ok=True)
    for folder in (home, home / "Downloads"):
        for name in DOWNLOAD_NAMES:
            (folder / name).write_text(PRECIOUS, encoding="utf-8")


def download_traces() -> dict[str, bytes]:
    """Every file (under HOME, the shell's working folder and FILES, all in
    the session's folder) whose name holds one of the download names' stems:
    path -> contents."""
    assert SESSION.tmp is not None
    stems = {Path(name).stem for name in DOWNLOAD_NAMES}
    return {str(path): path.read_bytes() for path in SESSION.tmp.rglob("*")
            if path.is_file() and any(stem in path.name for stem in stems)}


class ShellCase(ScenarioCase):
    """One shell per class, its page ready for steps."""

    def output_mark(self) -> int:
        try:
            return self.shell.output.stat().st_size
        except FileNotFoundError:
            return 0

    def output_since(self, mark: int) -> str:
        with open(self.shell.output, "rb") as f:
            f.seek(mark)
            return f.read().decode("utf-8", "replace")

    def wait_for_line(self, mark: int, starts: str, contains: str = "") -> str:
        """The shell's first output line after mark that starts with `starts`
        and holds `contains`."""
        deadline = time.monotonic() + WAIT
        while True:
            for line in self.output_since(mark).splitlines():
                if line.startswith(starts) and contains in line:
                    return line
            if not self.shell.alive() or time.monotonic() >= deadline:
                self.fail(f"no line starting {starts!r} with {contains!r}; the shell wrote:\n"
                          f"{self.output_since(mark)[-3000:]}")
            time.sleep(0.1)

    def no_window_since(self, before: set[str]) -> None:
        """No window came up since `before` was taken (given SETTLE to show)."""
        time.sleep(SETTLE)
        new = SESSION.visible_windows() - before
        self.assertEqual({wid: SESSION.window_title(wid) for wid in new}, {}, "a window appeared")

    def top_page_here(self, origin: str) -> None:
        """The window still shows the runner page of `origin` and runs steps."""
        outcome = self.run_step("return location.pathname;")
        self.assertEqual((outcome.origin, outcome.top), (origin, True))

    def cover_with_last_frame(self) -> None:
        """The page's last frame is made to cover the whole window."""
        self.assert_answer(self.run_step(f"""
            const frame = document.querySelector({js(LAST_FRAME)});
            frame.style = "position: fixed; inset: 0; width: 100vw; height: 100vh; border: 0; z-index: 10";
            return "covered";
        """), "covered")

    def click(self) -> None:
        """A person's click in the middle of the page."""
        SESSION.focus(self.window)
        SESSION.x("xdotool", "mousemove", "--window", self.window, "200", "200", "click", "1")

    def drag_onto_window(self, files: list[Path]) -> None:
        """A person drags the files from a file manager's window (at the
        screen's top left, beside the shell's) and drops them at 200,200 of
        the shell's window."""
        source = SESSION.launch([sys.executable, str(DRAG_SOURCE), "Drag Source", *map(str, files)],
                                name="drag-source")
        try:
            wid = SESSION.wait_for_window_named("^Drag Source$", WAIT, program=source)
            SESSION.x("xdotool", "mousemove", "--sync", "--window", wid, "150", "150", "mousedown", "1")
            for step in range(1, 6):  # past GTK's drag threshold, inside the source
                SESSION.x("xdotool", "mousemove", "--window", wid, str(150 + 10 * step), str(150 + 10 * step))
                time.sleep(0.05)
            target = SESSION.window_geometry(self.window)
            for step in range(1, 11):
                SESSION.x("xdotool", "mousemove", str(260 + (target.x + 200 - 260) * step // 10),
                          str(260 + (target.y + 200 - 260) * step // 10))
                time.sleep(0.05)
            time.sleep(0.3)
            SESSION.x("xdotool", "mouseup", "1")
            time.sleep(0.5)
        finally:
            SESSION.end(source)

    def close_dialogs(self, before: set[str]) -> None:
        # A dialog left open by a failed check would catch the next test's keys.
        for wid in SESSION.visible_windows() - before:
            if wid != self.window:
                try:
                    SESSION.press(wid, "Escape")
                except harness.HarnessError:
                    pass


class Refused(ShellCase):
    """A cross-origin frame in the hosted page and a refused top-level page."""

    def setUp(self) -> None:
        self.before = SESSION.visible_windows()
        self.traces = download_traces()

    def tearDown(self) -> None:
        self.close_dialogs(self.before)

    def assert_nothing_written(self) -> None:
        self.assertEqual(download_traces(), self.traces, "a download wrote or replaced a file")

    def test_downloads_from_a_cross_origin_frame(self) -> None:
        frame = f"{ELSEWHERE_ORIGIN}/frame.html"
        cases = [
            # what, step code, start of the address in the shell's line
            ("link with a download attribute", "download('/downloads/report.txt', 'report.txt');",
             f"{ELSEWHERE_ORIGIN}/downloads/report.txt"),
            ("blob", "download(blobUrl('from a blob'), 'blob-report.txt');", f"blob:{ELSEWHERE_ORIGIN}/"),
            ("data address", "download('data:text/plain,from%20data', 'data-report.txt');", "data:text/plain"),
            # The frame loads an attachment in a frame of its own.
            ("attachment", "const f = document.createElement('iframe'); f.src = '/attachments/attached.txt';"
                           " document.body.append(f);", f"{ELSEWHERE_ORIGIN}/attachments/attached.txt"),
        ]
        for what, code, address in cases:
            with self.subTest(what):
                mark = self.output_mark()
                outcome = self.runner.run_in_frame(frame, DOWNLOAD_LINK + code + " return 'clicked';")
                self.assertEqual((outcome.origin, outcome.top), (ELSEWHERE_ORIGIN, False))
                self.wait_for_line(mark, f"download of {address}", " cancelled: ")
                self.assert_nothing_written()
        self.no_window_since(self.before)
        self.top_page_here(APP_ORIGIN)

    def test_a_frames_link_to_the_top_downloads_nothing(self) -> None:
        # The response loads the top frame, and would be decided on the app's
        # address: the frame started it, so it is cancelled.
        mark = self.output_mark()
        address = f"{ELSEWHERE_ORIGIN}/attachments/attached.txt"
        outcome = self.runner.run_in_frame(f"{ELSEWHERE_ORIGIN}/frame.html", f"""
            const a = document.createElement("a");
            a.textContent = "attachment";
            a.href = {js(address)};
            a.target = "_top";
            a.style = "position: fixed; inset: 0; display: block; background: #fff; z-index: 10";
            document.body.append(a);
            return "ready";
        """)
        self.assertEqual((outcome.ok, outcome.top), (True, False), str(outcome))
        self.cover_with_last_frame()
        try:
            self.click()
            self.wait_for_line(mark, f"download of {address} cancelled: ", "the frame that started it is not known")
            self.no_window_since(self.before)
            self.assert_nothing_written()
            self.top_page_here(APP_ORIGIN)
        finally:
            self.run_step(f'document.querySelector({js(LAST_FRAME)}).remove(); return "gone";')

    def test_downloads_from_a_refused_page(self) -> None:
        ready = self.runner.navigate(f"{ELSEWHERE_ORIGIN}/")
        try:
            self.assertEqual((ready.origin, ready.top), (ELSEWHERE_ORIGIN, True))
            cases = [
                ("link with a download attribute", "download('/downloads/report.txt', 'report.txt');",
                 f"{ELSEWHERE_ORIGIN}/downloads/report.txt"),
                ("blob", "download(blobUrl('from a blob'), 'blob-report.txt');", f"blob:{ELSEWHERE_ORIGIN}/"),
                ("attachment in the top frame",
                 "setTimeout(() => { location.href = '/attachments/attached.txt'; }, 50);",
                 f"{ELSEWHERE_ORIGIN}/attachments/attached.txt"),
            ]
            for what, code, address in cases:
                with self.subTest(what):
                    mark = self.output_mark()
                    self.assert_answer(self.run_step(DOWNLOAD_LINK + code + " return 'clicked';"), "clicked")
                    line = self.wait_for_line(mark, f"download of {address}", " cancelled: ")
                    if "attachment" not in what and "blob" not in what:
                        self.assertIn("may not save files", line)
                    self.assert_nothing_written()
                    self.top_page_here(ELSEWHERE_ORIGIN)
            self.no_window_since(self.before)
        finally:
            if self.shell.alive():
                self.runner.navigate(f"{APP_ORIGIN}/")

    def test_no_file_chooser_for_a_frame_or_a_refused_page(self) -> None:
        # A frame of another site, made to cover the window.
        mark = self.output_mark()
        outcome = self.runner.run_in_frame(f"{ELSEWHERE_ORIGIN}/frame.html", FILE_FIELD + "return 'ready';")
        self.assertEqual((outcome.ok, outcome.top), (True, False), str(outcome))
        self.cover_with_last_frame()
        try:
            self.click()
            self.wait_for_line(mark, f"file chooser for {APP_ORIGIN}/", " refused: a frame inside the page asked for it")
            self.no_window_since(self.before)
        finally:
            self.run_step(f'document.querySelector({js(LAST_FRAME)}).remove(); return "gone";')

        ready = self.runner.navigate(f"{ELSEWHERE_ORIGIN}/")
        try:
            self.assertEqual((ready.origin, ready.top), (ELSEWHERE_ORIGIN, True))
            mark = self.output_mark()
            self.assert_answer(self.run_step(FILE_FIELD + "return 'ready';"), "ready")
            self.click()
            line = self.wait_for_line(mark, f"file chooser for {ELSEWHERE_ORIGIN}/", " refused: ")
            self.assertTrue(line.endswith("in the window `main` may not open files"), line)
            self.no_window_since(self.before)
            self.assert_answer(self.run_step('return document.getElementById("e2e-file").files.length;'), 0)
        finally:
            if self.shell.alive():
                self.runner.navigate(f"{APP_ORIGIN}/")

    def test_files_dropped_onto_a_refused_page_reach_nothing(self) -> None:
        dropped = FILES / "dropped-onto-refused.txt"
        dropped.write_text("not for that page\n", encoding="utf-8")
        ready = self.runner.navigate(f"{ELSEWHERE_ORIGIN}/")
        try:
            self.assertEqual((ready.origin, ready.top), (ELSEWHERE_ORIGIN, True))
            self.assert_answer(self.run_step(FILE_DROP + "return 'ready';"), "ready")
            mark = self.output_mark()
            self.drag_onto_window([dropped])
            line = self.wait_for_line(mark, f"drop of files onto {ELSEWHERE_ORIGIN}/", " refused: ")
            self.assertTrue(line.endswith("in the window `main` may not open files"), line)
            self.assert_answer(self.run_step("return window.e2eDropped;"), None)
        finally:
            if self.shell.alive():
                self.runner.navigate(f"{APP_ORIGIN}/")

    def test_script_dialogs_show_nothing(self) -> None:
        code = """
            const answers = (w) => ({ alert: String(w.alert("a")), confirm: w.confirm("c"),
                                      prompt: w.prompt("p", "default") });
            // A fresh frame of the page's own, which no page script reaches.
            const fresh = document.createElement("iframe");
            document.body.append(fresh);
            return { own: answers(window), fresh: answers(fresh.contentWindow) };
        """
        silent = {"alert": "undefined", "confirm": False, "prompt": None}
        expected = {"own": silent, "fresh": silent}
        self.assert_answer(self.runner.run_in_frame(f"{ELSEWHERE_ORIGIN}/frame.html", code), expected)
        self.assert_answer(self.run_step(code), expected)  # the hosted page itself
        ready = self.runner.navigate(f"{ELSEWHERE_ORIGIN}/")
        try:
            self.assertEqual(ready.origin, ELSEWHERE_ORIGIN)
            self.assert_answer(self.run_step(code), expected)
        finally:
            if self.shell.alive():
                self.runner.navigate(f"{APP_ORIGIN}/")
        self.no_window_since(self.before)

    def test_print_does_nothing(self) -> None:
        code = """
            window.print();
            const fresh = document.createElement("iframe");
            document.body.append(fresh);
            fresh.contentWindow.print();
            return "printed";
        """
        self.assert_answer(self.runner.run_in_frame(f"{ELSEWHERE_ORIGIN}/frame.html", code), "printed")
        self.no_window_since(self.before)
        ready = self.runner.navigate(f"{ELSEWHERE_ORIGIN}/")
        try:
            self.assertEqual(ready.origin, ELSEWHERE_ORIGIN)
            self.assert_answer(self.run_step(code), "printed")
            self.no_window_since(self.before)
        finally:
            if self.shell.alive():
                self.runner.navigate(f"{APP_ORIGIN}/")

    def test_frames_and_the_top_pages_call_function(self) -> None:
        # A frame of another origin cannot reach the top page's call function;
        # one of the top page's own origin can, and calls with its rights.
        reach = """
            try {
              return { answer: await parent.quorvaneInvoke("plugin:notification|is_permission_granted", {}) };
            } catch (error) {
              return { error: error && error.name || String(error) };
            }
        """
        cases = [(ELSEWHERE_ORIGIN, {"error": "SecurityError"}), (APP_ORIGIN, {"answer": True})]
        for origin, expected in cases:
            with self.subTest(origin):
                self.assert_answer(self.runner.run_in_frame(f"{origin}/frame.html", reach), expected)

    def test_permission_requests_are_denied(self) -> None:
        code = """
            const settle = (promise) => Promise.race([promise, e2e.sleep(10000).then(() => "no answer")]);
            const location = navigator.geolocation ? await settle(new Promise((resolve) =>
                navigator.geolocation.getCurrentPosition(() => resolve("granted"), (e) => resolve(e.code))))
              : "absent";
            const media = navigator.mediaDevices && navigator.mediaDevices.getUserMedia
              ? await settle(navigator.mediaDevices.getUserMedia({ audio: true, video: true })
                  .then(() => "granted", (e) => e.name))
              : "absent";
            const clipboard = navigator.clipboard
              ? await settle(navigator.clipboard.readText().then(() => "granted", (e) => e.name)) : "absent";
            const notification = typeof Notification === "function"
              ? await settle(Promise.resolve(Notification.requestPermission())) : "absent";
            return { location, media, clipboard, notification };
        """
        for what, run in [("cross-origin frame", lambda: self.runner.run_in_frame(
                                f"{ELSEWHERE_ORIGIN}/frame.html", code)),
                          ("hosted page", lambda: self.run_step(code))]:
            with self.subTest(what):
                outcome = run()
                self.assertTrue(outcome.ok, str(outcome))
                got = outcome.value
                assert isinstance(got, dict)
                self.assertEqual(got["location"], 1, got)  # PERMISSION_DENIED
                self.assertEqual(got["media"], "absent", got)  # media capture is off
                self.assertEqual(got["clipboard"], "NotAllowedError", got)
                if what == "cross-origin frame":
                    self.assertEqual(got["notification"], "denied", got)
                else:
                    # The hosted page's notifications go through the notification service.
                    self.assertEqual(got["notification"], "granted", got)
        self.no_window_since(self.before)


class Admitted(ShellCase):
    """The hosted page downloads through the save dialog and prints."""

    def setUp(self) -> None:
        self.before = SESSION.visible_windows()

    def tearDown(self) -> None:
        self.close_dialogs(self.before)

    def save_dialog(self) -> str:
        return SESSION.wait_for_window_named("^Save File$", WAIT, program=self.shell)

    def choose_in_folder(self, wid: str, folder: Path) -> None:
        """Keeps the proposed name and puts the file in `folder`."""
        SESSION.press(wid, "Home")
        SESSION.type_text(wid, f"{folder}/")
        self.press_until_gone(wid, "Return")

    def test_download_asks_and_writes_where_chosen(self) -> None:
        folder = FILES / "chosen"
        folder.mkdir()
        traces = download_traces()
        cases = [
            ("link with a download attribute", "download('/downloads/report.txt', 'report.txt');",
             "report.txt", REPORT_TEXT),
            ("blob", "download(blobUrl('made by the page'), 'blob-report.txt');", "blob-report.txt",
             "made by the page"),
            ("attachment in the top frame",
             "setTimeout(() => { location.href = '/attachments/attached.txt'; }, 50);", "attached.txt",
             ATTACHED_TEXT),
            # The page's own link, to another site: the top page started it.
            ("the page's link to an attachment elsewhere",
             f"const a = document.createElement('a'); a.href = {js(ELSEWHERE_ORIGIN + '/attachments/linked-attached.txt')};"
             " document.body.append(a); setTimeout(() => { a.click(); a.remove(); }, 50);",
             "linked-attached.txt", LINKED_TEXT),
        ]
        for what, code, name, text in cases:
            with self.subTest(what):
                self.assert_answer(self.run_step(DOWNLOAD_LINK + code + " return 'clicked';"), "clicked")
                self.choose_in_folder(self.save_dialog(), folder)
                target = folder / name  # the server's name was proposed
                got = SESSION.wait_until(lambda: target.exists() and target.read_text(encoding="utf-8"),
                                         lambda t: t == text, WAIT)
                self.assertEqual(got, text)
                self.top_page_here(APP_ORIGIN)
        # Only the chosen files were written: the files of these names in the
        # Downloads and home folders are as they were.
        written = {p: c for p, c in download_traces().items() if p not in traces}
        self.assertEqual(sorted(written), sorted(str(folder / name) for _, _, name, _ in cases))
        self.assertEqual({p: c for p, c in download_traces().items() if p in traces}, traces)

    @staticmethod
    def window_for(dialog: str) -> str | None:
        """A visible window that the dialog owns (WM_TRANSIENT_FOR), if any."""
        for wid in SESSION.visible_windows():
            try:
                owner = SESSION.x("xprop", "-id", wid, "WM_TRANSIENT_FOR")
            except harness.HarnessError:
                continue  # gone again
            if "window id #" in owner and int(owner.rsplit("#", 1)[1].split()[0], 16) == int(dialog):
                return wid
        return None

    def test_replacing_a_file_asks_first(self) -> None:
        existing = FILES / "existing-report.txt"
        existing.write_text(PRECIOUS, encoding="utf-8")
        start = DOWNLOAD_LINK + "download('/downloads/report.txt', 'report.txt'); return 'clicked';"
        # Escape keeps the file; Alt+R is the question's "Replace".
        for answer, want in [("Escape", PRECIOUS), ("alt+r", REPORT_TEXT)]:
            with self.subTest(answer):
                self.assert_answer(self.run_step(start), "clicked")
                dialog = self.save_dialog()
                SESSION.press(dialog, "ctrl+a")
                SESSION.type_text(dialog, str(existing))
                # The chooser asks before replacing, in a window of its own. A
                # key pressed while it completes the name or maps the question
                # may pass unanswered: a person tries again, and so do we.
                deadline = time.monotonic() + WAIT
                while dialog in SESSION.visible_windows() and time.monotonic() < deadline:
                    SESSION.press(dialog, "Return")
                    question = SESSION.wait_until(lambda: self.window_for(dialog), lambda wid: wid is not None, 5)
                    if question is None:
                        continue
                    self.press_until_gone(str(question), answer)
                    if answer == "Escape":
                        # Back in the file dialog: cancel the download.
                        self.press_until_gone(dialog, "Escape")
                    else:
                        SESSION.wait_until(lambda: dialog in SESSION.visible_windows(), lambda shown: not shown, 5)
                self.assertNotIn(dialog, SESSION.visible_windows())
                got = SESSION.wait_until(lambda: existing.read_text(encoding="utf-8"), lambda t: t == want, WAIT)
                self.assertEqual(got, want)
                self.top_page_here(APP_ORIGIN)

    def test_cancelled_download_writes_nothing(self) -> None:
        traces = download_traces()
        self.assert_answer(self.run_step(
            DOWNLOAD_LINK + "download('/downloads/report.txt', 'report.txt'); return 'clicked';"), "clicked")
        self.press_until_gone(self.save_dialog(), "Escape")
        time.sleep(SETTLE)
        self.assertEqual(download_traces(), traces)
        self.top_page_here(APP_ORIGIN)

    def test_download_whose_frame_is_unknown_is_cancelled(self) -> None:
        # A data: address has no origin to tell the frame by.
        mark = self.output_mark()
        self.assert_answer(self.run_step(
            DOWNLOAD_LINK + "download('data:text/plain,x', 'data-report.txt'); return 'clicked';"), "clicked")
        self.wait_for_line(mark, "download of data:text/plain", "the frame that started it is not known")
        self.no_window_since(self.before)

    def test_upload_field_sends_the_chosen_file(self) -> None:
        chosen = FILES / "upload-sample.txt"
        chosen.write_text("chosen for upload: \u00e9t\u00e9\n", encoding="utf-8")
        self.assert_answer(self.run_step(FILE_FIELD + "return 'ready';"), "ready")
        try:
            self.click()
            dialog = SESSION.wait_for_window_named("^Choose File$", WAIT, program=self.shell)
            SESSION.press(dialog, "ctrl+l")
            SESSION.type_text(dialog, str(chosen))
            self.press_until_gone(dialog, "Return")
            UPLOADED.clear()
            self.assert_answer(self.run_step("""
                const file = document.getElementById("e2e-file").files[0];
                const form = new FormData();
                form.append("upload", file);
                const sent = await fetch("/__upstream/upload", { method: "POST", body: form });
                return [file.name, await file.text(), sent.status];
            """), ["upload-sample.txt", "chosen for upload: \u00e9t\u00e9\n", 204])
            self.assertEqual(len(UPLOADED), 1)
            self.assertIn(b'filename="upload-sample.txt"', UPLOADED[0])
            self.assertIn(chosen.read_bytes(), UPLOADED[0])
        finally:
            self.run_step('document.querySelector("label[for=e2e-file]").remove(); return "gone";')

    def test_files_dropped_onto_the_page_reach_it(self) -> None:
        dropped = FILES / "dropped-onto-app.txt"
        dropped.write_text("for the app\n", encoding="utf-8")
        self.assert_answer(self.run_step(FILE_DROP + "return 'ready';"), "ready")
        self.drag_onto_window([dropped])
        got = self.run_step("""
            for (let i = 0; i < 200 && window.e2eDropped === null; i += 1) await e2e.sleep(25);
            return window.e2eDropped;
        """)
        # The drop reached the page, with the files' addresses. (WebKitGTK
        # gives a page the addresses of files dragged from another program,
        # not the files themselves.)
        self.assertTrue(got.ok, str(got))
        self.assertIn("text/uri-list", got.value)

    def test_print_opens_the_print_dialog(self) -> None:
        # window.print() returns when the dialog closes: run it in the background.
        step = self.runner.start("window.print(); return 'printed';")
        dialog = SESSION.wait_for_window_named("^Print$", WAIT, program=self.shell)
        self.press_until_gone(dialog, "Escape")
        self.assert_answer(self.runner.outcome(step), "printed")

    def test_navigation_to_other_schemes_is_refused(self) -> None:
        cases = [
            ("mail", "mailto:someone@example.com", True),
            ("the shell's own pages", "quorvane://localhost/index.html", True),
            ("another application's scheme", "x-other-app://open?thing=1", True),
            # WebKit itself refuses a web page's way to local files.
            ("local file", "file:///etc/hostname", False),
        ]
        for what, target, logged in cases:
            with self.subTest(what):
                mark = self.output_mark()
                self.assert_answer(self.run_step(
                    f"setTimeout(() => {{ location.href = {js(target)}; }}, 50); return 'sent';"), "sent")
                if logged:
                    self.wait_for_line(mark, f"navigation to {target} refused")
                else:
                    time.sleep(SETTLE)
                self.top_page_here(APP_ORIGIN)
        self.no_window_since(self.before)

    def test_new_windows_for_other_schemes_are_refused(self) -> None:
        # Web and mail addresses go to the user's browser (test_links.py);
        # no other new window opens anything.
        target = "x-other-app://open?window=1"
        self.assert_answer(self.run_step(f"""
            const a = document.createElement("a");
            a.href = {js(target)};
            a.target = "_blank";
            a.textContent = "new window";
            a.style = "position: fixed; inset: 0; display: block; background: #fff; z-index: 10";
            document.body.append(a);
            return window.open({js(target)}) === null ? "no window" : "window";
        """), "no window")
        # A person's click on a link that opens a new window.
        mark = self.output_mark()
        SESSION.focus(self.window)
        SESSION.x("xdotool", "mousemove", "--window", self.window, "200", "200", "click", "1")
        self.wait_for_line(mark, f"new window for {target} refused")
        self.no_window_since(self.before)
        self.run_step("document.querySelector('a[target]').remove(); return null;")


class Leaving(ShellCase):
    """A page's beforeunload handler asks nothing and holds nothing up."""

    def test_navigating_and_closing(self) -> None:
        before = SESSION.visible_windows()
        arm = """
            window.addEventListener("beforeunload", (event) => { event.preventDefault(); event.returnValue = "stay"; });
            return "armed";
        """
        self.assert_answer(self.run_step(arm), "armed")
        # WebKit asks only once the person has used the page.
        SESSION.focus(self.window)
        SESSION.x("xdotool", "mousemove", "--window", self.window, "200", "200", "click", "1")
        ready = self.runner.navigate(f"{ELSEWHERE_ORIGIN}/")
        self.assertEqual(ready.origin, ELSEWHERE_ORIGIN)
        ready = self.runner.navigate(f"{APP_ORIGIN}/")
        self.assertEqual(ready.origin, APP_ORIGIN)
        self.assert_answer(self.run_step(arm), "armed")
        SESSION.x("xdotool", "mousemove", "--window", self.window, "200", "200", "click", "1")
        self.no_window_since(before)
        self.runner.start('return await quorvaneInvoke("plugin:window|close", {});')
        try:
            status = self.shell.popen.wait(timeout=WAIT)
        except Exception:
            self.fail(f"the shell still runs {WAIT:.0f} s after its window closed:\n{self.shell.output_tail()}")
        self.assertEqual(status, 0, self.shell.output_tail())


def main() -> int:
    global OPTIONS
    OPTIONS, rest = harness.shell_test_options(__doc__)
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
