#!/usr/bin/env python3
"""A command that fails in the real shell still answers the page.

The test build (configured with QUORVANE_FORCED_FAILURES, as
scripts/configure.sh --test does) lets a page call ask its command to fail on
purpose with the argument "quorvaneForcedFailure": "throw" makes the command
throw, "silence" makes its task end without answering. Either way the page's
promise must settle with a rejection that names the command, no dialog may
open, and the shell must go on answering.

usage: python3 test_forced_failures.py --shell <path> --state-dir <dir>
                                                [--dev-cert <cert.pem>] [--keep-temp]
"""

from __future__ import annotations

import json
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from scenario import Outcome, PageRunner, ScenarioSite  # noqa: E402

WAIT = 60.0  # generous bound for any one wait; not a speed check

OPTIONS = None
SESSION: harness.Session
SITE: ScenarioSite


def invoke(command: str, args: object) -> str:
    return f"return await quorvaneInvoke({json.dumps(command)}, {json.dumps(args)});"


def setUpModule() -> None:
    global SESSION, SITE
    tmp = Path(tempfile.mkdtemp(prefix="quorvane-e2e-failures-"))
    unittest.addModuleCleanup(shutil.rmtree, tmp, ignore_errors=True)
    SITE = ScenarioSite.create(tmp)
    SESSION = harness.Session(OPTIONS.state_dir, dev_cert=OPTIONS.dev_cert, keep_temp=OPTIONS.keep_temp,
                              site_dir=SITE.root)
    unittest.addModuleCleanup(SESSION.close)
    SESSION.start()


class ForcedFailures(unittest.TestCase):
    runner: PageRunner
    shell: harness.Launched

    @classmethod
    def setUpClass(cls) -> None:
        cls.runner = PageRunner(SESSION, SITE)
        cls.shell = cls.runner.launch([OPTIONS.shell])
        cls.addClassCleanup(SESSION.end, cls.shell)
        SESSION.find_window(cls.shell, WAIT)

    def assert_rejected(self, outcome: Outcome, text: str) -> None:
        self.assertFalse(outcome.ok, f"expected the error {text!r}, got {outcome}")
        self.assertEqual((outcome.error, outcome.error_type), (text, "string"))

    def test_failed_commands_reject_the_call(self) -> None:
        cases = [
            ("save_text_file", {"suggestedName": "never.txt", "contents": "x"}, "throw",
             "command save_text_file failed: forced failure"),
            ("save_text_file", {"suggestedName": "never.txt", "contents": "x"}, "silence",
             "command save_text_file ended without an answer"),
            ("open_text_file", {"extensions": []}, "silence",
             "command open_text_file ended without an answer"),
            ("open_report_window", {"path": "/report", "title": "Never"}, "throw",
             "command open_report_window failed: forced failure"),
        ]
        before = SESSION.visible_windows()
        for command, args, kind, expected in cases:
            with self.subTest(command, kind=kind):
                outcome = self.runner.run(invoke(command, {**args, "quorvaneForcedFailure": kind}), WAIT)
                self.assert_rejected(outcome, expected)
        # Nothing ran: no dialog, no report window.
        answer = self.runner.run(invoke("plugin:notification|is_permission_granted", {}), WAIT)
        self.assertTrue(answer.ok and answer.value is True, str(answer))
        new = SESSION.visible_windows() - before
        self.assertEqual({wid: SESSION.window_title(wid) for wid in new}, {}, "a window appeared")
        self.assertTrue(self.shell.alive(), self.shell.output_tail())


def main() -> int:
    global OPTIONS
    parser, OPTIONS, rest = harness.parse_shell_test_options(__doc__)
    try:
        harness.require_tools()
    except harness.HarnessError as e:
        parser.error(str(e))
    return harness.run_unittests(rest)


if __name__ == "__main__":
    sys.exit(main())
