#!/usr/bin/env python3
"""The development host and the harness's own parsing, without a display.

  - devhost/make-cert.sh: names the right hosts, keeps a good pair, replaces a
    broken one;
  - devhost/start.sh / stop.sh: serve the site over HTTPS and HTTP for any
    *.localhost name, log what the tests rely on, refuse bad arguments, stop by
    pid;
  - harness parsers: access log lines, xwininfo / xprop output, screenshots.

Uses a free port pair (not 8443), so it can run beside anything else.
usage: python3 test_devhost.py
"""

from __future__ import annotations

import http.client
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

START = harness.DEVHOST_DIR / "start.sh"
STOP = harness.DEVHOST_DIR / "stop.sh"
MAKE_CERT = harness.DEVHOST_DIR / "make-cert.sh"


def free_port_pair() -> int:
    """A port p with p and p+1 both free on 127.0.0.1."""
    for _ in range(50):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if port < 65534 and harness.port_free(port) and harness.port_free(port + 1):
            return port
    raise RuntimeError("no free port pair found")


class LoopbackHTTPS(http.client.HTTPSConnection):
    """Connects to 127.0.0.1 but checks the certificate against the host name,
    as a browser resolving *.localhost to loopback would."""

    def connect(self) -> None:
        sock = socket.create_connection(("127.0.0.1", self.port), self.timeout)
        self.sock = self._context.wrap_socket(sock, server_hostname=self.host)  # type: ignore[attr-defined]


def run(*argv: str | Path) -> subprocess.CompletedProcess:
    return subprocess.run([str(a) for a in argv], capture_output=True, text=True, timeout=60,
                          stdin=subprocess.DEVNULL)


