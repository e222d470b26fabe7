"""Makes the real shell's page perform steps and reads back their outcomes.

The dev host serves a copy of tests/e2e/site/ (the scenario runner, see
site/runner.js). The shell opens its index.html as the hosted page; the test
writes one step at a time into the copy's steps/ folder, and the page reports
each outcome as a request the access log records:
  /__ready?step=<n>&outcome=<JSON>   a page (after a load) waits for step n
  /__result?step=<n>&outcome=<JSON>  step n's outcome

    site = ScenarioSite.create(tmp)          # before the Session starts
    session = harness.Session(state, site_dir=site.root, ...)
    runner = PageRunner(session, site)
    shell = runner.launch(shell_argv)        # waits until the page is ready
    outcome = runner.run('return await quorvaneInvoke("x", {})')
"""

from __future__ import annotations

import json
import os
import shutil
import tempfile
import time
import unittest
from dataclasses import dataclass
from pathlib import Path
from typing import Callable
from urllib.parse import parse_qs, urlsplit

import harness

SITE_SOURCE = Path(__file__).resolve().parent / "site"
WAIT = 60.0


@dataclass
class ScenarioSite:
    root: Path

    @property
    def steps(self) -> Path:
        return self.root / "steps"

    @staticmethod
    def create(parent: Path) -> "ScenarioSite":
        root = Path(parent) / "site"
        shutil.copytree(SITE_SOURCE, root)
        (root / "steps").mkdir()
        return ScenarioSite(root)


def start_session(options, prefix: str, prepare: Callable[[ScenarioSite], None] | None = None,
                  **session_args) -> tuple[harness.Session, ScenarioSite]:
    """For a test module's setUpModule: a started session (from the shell
    test options) serving a fresh copy of the scenario site, to which
    prepare(site) may add pages first; both go at the module's end."""
    tmp = Path(tempfile.mkdtemp(prefix=prefix))
    unittest.addModuleCleanup(shutil.rmtree, tmp, ignore_errors=True)
    site = ScenarioSite.create(tmp)
    if prepare is not None:
        prepare(site)
    session = harness.Session(options.state_dir, dev_cert=options.dev_cert, keep_temp=options.keep_temp,
                              site_dir=site.root, **session_args)
    unittest.addModuleCleanup(session.close)
    session.start()
    return session, site


@dataclass(frozen=True)
class Outcome:
    """What a step reported: ok with a value, or not ok with an error text."""
    ok: bool
    value: object
    error: str | None
    error_type: str | None
    origin: str
    top: bool
    request: harness.Request

    @staticmethod
    def parse(request: harness.Request) -> "Outcome":
        query = parse_qs(urlsplit(request.uri).query, keep_blank_values=True)
        data = json.loads(query["outcome"][0])
        return Outcome(bool(data.get("ok")), data.get("value"), data.get("error"), data.get("errorType"),
                       data.get("origin", ""), bool(data.get("top")), request)

    def __str__(self) -> str:
        where = f"{self.origin} ({'top frame' if self.top else 'subframe'})"
        if self.ok:
            return f"ok {json.dumps(self.value)[:300]} from {where}"
        return f"error {self.error!r} ({self.error_type}) from {where}"


