#!/usr/bin/env python3
"""Page calls in the real shell, checked end to end from outside the process.

The dev host serves the scenario runner (tests/e2e/site/, see scenario.py):
the shell opens it as the hosted page, the test hands it one step at a time
and reads each outcome back from the access log. Dialogs are driven with
xdotool as a person would; files are checked on disk; notifications are
received by a small notification server on the test's private D-Bus bus.

  TextFiles      save_text_file / open_text_file through the real GTK dialogs
  Refusals       the same calls from pages the policy does not admit
  PageServices   alert/confirm, notifications, print, window title, a call
                 made while the page loads
  BadInput       malformed arguments and bridge messages
  CloseWindow    the page closes the last window; the shell exits with 0

usage: python3 test_page_calls.py --shell <path> --state-dir <dir>
                                           [--dev-cert <cert.pem>] [--keep-temp]
       extra arguments go to unittest (e.g. BadInput, -k refus).
Needs, besides the harness's tools: python3-gi and gir1.2-glib-2.0.
"""

from __future__ import annotations

import argparse
import json
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from scenario import Outcome, ScenarioCase, ScenarioSite  # noqa: E402

WAIT = 60.0        # generous bound for any one wait; not a speed check
BIG_WAIT = 300.0   # for the 50 MiB save
NOTIFICATION_SERVER = Path(__file__).resolve().parent / "notification_server.py"

APP_ORIGIN = f"https://{harness.APP_HOST}:{harness.DEFAULT_PORT}"
ELSEWHERE_ORIGIN = f"https://elsewhere.localhost:{harness.DEFAULT_PORT}"
MAKER_ORIGIN = f"https://{harness.MAKER_DOMAIN}:{harness.DEFAULT_PORT}"
DOCUMENT_DOMAIN_SET = "calls are refused while the page's document.domain differs from its host name"
PLAIN_HTTP_ORIGIN = f"http://{harness.APP_HOST}:{harness.DEFAULT_PORT + 1}"

# A text that shows any change of bytes: byte-order mark, CRLF and LF line
# ends, non-ASCII letters from several scripts, a character beyond the BMP,
# a tab, and no newline at the end.
SAMPLE_TEXT = "\ufeffFirst line\r\nGrüße, naïve café\r\n日本語 – ελληνικά 🎉\n\tlast line without newline"
BIG_SIZE = 50 * 1024 * 1024
BIG_UNIT = "0123456789abcdef"  # BIG_SIZE is a multiple of its length
LIMIT = 64 * 1024 * 1024  # the largest bridge message, in bytes of UTF-8
TOO_LARGE = "bridge message larger than the 64 MiB limit"

OPTIONS: argparse.Namespace
SESSION: harness.Session
SITE: ScenarioSite
FILES: Path  # where tests put the files they save and open


def js(value: object) -> str:
    """value as a JavaScript literal."""
    return json.dumps(value, ensure_ascii=True)


def invoke(command: str, args: object = None) -> str:
    """Code for a step that calls the shell and returns its answer."""
    if args is None:
        return f"return await quorvaneInvoke({js(command)});"
    return f"return await quorvaneInvoke({js(command)}, {js(args)});"


def refusal(command: str) -> str:
    return f"Command {command} not allowed by ACL"


def setUpModule() -> None:
    global SESSION, SITE, FILES
    tmp = Path(tempfile.mkdtemp(prefix="quorvane-e2e-calls-"))
    unittest.addModuleCleanup(shutil.rmtree, tmp, ignore_errors=True)
    SITE = ScenarioSite.create(tmp)
    FILES = tmp / "files"
    FILES.mkdir()
    SESSION = harness.Session(OPTIONS.state_dir, dev_cert=OPTIONS.dev_cert, keep_temp=OPTIONS.keep_temp,
                              site_dir=SITE.root)
    unittest.addModuleCleanup(SESSION.close)
    SESSION.start()
    ScenarioCase.session, ScenarioCase.site, ScenarioCase.shell_argv = SESSION, SITE, [OPTIONS.shell]