class DevHost(unittest.TestCase):
    state: Path
    port: int

    @classmethod
    def setUpClass(cls) -> None:
        cls._tmp = tempfile.TemporaryDirectory(prefix="quorvane-devhost-test-")
        cls.addClassCleanup(cls._tmp.cleanup)
        cls.state = Path(cls._tmp.name) / "state"
        cls.port = free_port_pair()
        cls.addClassCleanup(run, STOP, cls.state)
        result = run(START, cls.state, cls.port)
        if result.returncode != 0:
            raise AssertionError(f"start.sh failed: {result.stdout}{result.stderr}")
        cls.log = harness.AccessLog(cls.state / "access.log")

    def fetch(self, scheme: str, host: str, path: str,
              headers: dict[str, str] | None = None) -> tuple[int, dict[str, str], harness.Request]:
        port = self.port if scheme == "https" else self.port + 1
        mark = self.log.mark()
        if scheme == "https":
            context = ssl.create_default_context(cafile=str(self.state / "cert.pem"))
            conn: http.client.HTTPConnection = LoopbackHTTPS(host, port, context=context, timeout=10)
        else:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        try:
            conn.request("GET", path, headers={"Host": f"{host}:{port}", **(headers or {})})
            response = conn.getresponse()
            response.read()
            status = response.status
            # Set-Cookie comes once a cookie: joined with a line feed.
            answered: dict[str, str] = {}
            for name, value in response.getheaders():
                answered[name.lower()] = f"{answered[name.lower()]}\n{value}" if name.lower() in answered else value
        finally:
            conn.close()
        logged = self.log.wait_for(lambda r: r.uri == path, 10, mark, what=f"log line for {path}")
        return status, answered, logged

    def test_sign_in_sets_a_lasting_and_a_session_cookie_and_the_log_shows_what_comes_back(self) -> None:
        for query, name in [("run=after-sigkill-2", "after-sigkill-2"), ("run=a;b%0d%0aX:1", "unnamed"),
                            ("", "unnamed")]:
            with self.subTest(query=query):
                status, headers, logged = self.fetch("https", "tessarine.quorvane.localhost",
                                                     f"/__sign-in?{query}")
                self.assertEqual(status, 204)
                self.assertEqual(headers.get("set-cookie", "").split("\n"), [
                    f"quorvane_session={name}; Max-Age=2592000; Path=/; Secure; HttpOnly; SameSite=Lax",
                    f"quorvane_visit={name}; Path=/; Secure; HttpOnly; SameSite=Lax"])
                self.assertEqual(logged.cookie, "-")
        _, headers, logged = self.fetch("https", "tessarine.quorvane.localhost", "/?mode=app&ch=desktop",
                                        headers={"Cookie": "quorvane_visitor=v; quorvane_session=x"})
        self.assertEqual(logged.cookies, {"quorvane_visitor": "v", "quorvane_session": "x"})
        self.assertNotIn("set-cookie", headers, "a visitor with a visitor cookie keeps it")

    def test_the_app_page_gives_each_new_visitor_a_lasting_visitor_cookie(self) -> None:
        given = []
        for _ in range(2):
            status, headers, logged = self.fetch("https", "tessarine.quorvane.localhost", "/?mode=app&ch=desktop")
            self.assertEqual(status, 200)
            self.assertEqual(headers.get("cache-control"), "no-store")
            match = re.fullmatch(r"quorvane_visitor=([0-9a-f]{32}); Max-Age=2592000; Path=/; Secure; HttpOnly;"
                                 r" SameSite=Lax", headers.get("set-cookie", ""))
            self.assertIsNotNone(match, headers)
            given.append(match.group(1))  # type: ignore[union-attr]
        self.assertNotEqual(given[0], given[1], "one visitor cookie per visitor")
        _, headers, _ = self.fetch("https", "tessarine.quorvane.localhost", "/style.css")
        self.assertNotIn("set-cookie", headers, "only the app page gives it")

    def test_serves_every_localhost_name(self) -> None:
        cases = [
            # scheme, host,                        path,                     status
            ("https", "tessarine.quorvane.localhost", "/?mode=app&ch=desktop", 200),
            ("https", "quorvane.localhost",           "/",                     200),
            ("https", "other.quorvane.localhost",     "/style.css",            200),
            ("https", "tessarine.quorvane.localhost", "/report.html",          200),
            ("https", "tessarine.quorvane.localhost", "/__loaded?t=12.5",      204),
            ("https", "elsewhere.localhost",          "/__result?step=1&outcome=%7B%7D", 204),
            ("https", "tessarine.quorvane.localhost", "/no-such-file",         404),
            ("http",  "tessarine.quorvane.localhost", "/?mode=app&ch=desktop", 200),
            ("http",  "unrelated.localhost",          "/app.js",               200),
        ]
        for scheme, host, path, want in cases:
            with self.subTest(scheme=scheme, host=host, path=path):
                before = time.time()
                status, headers, logged = self.fetch(scheme, host, path)
                self.assertEqual(status, want)
                self.assertEqual(headers.get("cache-control"), "no-store")
                port = self.port if scheme == "https" else self.port + 1
                self.assertEqual((logged.status, logged.scheme, logged.server_port, logged.host,
                                  logged.http_host, logged.method, logged.uri),
                                 (want, scheme, port, host, f"{host}:{port}", "GET", path))
                self.assertLessEqual(before - 1, logged.msec)
                self.assertLessEqual(logged.msec, time.time() + 1)

    def test_page_has_what_tests_rely_on(self) -> None:
        html = (harness.DEVHOST_DIR / "site/index.html").read_text()
        css = (harness.DEVHOST_DIR / "site/style.css").read_text()
        js = (harness.DEVHOST_DIR / "site/app.js").read_text()
        for what, text, needle in [
            ("title", html, "<title>Quorvane Tessarine</title>"),
            ("commands section", html, "Shell commands"),
            ("band colour", css, "--band: #2f6f5e"),
            ("beacon", js, "/__loaded?t="),
            ("load event", js, 'addEventListener("load"'),
            ("location shown", js, "window.location.href"),
        ]:
            with self.subTest(what=what):
                self.assertIn(needle, text)

    def test_certificate_names(self) -> None:
        context = ssl.create_default_context(cafile=str(self.state / "cert.pem"))
        cases = [
            ("tessarine.quorvane.localhost", True),
            ("quorvane.localhost", True),
            ("updates.quorvane.localhost", True),
            ("elsewhere.localhost", True),       # the other site of end-to-end tests
            ("a.b.quorvane.localhost", False),   # a wildcard covers one label only
            ("example.localhost", False),
        ]
        for name, accepted in cases:
            with self.subTest(name=name):
                sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
                try:
                    if accepted:
                        context.wrap_socket(sock, server_hostname=name).close()
                    else:
                        with self.assertRaises(ssl.SSLCertVerificationError):
                            context.wrap_socket(sock, server_hostname=name)
                finally:
                    sock.close()

    def test_pid_file_names_the_master(self) -> None:
        pid = int((self.state / "nginx.pid").read_text())
        cmdline = Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode()
        self.assertIn("nginx: master process", cmdline)
        self.assertIn(str(self.state.resolve()), cmdline)