class PageRunner:
    """Hands steps to one program's page. Two programs can run steps from one
    site at once: give the second its own steps folder (its page's address
    names it with ?steps=<folder>) and host name, and each runner only reads
    the reports that come from its host (`host` as the Host header sends it,
    with port)."""

    def __init__(self, session: harness.Session, site: ScenarioSite, host: str | None = None,
                 steps: str = "steps"):
        self.session = session
        self.site = site
        self.host = host
        self.steps = site.root / steps
        self.next_step = 1
        self.shell: harness.Launched | None = None
        self.mark = 0

    def launch(self, argv: list[str], name: str = "shell", timeout: float = WAIT) -> harness.Launched:
        """Starts the shell with fresh step numbering; returns once its page is ready."""
        self.forget_steps()
        self.shell = self.session.launch(argv, name=name)
        self.mark = self.shell.log_mark
        self.wait_ready(1, timeout)
        return self.shell

    def forget_steps(self) -> None:
        """Starts the step numbering again, for a page that loads afresh."""
        self.steps.mkdir(exist_ok=True)
        for old in self.steps.glob("*.json"):
            old.unlink()
        self.next_step = 1

    def _alive(self) -> bool:
        return self.shell is None or self.shell.alive()

    def _wait(self, kind: str, step: int, timeout: float, host: str | None = None) -> harness.Request:
        prefix = f"/__{kind}?step={step}&"
        host = host or self.host
        deadline = time.monotonic() + timeout
        while True:
            for r in self.session.access_log.requests(self.mark):
                if r.uri.startswith(prefix) and (host is None or r.http_host == host):
                    return r
            if not self._alive() or time.monotonic() >= deadline:
                break
            time.sleep(0.05)
        # The page's polls for steps would drown everything else: leave them out.
        seen = [f"{r.http_host}{r.uri[:200]} -> {r.status}" for r in self.session.access_log.requests(self.mark)
                if not r.path.startswith(f"/{self.steps.name}/")]
        why = (f"the shell exited with status {self.shell.popen.returncode}" if not self._alive() and self.shell
               else f"none within {timeout:.0f} s")
        tail = self.shell.output_tail() if self.shell else ""
        raise harness.HarnessError(f"no {kind} report of step {step}"
                                   f"{' from ' + host if host else ''}: {why}; other requests since launch"
                                   f" (last 10): {seen[-10:]}\n--- shell output (tail) ---\n{tail}")

    def wait_ready(self, step: int, timeout: float = WAIT, host: str | None = None) -> Outcome:
        return Outcome.parse(self._wait("ready", step, timeout, host))

    def submit(self, step: dict) -> int:
        """Writes the next step for the page; returns its number."""
        n = self.next_step
        self.next_step += 1
        path = self.steps / f"{n}.json"
        partial = path.with_suffix(".partial")
        partial.write_text(json.dumps(step), encoding="utf-8")
        os.replace(partial, path)  # the page never reads half a step
        return n

    def outcome(self, step: int, timeout: float = WAIT) -> Outcome:
        return Outcome.parse(self._wait("result", step, timeout))

    def run(self, code: str, timeout: float = WAIT) -> Outcome:
        """Runs code (an async function body) in the page; its outcome."""
        return self.outcome(self.submit({"code": code}), timeout)

    def start(self, code: str) -> int:
        """Starts code in the page without waiting for it; see outcome()."""
        return self.submit({"code": code, "background": True})

    def navigate(self, url: str, timeout: float = WAIT) -> Outcome:
        """Loads url (a runner page, without query) in the window; returns its ready report."""
        n = self.next_step
        self.submit({"navigate": f"{url}?step={n + 1}"})
        return self.wait_ready(n + 1, timeout, host=urlsplit(url).netloc)

    def run_in_frame(self, frame_url: str, code: str, timeout: float = WAIT) -> Outcome:
        """Loads frame_url (a frame.html, without query) in a frame of the page
        and runs code there; its outcome."""
        n = self.next_step
        self.submit({"frame": f"{frame_url}?step={n}", "code": code})
        return self.outcome(n, timeout)


class ScenarioCase(unittest.TestCase):
    """One shell per class, its page ready for steps. A test module sets
    `session`, `site` and `shell_argv` on this class in its setUpModule."""
    session: harness.Session
    site: ScenarioSite
    shell_argv: list[str]
    runner: PageRunner
    shell: harness.Launched
    window: str

    @classmethod
    def setUpClass(cls) -> None:
        cls.runner = PageRunner(cls.session, cls.site)
        cls.shell = cls.runner.launch(cls.shell_argv)
        cls.addClassCleanup(cls.session.end, cls.shell)
        cls.window = cls.session.find_window(cls.shell, WAIT)

    def run_step(self, code: str, timeout: float = WAIT) -> Outcome:
        return self.runner.run(code, timeout)

    def assert_answer(self, outcome: Outcome, value: object) -> None:
        self.assertTrue(outcome.ok, f"expected the answer {value!r}, got {outcome}")
        self.assertEqual(outcome.value, value)

    def press_until_gone(self, wid: str, key: str) -> None:
        self.session.press_until_gone(wid, key, WAIT)