class ShellCase(ScenarioCase):
    """One shell per class, its page ready for steps."""

    def assert_error(self, outcome: Outcome, text: str) -> None:
        self.assertFalse(outcome.ok, f"expected the error {text!r}, got {outcome}")
        self.assertEqual((outcome.error, outcome.error_type), (text, "string"))

    def assert_shell_answers(self) -> None:
        """The shell is alive and still answers a call."""
        self.assertTrue(self.shell.alive(), f"the shell exited with {self.shell.popen.returncode}:\n"
                                            f"{self.shell.output_tail()}")
        self.assert_answer(self.run_step(invoke("plugin:notification|is_permission_granted", {})), True)

    def no_dialog_since(self, before: set[str]) -> None:
        # A round trip first: anything the earlier calls opened is shown by then.
        self.run_step(invoke("plugin:notification|is_permission_granted", {}))
        new = SESSION.visible_windows() - before
        names = {wid: SESSION.window_title(wid) for wid in new}
        self.assertEqual(names, {}, "a window appeared")


class TextFiles(ShellCase):
    """The text file commands through the real dialogs, as a person uses them."""

    DIALOGS = "^(Save File|Open File)$"

    def tearDown(self) -> None:
        # A dialog left open by a failed check would catch the next test's keys.
        for wid in SESSION.windows_named(self.DIALOGS):
            self.press_until_gone(wid, "Escape")

    def choose(self, title: str, path: Path | None) -> None:
        """Waits for the file dialog; chooses path (typed as a person would) or cancels."""
        wid = SESSION.wait_for_window_named(f"^{title}$", WAIT, program=self.shell)
        if path is None:
            self.press_until_gone(wid, "Escape")
            return
        # The save dialog's name field takes a full path; the open dialog takes
        # one in its location field (Ctrl+L).
        SESSION.press(wid, "ctrl+l" if title == "Open File" else "ctrl+a")
        SESSION.type_text(wid, str(path))
        self.press_until_gone(wid, "Return")

    def test_save_writes_exact_bytes_and_answers_path(self) -> None:
        target = FILES / "saved-sample.txt"
        step = self.runner.start(invoke("save_text_file", {"suggestedName": "notes.txt", "contents": SAMPLE_TEXT}))
        wid = SESSION.wait_for_window_named("^Save File$", WAIT, program=self.shell)
        # A dialog waiting for the person holds up no other call.
        self.assert_answer(self.run_step(invoke("plugin:notification|is_permission_granted", {})), True)
        self.assertIn(wid, SESSION.visible_windows())
        self.choose("Save File", target)
        self.assert_answer(self.runner.outcome(step), str(target))
        self.assertEqual(target.read_bytes(), SAMPLE_TEXT.encode("utf-8"))
        self.assert_shell_answers()

    def test_save_cancelled_answers_null_and_writes_nothing(self) -> None:
        name = "cancelled-save-4b1e.txt"
        before = sorted(FILES.iterdir())
        step = self.runner.start(invoke("save_text_file", {"suggestedName": name, "contents": "never written"}))
        self.choose("Save File", None)
        self.assert_answer(self.runner.outcome(step), None)
        self.assertEqual(sorted(FILES.iterdir()), before)
        assert SESSION.tmp is not None  # HOME and the shell's working folder live here
        self.assertEqual(list(SESSION.tmp.rglob(name)), [])
        self.assert_shell_answers()

    def test_save_50_mib(self) -> None:
        target = FILES / "saved-big.txt"
        step = self.runner.start(
            f"const contents = {js(BIG_UNIT)}.repeat({BIG_SIZE // len(BIG_UNIT)});"
            f" return await quorvaneInvoke('save_text_file', {{suggestedName: 'big.txt', contents}});")
        self.choose("Save File", target)
        self.assert_answer(self.runner.outcome(step, BIG_WAIT), str(target))
        self.assertEqual(target.stat().st_size, BIG_SIZE)
        with open(target, "rb") as f:
            unit = BIG_UNIT.encode()
            while block := f.read(1 << 20):
                self.assertEqual(block, unit * (len(block) // len(unit)))
        self.assert_shell_answers()

    def test_open_answers_name_and_contents(self) -> None:
        source = FILES / "opened-sample.txt"
        source.write_bytes(SAMPLE_TEXT.encode("utf-8"))
        step = self.runner.start(invoke("open_text_file", {"extensions": ["txt", "md"]}))
        self.choose("Open File", source)
        self.assert_answer(self.runner.outcome(step), {"name": "opened-sample.txt", "contents": SAMPLE_TEXT})
        self.assert_shell_answers()

    def test_open_invalid_utf8_is_an_error(self) -> None:
        source = FILES / "opened-latin1.txt"
        source.write_bytes("caf\u00e9 cr\u00e8me\r\n".encode("latin-1"))
        step = self.runner.start(invoke("open_text_file", {"extensions": ["txt"]}))
        self.choose("Open File", source)
        self.assert_error(self.runner.outcome(step), "stream did not contain valid UTF-8")
        self.assert_shell_answers()

    def test_open_cancelled_answers_null(self) -> None:
        step = self.runner.start(invoke("open_text_file", {"extensions": []}))
        self.choose("Open File", None)
        self.assert_answer(self.runner.outcome(step), None)
        self.assert_shell_answers()


class Refusals(ShellCase):
    """Pages the policy does not admit get the refusal text and no dialog."""

    CALLS = [
        ("save_text_file", {"suggestedName": "refused.txt", "contents": "x"}),
        ("open_text_file", {"extensions": ["txt"]}),
    ]

    def test_top_level_page_of_another_origin(self) -> None:
        cases = [
            ("another host", ELSEWHERE_ORIGIN),
            ("plain http on the app host", PLAIN_HTTP_ORIGIN),
            ("the bare maker's domain", MAKER_ORIGIN),
        ]
        for what, origin in cases:
            with self.subTest(what):
                ready = self.runner.navigate(f"{origin}/")
                try:
                    self.assertEqual((ready.origin, ready.top), (origin, True))
                    before = SESSION.visible_windows()
                    for command, args in self.CALLS:
                        outcome = self.run_step(invoke(command, args))
                        self.assertEqual(outcome.origin, origin)
                        self.assert_error(outcome, refusal(command))
                    # Straight to the bridge, past the page's call function:
                    # the same refusal.
                    message = {"command": "save_text_file", "args": {"suggestedName": "raw.txt", "contents": "x"}}
                    raw = self.run_step(f"return await e2e.rawBridge({js(json.dumps(message))});")
                    self.assert_answer(raw, {"ok": False, "error": refusal("save_text_file")})
                    # The page asked for its notification permission at load,
                    # as every page the policy does not admit for sure does,
                    # and was refused.
                    permission = self.run_step("""
                        for (let i = 0; i < 200 && Notification.permission === "default"; i += 1) await e2e.sleep(25);
                        return Notification.permission;
                    """)
                    self.assert_answer(permission, "denied")
                    self.no_dialog_since(before)
                finally:
                    if self.shell.alive():
                        self.runner.navigate(f"{APP_ORIGIN}/")
        self.assert_shell_answers()

    def test_huge_nested_message_from_another_site(self) -> None:
        # Past the limit the relay refuses the message inside the page's
        # process; under it the shell refuses it on its command alone: these
        # brackets are never closed, so reading the arguments would answer
        # "not JSON". Either way the shell keeps answering at once.
        cases = [
            # what, message size in bytes, brackets closed, reply
            ("100 MB nested", 100_000_000, True, TOO_LARGE),
            ("60 MiB of brackets never closed", 60 << 20, False, refusal("save_text_file")),
        ]
        ready = self.runner.navigate(f"{ELSEWHERE_ORIGIN}/")
        try:
            self.assertEqual(ready.origin, ELSEWHERE_ORIGIN)
            for what, size, closed, error in cases:
                with self.subTest(what):
                    outcome = self.run_step(f"""
                        const head = '{{"command":"save_text_file","args":';
                        const depth = Math.floor(({size} - head.length - 1) / 2);
                        const tail = {js(closed)} ? "]".repeat(depth) : " ".repeat(depth);
                        const message = head + "[".repeat(depth) + tail + "}}";
                        const big = await e2e.rawBridge(message);
                        const small = await e2e.rawBridge('{{"command":"save_text_file","args":{{}}}}');
                        return {{ length: message.length, big, small }};
                    """, timeout=BIG_WAIT)
                    self.assertTrue(outcome.ok, str(outcome))
                    self.assertGreaterEqual(outcome.value["length"], size - 2)  # type: ignore[index]
                    self.assertEqual(outcome.value["big"], {"ok": False, "error": error})  # type: ignore[index]
                    self.assertEqual(outcome.value["small"],  # type: ignore[index]
                                     {"ok": False, "error": refusal("save_text_file")})
                    self.assertTrue(self.shell.alive(), self.shell.output_tail())
        finally:
            if self.shell.alive():
                self.runner.navigate(f"{APP_ORIGIN}/")
        self.assert_shell_answers()

    def test_a_frame_that_shares_document_domain_with_the_page(self) -> None:
        # The page sets document.domain to the maker's domain, and a frame of
        # the maker's bare domain does the same: the frame now reaches the
        # page's call function as the page's own scripts do. Every call is
        # refused while the page's document.domain differs from its host.
        before = SESSION.visible_windows()
        try:
            self.assert_answer(self.run_step(
                f"document.domain = {js(harness.MAKER_DOMAIN)}; return document.domain;"), harness.MAKER_DOMAIN)
            outcome = self.runner.run_in_frame(f"{MAKER_ORIGIN}/frame.html", f"""
                document.domain = {js(harness.MAKER_DOMAIN)};
                try {{
                  return ["answered", await top.quorvaneInvoke("plugin:window|set_title", {{ title: "Taken over" }})];
                }} catch (error) {{
                  return ["refused", String(error)];
                }}
            """)
            self.assertEqual((outcome.origin, outcome.top), (MAKER_ORIGIN, False))
            self.assert_answer(outcome, ["refused", DOCUMENT_DOMAIN_SET])
            self.assertNotEqual(SESSION.window_title(self.window), "Taken over")
            self.assert_error(self.run_step(invoke("plugin:notification|is_permission_granted", {})),
                              DOCUMENT_DOMAIN_SET)
            self.no_dialog_since(before)
        finally:
            if self.shell.alive():
                self.runner.navigate(f"{APP_ORIGIN}/")  # document.domain cannot be set back
        self.assert_shell_answers()

    def test_frame_inside_the_hosted_page(self) -> None:
        cases = [
            ("cross-origin frame", ELSEWHERE_ORIGIN),
            ("same-origin frame", APP_ORIGIN),
        ]
        before = SESSION.visible_windows()
        for what, origin in cases:
            for command, args in self.CALLS:
                with self.subTest(what, command=command):
                    outcome = self.runner.run_in_frame(f"{origin}/frame.html", invoke(command, args))
                    self.assertEqual((outcome.origin, outcome.top), (origin, False))
                    self.assert_error(outcome, refusal(command))
        self.no_dialog_since(before)
        self.assert_shell_answers()


class PageServices(ShellCase):
    """Message boxes, notifications and the window title as pages use them."""
    record: Path

    @classmethod
    def setUpClass(cls) -> None:
        # The notification server runs for this class only: BadInput checks
        # the answer without one.
        assert SESSION.tmp is not None
        cls.record = SESSION.tmp / "notifications.jsonl"
        server = SESSION.launch([sys.executable, str(NOTIFICATION_SERVER), str(cls.record)],
                                name="notification-server")
        cls.addClassCleanup(SESSION.end, server)
        got = SESSION.wait_until(cls.notification_calls, lambda calls: calls or not server.alive(), WAIT)
        if got != [{"method": "ready"}]:
            raise harness.HarnessError(f"the notification server did not start: {got}\n{server.output_tail()}")
        super().setUpClass()

    @classmethod
    def notification_calls(cls) -> list[dict]:
        try:
            lines = cls.record.read_text(encoding="utf-8").splitlines()
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in lines if line.strip()]

    def test_alert_and_confirm_show_no_window(self) -> None:
        before = SESSION.visible_windows()
        outcome = self.run_step("""
            const alerted = alert("x");
            const confirmed = confirm("y");
            let direct;
            try {
              direct = { answer: await quorvaneInvoke("plugin:dialog|message", { message: "z", kind: "info" }) };
            } catch (error) {
              direct = { error };
            }
            return { alerted: alerted === undefined ? "undefined" : alerted, confirmed, direct };
        """)
        self.assert_answer(outcome, {"alerted": "undefined", "confirmed": False,
                                     "direct": {"error": refusal("plugin:dialog|message")}})
        self.no_dialog_since(before)
        self.assert_shell_answers()

    def test_notification_reaches_the_server(self) -> None:
        calls_before = len(self.notification_calls())
        outcome = self.run_step("""
            const before = Notification.permission;
            const asked = await Notification.requestPermission();
            const shown = await new Promise((resolve) => {
              const notification = new Notification("Title", { body: "Body" });
              notification.onshow = () => resolve("show");
              notification.onerror = () => resolve("error");
            });
            const direct = await quorvaneInvoke("plugin:notification|notify",
                                                { options: { title: "Direct – ✓", body: "Zweite Nachricht" } });
            return { before, asked, after: Notification.permission, shown, direct };
        """)
        self.assertTrue(outcome.ok, str(outcome))
        notified = [(c["summary"], c["body"]) for c in self.notification_calls()[calls_before:]
                    if c["method"] == "Notify"]
        self.assertEqual(notified, [("Title", "Body"), ("Direct – ✓", "Zweite Nachricht")])
        for what, want in [("shown", "show"), ("direct", None), ("asked", "granted"), ("after", "granted"),
                           # The page learns the permission when it loads,
                           # without having to ask.
                           ("before", "granted")]:
            with self.subTest(what):
                self.assertEqual(outcome.value.get(what), want)  # type: ignore[union-attr]
        self.assert_shell_answers()

    def test_print_opens_the_print_dialog(self) -> None:
        step = self.runner.start(invoke("plugin:webview|print", {}))
        dialog = SESSION.wait_for_window_named("^Print$", WAIT, program=self.shell)
        self.press_until_gone(dialog, "Escape")
        self.assert_answer(self.runner.outcome(step), None)
        self.assert_shell_answers()

    def test_call_made_while_the_page_loads_is_answered(self) -> None:
        # The runner page makes this call from an inline script in its head.
        outcome = self.run_step(f"""
            return await Promise.race([window.earlyCall,
                                       e2e.sleep({WAIT * 1000:.0f}).then(() => "no answer")]);
        """, timeout=2 * WAIT)
        self.assert_answer(outcome, {"value": True})

    def test_set_title(self) -> None:
        cases = [
            ("ASCII", "Renamed by the page"),
            ("non-ASCII", "Überschrift – 日本語 ✓"),
        ]
        for what, title in cases:
            with self.subTest(what):
                self.assert_answer(self.run_step(invoke("plugin:window|set_title", {"title": title})), None)
                got = SESSION.wait_until(lambda: self.utf8_title(), lambda t: t == title, timeout=WAIT)
                self.assertEqual(got, title)
                if title.isascii():
                    self.assertEqual(SESSION.window_title(self.window), title)
        self.assert_shell_answers()

    def utf8_title(self) -> str:
        """The window's _NET_WM_NAME (UTF-8), read as bytes so nothing is escaped."""
        text = SESSION.x("xprop", "-id", self.window, "-notype", "-f", "_NET_WM_NAME", "8x", "=$0+\\n",
                         "_NET_WM_NAME")
        if "=" not in text:
            return ""
        return bytes(int(v, 16) for v in text.split("=", 1)[1].split(",") if v.strip()).decode("utf-8", "replace")


class BadInput(ShellCase):
    """Malformed input gets a clear answer; the shell keeps answering."""

    def test_bad_arguments(self) -> None:
        invalid = "invalid args `{key}` for command `{command}`: invalid type: {what}, expected {expected}"
        cases = [
            # what, code, error
            ("arguments a list", 'return await quorvaneInvoke("save_text_file", [1, 2]);',
             invalid.format(key="suggestedName", command="save_text_file", what="sequence", expected="a map")),
            ("arguments a string", 'return await quorvaneInvoke("save_text_file", "x");',
             invalid.format(key="suggestedName", command="save_text_file", what='string "x"', expected="a map")),
            ("arguments null", 'return await quorvaneInvoke("open_text_file", null);',
             invalid.format(key="extensions", command="open_text_file", what="null", expected="a map")),
            ("name an integer", invoke("save_text_file", {"suggestedName": 5, "contents": "a"}),
             invalid.format(key="suggestedName", command="save_text_file", what="integer `5`",
                            expected="a string")),
            ("contents missing", invoke("save_text_file", {"suggestedName": "a.txt"}),
             "command save_text_file missing required key contents"),
            ("contents null", invoke("save_text_file", {"suggestedName": "a.txt", "contents": None}),
             invalid.format(key="contents", command="save_text_file", what="null", expected="a string")),
            ("contents an object", invoke("save_text_file", {"suggestedName": "a.txt", "contents": {"a": 1}}),
             invalid.format(key="contents", command="save_text_file", what="map", expected="a string")),
            ("extensions a string", invoke("open_text_file", {"extensions": "txt"}),
             invalid.format(key="extensions", command="open_text_file", what='string "txt"',
                            expected="a sequence")),
            ("extension a number", invoke("open_text_file", {"extensions": ["txt", 3.5]}),
             invalid.format(key="extensions", command="open_text_file", what="floating point `3.5`",
                            expected="a string")),
            ("title a boolean", invoke("plugin:window|set_title", {"title": True}),
             invalid.format(key="title", command="set_title", what="boolean `true`", expected="a string")),
            ("notification without title", invoke("plugin:notification|notify", {"options": {"body": "b"}}),
             "command notify missing required key title"),
            ("command in other letter case", invoke("Save_Text_File", {"suggestedName": "a", "contents": "b"}),
             refusal("Save_Text_File")),
            ("unknown command", invoke("no_such_command", {}), refusal("no_such_command")),
            ("unknown plugin", invoke("plugin:nothing|here", {}), refusal("plugin:nothing|here")),
        ]
        before = SESSION.visible_windows()
        for what, code, error in cases:
            with self.subTest(what):
                self.assert_error(self.run_step(code), error)
        self.no_dialog_since(before)
        self.assert_shell_answers()

    def test_malformed_bridge_messages(self) -> None:
        not_json = "malformed bridge message: not JSON"
        no_command = "malformed bridge message: expected an object with a string `command`"
        granted = '{"command": "plugin:notification|is_permission_granted"}'
        cases = [
            # what, JavaScript expression for the message text, reply
            ("well-formed, as a control", js(granted), {"ok": True, "value": True}),
            ("not JSON", js("not json"), {"ok": False, "error": not_json}),
            ("empty", js(""), {"ok": False, "error": not_json}),
            ("trailing text", js(granted + " trailing"), {"ok": False, "error": not_json}),
            ("unpaired surrogate escape", js('{"command": "\\ud800"}'), {"ok": False, "error": not_json}),
            ("JSON null", js("null"), {"ok": False, "error": no_command}),
            ("JSON array", js("[1, 2]"), {"ok": False, "error": no_command}),
            ("no command", js('{"args": {}}'), {"ok": False, "error": no_command}),
            ("command a number", js('{"command": 5, "args": {}}'), {"ok": False, "error": no_command}),
            ("command null", js('{"command": null}'), {"ok": False, "error": no_command}),
            ("args a string", js('{"command": "save_text_file", "args": "x"}'),
             {"ok": False, "error": "invalid args `suggestedName` for command `save_text_file`:"
                                    ' invalid type: string "x", expected a map'}),
            ("16 MiB of garbage", '"garbage\\u0001{[".repeat(1677722)', {"ok": False, "error": not_json}),
            ("a million unclosed brackets", '"[".repeat(1000000)', {"ok": False, "error": not_json}),
            ("nested a million deep", '"[".repeat(1000000) + "]".repeat(1000000)',
             {"ok": False, "error": no_command}),
            ("arguments nested 65 deep", js(granted[:-1] + ', "args": ' + "[" * 65 + "]" * 65 + "}"),
             {"ok": False, "error": "arguments of command plugin:notification|is_permission_granted"
                                    " nested deeper than 64 levels"}),
            ("two commands", js('{"command": "plugin:notification|is_permission_granted", "command": "x"}'),
             {"ok": False, "error": "malformed bridge message: more than one `command`"}),
            ("64 MiB of spaces", f'" ".repeat({LIMIT})', {"ok": False, "error": not_json}),
            ("a byte over 64 MiB", f'" ".repeat({LIMIT + 1})', {"ok": False, "error": TOO_LARGE}),
            # Under the limit in characters, over it in UTF-8: the shell's own check.
            ("over 64 MiB in UTF-8 only", f'"\\u00e9".repeat({LIMIT // 2 + 1})', {"ok": False, "error": TOO_LARGE}),
        ]
        for what, message, reply in cases:
            with self.subTest(what):
                outcome = self.run_step(f"return await e2e.rawBridge({message});", timeout=120)
                self.assert_answer(outcome, reply)
                self.assertTrue(self.shell.alive(), f"the shell exited after {what}: {self.shell.output_tail()}")
        self.assert_shell_answers()

    def test_notification_without_a_server(self) -> None:
        # No notification server owns the name during this class.
        outcome = self.run_step(invoke("plugin:notification|notify", {"options": {"title": "Nobody listens"}}))
        self.assertFalse(outcome.ok, str(outcome))
        self.assertTrue(str(outcome.error).startswith("notifications are not available on this desktop: "),
                        str(outcome))
        self.assert_shell_answers()


class CloseWindow(ShellCase):
    def test_close_ends_the_shell_with_status_0(self) -> None:
        self.runner.start(invoke("plugin:window|close", {}))
        try:
            status = self.shell.popen.wait(timeout=WAIT)
        except Exception:
            self.fail(f"the shell still runs {WAIT:.0f} s after its window closed itself:\n"
                      f"{self.shell.output_tail()}")
        self.assertEqual(status, 0, self.shell.output_tail())
        self.assertNotIn(self.window, SESSION.visible_windows())


def main() -> int:
    global OPTIONS
    parser, OPTIONS, rest = harness.parse_shell_test_options(__doc__)
    try:
        harness.require_tools()
        import gi  # noqa: F401  (the notification server needs it)
    except (harness.HarnessError, ImportError) as e:
        parser.error(f"{e} (the notification server needs python3-gi and gir1.2-glib-2.0)")
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