class DevHostScripts(unittest.TestCase):
    def setUp(self) -> None:
        tmp = tempfile.TemporaryDirectory(prefix="quorvane-devhost-test-")
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)

    def test_bad_arguments_are_refused(self) -> None:
        cases = [
            (START, [], "usage"),
            (START, [self.dir, "0"], "port must be"),
            (START, [self.dir, "65535"], "port must be"),
            (START, [self.dir, "84x3"], "port must be"),
            (START, [self.dir, "1", "2"], "usage"),
            (STOP, [], "usage"),
            (MAKE_CERT, [], "usage"),
        ]
        for script, args, message in cases:
            with self.subTest(script=script.name, args=args):
                result = run(script, *args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)

    def test_serves_another_site_folder(self) -> None:
        site = self.dir / "site"
        site.mkdir()
        (site / "index.html").write_text("<!DOCTYPE html><title>other site</title>\n")
        state, port = self.dir / "state", free_port_pair()
        env = {**os.environ, "DEVHOST_SITE": str(site)}
        self.addCleanup(run, STOP, state)
        result = subprocess.run([str(START), str(state), str(port)], capture_output=True, text=True,
                                timeout=60, stdin=subprocess.DEVNULL, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        conn = http.client.HTTPConnection("127.0.0.1", port + 1, timeout=10)
        try:
            conn.request("GET", "/", headers={"Host": f"elsewhere.localhost:{port + 1}"})
            response = conn.getresponse()
            self.assertEqual((response.status, response.read()), (200, (site / "index.html").read_bytes()))
        finally:
            conn.close()

    def test_site_folder_without_index_is_refused(self) -> None:
        env = {**os.environ, "DEVHOST_SITE": str(self.dir / "no-such-site")}
        result = subprocess.run([str(START), str(self.dir / "state"), str(free_port_pair())], capture_output=True,
                                text=True, timeout=60, stdin=subprocess.DEVNULL, env=env)
        self.assertEqual(result.returncode, 1)
        self.assertIn("site missing", result.stderr)
        self.assertFalse((self.dir / "state" / "nginx.pid").exists())

    def test_busy_port_is_reported(self) -> None:
        port = free_port_pair()
        with socket.socket() as blocker:
            blocker.bind(("127.0.0.1", port + 1))
            blocker.listen()
            result = run(START, self.dir / "state", port)
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"port {port + 1}", result.stderr)
        self.assertFalse((self.dir / "state" / "nginx.pid").exists())

    def test_restart_and_stop_end_the_master(self) -> None:
        state = self.dir / "state"
        port = free_port_pair()
        pids = []
        try:
            for _ in range(2):  # the second start replaces the first host
                result = run(START, state, port)
                self.assertEqual(result.returncode, 0, result.stderr)
                pids.append(int((state / "nginx.pid").read_text()))
            self.assertNotEqual(pids[0], pids[1])
            self.assertFalse(harness.is_alive(pids[0]), "first master still running after restart")
            self.assertTrue(harness.is_alive(pids[1]))
        finally:
            result = run(STOP, state)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(harness.is_alive(pids[-1]), "master still running after stop.sh")
        self.assertFalse((state / "nginx.pid").exists())
        self.assertTrue(harness.port_free(port) and harness.port_free(port + 1))

    def test_stop_without_host_is_fine(self) -> None:
        self.assertEqual(run(STOP, self.dir).returncode, 0)
        (self.dir / "nginx.pid").write_text(f"{os.getpid()}\n")  # not an nginx: must not be signalled
        result = run(STOP, self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("not running", result.stdout)

    def test_make_cert_keeps_good_pair_and_replaces_bad(self) -> None:
        cert, key = self.dir / "cert.pem", self.dir / "key.pem"
        self.assertEqual(run(MAKE_CERT, self.dir).returncode, 0)
        first = cert.read_bytes()
        self.assertEqual(oct(key.stat().st_mode & 0o777), "0o600")
        cases = [
            ("unchanged pair is kept", lambda: None, True),
            ("garbled key is replaced", lambda: key.write_text("garbage\n"), False),
            ("missing key is replaced", lambda: key.unlink(), False),
            ("missing certificate is replaced", lambda: cert.unlink(), False),
            # macOS refuses TLS server certificates valid for more than 825 days.
            ("ten-year certificate is replaced", lambda: long_lived(3650), False),
        ]

        def long_lived(days: int) -> None:
            subprocess.run(["openssl", "req", "-x509", "-key", str(key), "-out", str(cert), "-days", str(days),
                            "-subj", "/CN=tessarine.quorvane.localhost", "-addext",
                            "subjectAltName=DNS:tessarine.quorvane.localhost,DNS:quorvane.localhost,"
                            "DNS:*.quorvane.localhost,DNS:elsewhere.localhost"],
                           check=True, capture_output=True)

        for what, damage, kept in cases:
            with self.subTest(what):
                damage()
                before = cert.read_bytes() if cert.exists() else b""
                result = run(MAKE_CERT, self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(cert.read_bytes() == before, kept, result.stdout)
                self.assertTrue(key.exists())
        self.assertNotEqual(cert.read_bytes(), first)
        dates = run("openssl", "x509", "-in", cert, "-noout", "-startdate", "-enddate").stdout
        start, end = (ssl.cert_time_to_seconds(line.split("=", 1)[1]) for line in dates.splitlines())
        self.assertLessEqual(end - start, 825 * 24 * 3600)


class HarnessParsing(unittest.TestCase):
    def test_access_log_lines(self) -> None:
        good = "1797229892.580\t200\thttps\t8443\ta.localhost\ta.localhost:8443\tGET\t/?x=1\tUA 1.0"
        cases = [
            (good, harness.Request(1797229892.58, 200, "https", 8443, "a.localhost", "a.localhost:8443",
                                   "GET", "/?x=1", "UA 1.0")),
            (good + "\tno-cache", harness.Request(1797229892.58, 200, "https", 8443, "a.localhost",
                                                  "a.localhost:8443", "GET", "/?x=1", "UA 1.0", "no-cache")),
            (good + "\tno-cache\ta=1; b=two", harness.Request(1797229892.58, 200, "https", 8443, "a.localhost",
                                                            "a.localhost:8443", "GET", "/?x=1", "UA 1.0",
                                                            "no-cache", "a=1; b=two")),
            (good + "\tno-cache\t-\tmore", None),           # too many fields
            (good.replace("\tUA 1.0", ""), None),          # too few fields
            (good.replace("200", "abc", 1), None),          # status not a number
            ("", None),
        ]
        for line, want in cases:
            with self.subTest(line=line):
                self.assertEqual(harness.parse_access_line(line), want)
        self.assertEqual(harness.parse_access_line(good).path, "/")  # type: ignore[union-attr]
        self.assertEqual(harness.parse_access_line(good).cookies, {})  # type: ignore[union-attr]
        self.assertEqual(harness.parse_access_line(good + "\t-\ta=1; b=x=y;c")  # type: ignore[union-attr]
                         .cookies, {"a": "1", "b": "x=y", "c": ""})

    def test_partial_last_line_is_left_for_later(self) -> None:
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "access.log"
            line = "1.5\t204\thttps\t8443\th\th:8443\tGET\t/__loaded?t=1\tUA"
            path.write_text(line + "\n" + line[:10])
            self.assertEqual([r.uri for r in harness.AccessLog(path).requests()], ["/__loaded?t=1"])
            self.assertEqual(harness.AccessLog(path).requests(since=len(line) + 1), [])

    def test_size_hints(self) -> None:
        cases = [
            ("WM_NORMAL_HINTS(WM_SIZE_HINTS):\n\t\tprogram specified minimum size: 380 by 520\n"
             "\t\twindow gravity: NorthWest\n", (380, 520), None),
            ("WM_NORMAL_HINTS(WM_SIZE_HINTS):\n\t\tprogram specified minimum size: 380 by 520\n"
             "\t\tprogram specified maximum size: 1600 by 1200\n", (380, 520), (1600, 1200)),
            ("WM_NORMAL_HINTS:  not found.\n", None, None),
        ]
        for text, min_size, max_size in cases:
            with self.subTest(text=text):
                self.assertEqual(harness.parse_normal_hints(text), harness.SizeHints(min_size, max_size))

    def test_xwininfo_and_frame_extents(self) -> None:
        text = ("xwininfo: Window id: 0x400007\n  Absolute upper-left X:  10\n  Absolute upper-left Y:  -4\n"
                "  Relative upper-left X:  0\n  Width: 1280\n  Height: 860\n")
        self.assertEqual(harness.parse_xwininfo(text), harness.Geometry(10, -4, 1280, 860))
        with self.assertRaises(harness.HarnessError):
            harness.parse_xwininfo("xwininfo: error\n")
        for text, want in [("_GTK_FRAME_EXTENTS(CARDINAL) = 26, 26, 23, 29", (26, 26, 23, 29)),
                           ("_GTK_FRAME_EXTENTS:  not found.", (0, 0, 0, 0))]:
            with self.subTest(text=text):
                self.assertEqual(harness.parse_frame_extents(text), want)

    def test_image_colour_fraction(self) -> None:
        band, near, other = bytes((0x2f, 0x6f, 0x5e)), bytes((0x31, 0x6d, 0x5e)), bytes((0xf7, 0xf8, 0xf6))
        # 4x2 image: top row band/near/band/other, bottom row other x4.
        ppm = b"P6\n# comment\n4 2\n255\n" + band + near + band + other + other * 4
        image = harness.Image.from_ppm(ppm)
        cases = [
            ("exact", 0, 2 / 8),
            ("with tolerance", 6, 3 / 8),
        ]
        for what, tolerance, want in cases:
            with self.subTest(what):
                self.assertAlmostEqual(image.colour_fraction("#2f6f5e", tolerance), want)
        self.assertEqual(image.crop(0, 0, 3, 1).colour_fraction("#2f6f5e", 6), 1.0)
        self.assertEqual(image.crop(2, 0, 10, 10).pixel(0, 0), (0x2f, 0x6f, 0x5e))
        # A band byte sequence straddling two pixels is not a pixel of that colour.
        shifted = harness.Image(2, 1, bytes((0, 0x2f, 0x6f, 0x5e, 0, 0)))
        self.assertEqual(shifted.colour_fraction("#2f6f5e", 0), 0.0)
        for bad in [b"P5\n1 1\n255\n\0", b"P6\n2 2\n255\n" + band]:
            with self.subTest(bad=bad):
                with self.assertRaises(harness.HarnessError):
                    harness.Image.from_ppm(bad)
        with self.assertRaises(ValueError):
            harness.parse_colour("green")

    def test_png_round_trip_header(self) -> None:
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "x.png"
            harness.Image(2, 1, bytes(6)).save_png(path)
            data = path.read_bytes()
            self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(data[16:24], (2).to_bytes(4, "big") + (1).to_bytes(4, "big"))


def main() -> int:
    try:
        harness.require_tools(["nginx", "openssl"])
    except harness.HarnessError as e:
        print(e, file=sys.stderr)
        return 1
    return harness.run_unittests(sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
