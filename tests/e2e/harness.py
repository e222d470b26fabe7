"""End-to-end harness: runs a program under test against the development host.

A Session gives the program a world of its own and takes it down again:
  - a private X display (Xvfb, display number picked by the X server itself),
    or, with display="wayland", a headless Wayland compositor (wayland.py),
  - a private D-Bus session bus,
  - HOME and the XDG folders inside a temporary folder, so website data and
    settings never land in the real home,
  - the development host (devhost/start.sh) on 127.0.0.1:<port> with its
    state, logs and certificate in the state dir, serving devhost/site/ or a
    folder of the test's own (site_dir).

Everything it starts it ends by process id, also when a check fails, on
SIGTERM/SIGINT, or when the program left helper processes behind: the harness
makes itself a child subreaper, so orphaned descendants become its children
and are found and ended at close.

Checks from outside the process: requests from the access log, window title,
geometry and size hints (xdotool, xwininfo, xprop; under Wayland the
compositor's own window tree), screenshots (import; grim under Wayland), the
accessibility tree (accessible.py, through AT-SPI).

Only the Python standard library is used; run with the system python3 (the one with python3-gi).
"""

from __future__ import annotations

import atexit
import ctypes
import http.server
import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Iterable, Sequence

REPO_ROOT = Path(__file__).resolve().parents[2]
DEVHOST_DIR = REPO_ROOT / "devhost"

APP_HOST = "tessarine.quorvane.localhost"
MAKER_DOMAIN = "quorvane.localhost"
# The shell has this port compiled in (QUORVANE_APP_HOST), so tests of the real
# shell must use it.
DEFAULT_PORT = 8443
APP_PATH = "/?mode=app&ch=desktop"
# Launch a program with this environment to read it through accessible.py:
# the session otherwise keeps GTK off the accessibility bus.
ACCESSIBLE_ENV = {"NO_AT_BRIDGE": "0"}
# What accessible.py needs, for shell_test_options(**ACCESSIBLE_NEEDS).
ACCESSIBLE_NEEDS = {"gi_modules": [("Atspi", "2.0")], "needs": "python3-gi, gir1.2-atspi-2.0 and at-spi2-core"}
LOADED_BEACON_PATH = "/__loaded"

TOOLS = {
    "Xvfb": "xvfb",
    "dbus-daemon": "dbus",
    "nginx": "nginx-light",
    "openssl": "openssl",
    "xdotool": "xdotool",
    "xwininfo": "x11-utils",
    "xprop": "x11-utils",
    "import": "imagemagick",
}



def find_minibrowser() -> str:
    """WebKitGTK's MiniBrowser: on PATH, else in the engine's library folder."""
    found = shutil.which("MiniBrowser")
    if found:
        return found
    try:
        libdir = subprocess.run(["pkg-config", "--variable=libdir", "webkit2gtk-4.1"], capture_output=True,
                                text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "MiniBrowser"
    return str(Path(libdir) / "webkit2gtk-4.1" / "MiniBrowser")


def app_url(port: int = DEFAULT_PORT) -> str:
    return f"https://{APP_HOST}:{port}{APP_PATH}"


class HarnessError(Exception):
    """The environment could not be set up, or a wait ran out."""


def log(message: str) -> None:
    print(f"[harness] {message}", file=sys.stderr, flush=True)


def require_tools(names: Iterable[str] = TOOLS) -> None:
    missing = [n for n in names if shutil.which(n) is None and not Path("/usr/sbin", n).exists()]
    if missing:
        packages = sorted({TOOLS.get(n, n) for n in missing})
        raise HarnessError(
            f"missing tools: {', '.join(missing)}; install with: apt-get install {' '.join(packages)}")


# ---------------------------------------------------------------------------
# Processes


def _read_stat(pid: int) -> tuple[str, int, int] | None:
    """(state, ppid, starttime) of a process, or None if it is gone."""
    try:
        raw = Path(f"/proc/{pid}/stat").read_text()
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None
    # The command name is in parentheses and may itself contain spaces or ')'.
    rest = raw[raw.rindex(")") + 2:].split()
    return rest[0], int(rest[1]), int(rest[19])


def process_name(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def _parent_map() -> dict[int, list[int]]:
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = _read_stat(int(entry))
            if stat is not None:
                children.setdefault(stat[1], []).append(int(entry))
    return children


def descendants(pid: int) -> list[int]:
    """All live descendants of pid, found through the parent links in /proc."""
    children = _parent_map()
    found: list[int] = []
    todo = list(children.get(pid, []))
    while todo:
        child = todo.pop()
        found.append(child)
        todo.extend(children.get(child, []))
    return found


def processes_running(executable: Path) -> list[int]:
    """Live processes of this test (descendants of this process, which is
    their subreaper) whose program is the file at executable now; other test
    runs of the same build are not counted."""
    inode = Path(executable).stat().st_ino
    found = []
    for pid in sorted(descendants(os.getpid())):
        if not is_alive(pid):
            continue
        try:
            if os.stat(f"/proc/{pid}/exe").st_ino == inode:
                found.append(pid)
        except OSError:
            pass
    return found


def is_alive(pid: int) -> bool:
    stat = _read_stat(pid)
    return stat is not None and stat[0] not in ("Z", "X")


@dataclass(frozen=True)
class ProcessId:
    """A pid plus its start time, so a reused pid is never mistaken for it."""
    pid: int
    start: int

    @staticmethod
    def of(pid: int) -> "ProcessId | None":
        stat = _read_stat(pid)
        return None if stat is None else ProcessId(pid, stat[2])

    def alive(self) -> bool:
        stat = _read_stat(self.pid)
        return stat is not None and stat[2] == self.start and stat[0] not in ("Z", "X")

    def signal(self, sig: int) -> None:
        if self.alive():
            try:
                os.kill(self.pid, sig)
            except ProcessLookupError:
                pass


def _reap(pid: int) -> None:
    """Collect an exited child of ours (possibly adopted as subreaper)."""
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass


def end_process_tree(root: int | subprocess.Popen, grace: float = 10.0) -> None:
    """Ends root and every descendant, each by its pid: SIGTERM, then SIGKILL."""
    popen = root if isinstance(root, subprocess.Popen) else None
    root_pid = popen.pid if popen else int(root)
    members = [p for p in (ProcessId.of(x) for x in [root_pid, *descendants(root_pid)]) if p]
    if not members:
        if popen:
            popen.poll()
        return
    # The root first: helpers usually leave on their own when it goes.
    members[0].signal(signal.SIGTERM)
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and members[0].alive():
        if popen:
            popen.poll()
        time.sleep(0.05)
    for member in members:
        member.signal(signal.SIGTERM)
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and any(m.alive() for m in members):
        for m in members:
            if not m.alive():
                _reap(m.pid)
        time.sleep(0.05)
    for member in members:
        if member.alive():
            log(f"pid {member.pid} ({process_name(member.pid)}) ignored SIGTERM; sending SIGKILL")
            member.signal(signal.SIGKILL)
    if popen:
        try:
            popen.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            log(f"pid {popen.pid} did not exit even after SIGKILL")
    for member in members:
        _reap(member.pid)


def become_subreaper() -> bool:
    """Makes orphaned descendants re-parent to this process instead of init."""
    PR_SET_CHILD_SUBREAPER = 36
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0
    except (OSError, AttributeError):
        return False


# ---------------------------------------------------------------------------
# Memory


def _status_kib(pid: int, key: str) -> int | None:
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(key + ":"):
                return int(line.split()[1])
    except OSError:
        return None
    return None


def _pss_kib(pid: int) -> int | None:
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        return None
    return None


@dataclass
class TreeMemory:
    rss_kib: int
    pss_kib: int
    by_process: list[tuple[int, str, int]]  # (pid, name, VmRSS KiB)


def tree_memory(pid: int) -> TreeMemory:
    """VmRSS (and PSS) summed over pid and all its descendants."""
    rows = []
    pss_total = 0
    for member in [pid, *descendants(pid)]:
        rss = _status_kib(member, "VmRSS")
        if rss is None:  # gone, or a zombie / kernel thread without memory
            continue
        rows.append((member, process_name(member), rss))
        pss_total += _pss_kib(member) or 0
    return TreeMemory(sum(r[2] for r in rows), pss_total, rows)


# ---------------------------------------------------------------------------
# Access log


@dataclass(frozen=True)
class Request:
    """One line of the development host's access log (see devhost/start.sh)."""
    msec: float
    status: int
    scheme: str
    server_port: int
    host: str
    http_host: str
    method: str
    uri: str
    user_agent: str
    cache_control: str = "-"  # the request's Cache-Control header ("-": none)
    cookie: str = "-"  # the request's Cookie header ("-": none)

    @property
    def path(self) -> str:
        return self.uri.split("?", 1)[0]

    @property
    def cookies(self) -> dict[str, str]:
        """The cookies the request sent, by name."""
        return {} if self.cookie == "-" else parse_cookies(self.cookie)


def parse_cookies(text: str) -> dict[str, str]:
    """Cookies by name from a Cookie header or a page's document.cookie."""
    pairs = (part.strip().partition("=") for part in text.split(";") if part.strip())
    return {name: value for name, _, value in pairs}


def parse_access_line(line: str) -> Request | None:
    fields = line.rstrip("\n").split("\t")
    if len(fields) not in (9, 10, 11):  # logs from before the Cache-Control and Cookie fields have fewer
        return None
    try:
        return Request(float(fields[0]), int(fields[1]), fields[2], int(fields[3]),
                       fields[4], fields[5], fields[6], fields[7], fields[8], *fields[9:])
    except ValueError:
        return None


class AccessLog:
    def __init__(self, path: Path):
        self.path = path

    def mark(self) -> int:
        """Position to read from, so only later requests are seen."""
        try:
            return self.path.stat().st_size
        except FileNotFoundError:
            return 0

    def requests(self, since: int = 0) -> list[Request]:
        try:
            with open(self.path, "rb") as f:
                f.seek(since)
                data = f.read()
        except FileNotFoundError:
            return []
        # A line still being written has no newline yet: leave it for later.
        complete = data[: data.rfind(b"\n") + 1].decode("utf-8", "replace")
        return [r for r in map(parse_access_line, complete.splitlines()) if r]

    def wait_for(self, match: Callable[[Request], bool], timeout: float, since: int = 0,
                 what: str = "a matching request", alive: Callable[[], bool] | None = None) -> Request:
        deadline = time.monotonic() + timeout
        while True:
            for request in self.requests(since):
                if match(request):
                    return request
            if alive is not None and not alive():
                raise HarnessError(f"the program exited before {what} reached the dev host")
            if time.monotonic() >= deadline:
                seen = [f"{r.http_host}{r.uri} -> {r.status}" for r in self.requests(since)]
                raise HarnessError(
                    f"no {what} within {timeout:.0f} s; requests seen: {seen or 'none'}"
                    + ("" if seen else " (if the TLS handshake failed, check that the program"
                       " trusts this dev host's certificate)"))
            time.sleep(0.05)


# ---------------------------------------------------------------------------
# Images


@dataclass
class Image:
    """24-bit RGB pixels, row-major."""
    width: int
    height: int
    pixels: bytes

    @staticmethod
    def from_ppm(data: bytes) -> "Image":
        # P6 header: magic, width, height, maxval separated by whitespace
        # (and possibly comments), then one whitespace byte, then pixels.
        tokens: list[bytes] = []
        pos = 0
        while len(tokens) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos) + 1
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            tokens.append(data[pos:end])
            pos = end
        if tokens[0] != b"P6" or int(tokens[3]) != 255:
            raise HarnessError(f"unsupported screenshot format {tokens[0]!r} maxval {tokens[3]!r}")
        width, height = int(tokens[1]), int(tokens[2])
        pixels = data[pos + 1: pos + 1 + width * height * 3]
        if len(pixels) != width * height * 3:
            raise HarnessError("truncated screenshot")
        return Image(width, height, pixels)

    def crop(self, x: int, y: int, width: int, height: int) -> "Image":
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + width), min(self.height, y + height)
        if x1 <= x0 or y1 <= y0:
            raise HarnessError(f"crop {width}x{height}+{x}+{y} lies outside the {self.width}x{self.height} image")
        rows = [self.pixels[(row * self.width + x0) * 3:(row * self.width + x1) * 3] for row in range(y0, y1)]
        return Image(x1 - x0, y1 - y0, b"".join(rows))

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        i = (y * self.width + x) * 3
        return self.pixels[i], self.pixels[i + 1], self.pixels[i + 2]

    def colour_fraction(self, colour: str | tuple[int, int, int], tolerance: int = 6) -> float:
        """Fraction of pixels within tolerance (per channel) of colour."""
        r, g, b = parse_colour(colour) if isinstance(colour, str) else colour
        if tolerance == 0:
            # Fast path: exact matches, counted at pixel boundaries only.
            needle = bytes((r, g, b))
            px = self.pixels
            count = 0
            i = px.find(needle)
            while i != -1:
                if i % 3 == 0:
                    count += 1
                    i = px.find(needle, i + 3)
                else:
                    i = px.find(needle, i + 1)
            return count / (self.width * self.height)
        ok_r = bytes(1 if abs(v - r) <= tolerance else 0 for v in range(256))
        ok_g = bytes(1 if abs(v - g) <= tolerance else 0 for v in range(256))
        ok_b = bytes(1 if abs(v - b) <= tolerance else 0 for v in range(256))
        px = self.pixels
        count = 0
        for i in range(0, len(px), 3):
            if ok_r[px[i]] and ok_g[px[i + 1]] and ok_b[px[i + 2]]:
                count += 1
        return count / (self.width * self.height)

    def save_png(self, path: Path) -> None:
        raw = b"".join(b"\x00" + self.pixels[row * self.width * 3:(row + 1) * self.width * 3]
                       for row in range(self.height))

        def chunk(kind: bytes, body: bytes) -> bytes:
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        png = (b"\x89PNG\r\n\x1a\n"
               + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
               + chunk(b"IDAT", zlib.compress(raw, 6))
               + chunk(b"IEND", b""))
        Path(path).write_bytes(png)


def parse_colour(text: str) -> tuple[int, int, int]:
    m = re.fullmatch(r"#?([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})", text.strip())
    if not m:
        raise ValueError(f"colour must look like #rrggbb, got {text!r}")
    return tuple(int(part, 16) for part in m.groups())  # type: ignore[return-value]


# ---------------------------------------------------------------------------
# Windows


@dataclass(frozen=True)
class Geometry:
    x: int
    y: int
    width: int
    height: int


@dataclass(frozen=True)
class SizeHints:
    min_size: tuple[int, int] | None
    max_size: tuple[int, int] | None


def parse_xwininfo(text: str) -> Geometry:
    values = {}
    for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                       ("width", "Width"), ("height", "Height")):
        m = re.search(rf"^\s*{label}:\s*(-?\d+)", text, re.MULTILINE)
        if not m:
            raise HarnessError(f"xwininfo output has no '{label}':\n{text}")
        values[key] = int(m.group(1))
    return Geometry(**values)


def parse_normal_hints(text: str) -> SizeHints:
    def size(kind: str) -> tuple[int, int] | None:
        m = re.search(rf"program specified {kind} size:\s*(\d+) by (\d+)", text)
        return (int(m.group(1)), int(m.group(2))) if m else None
    return SizeHints(size("minimum"), size("maximum"))


def parse_frame_extents(text: str) -> tuple[int, int, int, int]:
    """_GTK_FRAME_EXTENTS (left, right, top, bottom): client-side shadows."""
    m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", text)
    return tuple(int(v) for v in m.groups()) if m else (0, 0, 0, 0)  # type: ignore[return-value]


# ---------------------------------------------------------------------------
# Session


@dataclass
class Launched:
    name: str
    popen: subprocess.Popen
    launch_time: float  # time.time() just before the process was created
    log_mark: int       # access log position at launch
    output: Path

    @property
    def pid(self) -> int:
        return self.popen.pid

    def alive(self) -> bool:
        return self.popen.poll() is None

    def output_tail(self, lines: int = 25) -> str:
        try:
            text = self.output.read_text(errors="replace").splitlines()
        except OSError:
            return ""
        return "\n".join(text[-lines:])


def port_free(port: int) -> bool:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


class Session:
    """Xvfb + private D-Bus + dev host; launches programs; ends all by pid.

    Use as a context manager, or call start() and close() (close is safe to
    call more than once and after a failed start).
    """

    def __init__(self, state_dir: str | Path, port: int = DEFAULT_PORT,
                 dev_cert: str | Path | None = None, keep_temp: bool = False,
                 screen: str = "1920x1080x24", site_dir: str | Path | None = None,
                 upstream_port: int | None = None, display: str = "x11"):
        self.state_dir = Path(state_dir).resolve()
        # The folder the dev host serves (default: devhost/site).
        self.site_dir = Path(site_dir).resolve() if site_dir else None
        # A server of the test's own on 127.0.0.1 that answers /__upstream/
        # for the dev host (devhost/start.sh's DEVHOST_UPSTREAM).
        self.upstream_port = upstream_port
        self.port = port
        self.dev_cert = Path(dev_cert).resolve() if dev_cert else None
        self.keep_temp = keep_temp
        self.screen = screen
        if display not in ("x11", "wayland"):
            raise HarnessError(f"unknown display {display!r}: x11 or wayland")
        # Under Wayland the compositor's own tools observe the windows
        # (self.compositor); the X tools have nothing to look at.
        self.display_kind = display
        self.compositor = None
        self.tmp: Path | None = None
        self.display: str | None = None
        self.env: dict[str, str] = {}
        self.access_log = AccessLog(self.state_dir / "access.log")
        self._xvfb: subprocess.Popen | None = None
        self._dbus: subprocess.Popen | None = None
        self._devhost_started = False
        self._launched: list[Launched] = []
        self._closed = False
        self._old_handlers: dict[int, object] = {}

    # -- setup ------------------------------------------------------------

    def __enter__(self) -> "Session":
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def start(self) -> None:
        require_tools(TOOLS if self.display_kind == "x11" else ("dbus-daemon", "nginx", "openssl"))
        # Also on an uncaught exception or an interrupt that bypasses the
        # caller's cleanup (unittest does not catch KeyboardInterrupt).
        atexit.register(self.close)
        self._install_signal_handlers()
        become_subreaper()
        self.state_dir.mkdir(parents=True, exist_ok=True)
        self.tmp = Path(tempfile.mkdtemp(prefix="quorvane-e2e-"))
        self._prepare_environment()
        if self.display_kind == "wayland":
            self._start_wayland()
        else:
            self._start_xvfb()
        self._start_dbus()
        self._start_devhost()

    def _install_signal_handlers(self) -> None:
        # Turn SIGTERM (e.g. from a test runner's timeout) into an exception so
        # close() still runs and ends everything this session started.
        def handler(signum, _frame):
            raise KeyboardInterrupt(f"signal {signum}")
        for sig in (signal.SIGTERM, signal.SIGHUP):
            try:
                self._old_handlers[sig] = signal.signal(sig, handler)
            except ValueError:  # not the main thread
                pass

    def _prepare_environment(self) -> None:
        assert self.tmp is not None
        home = self.tmp / "home"
        runtime = self.tmp / "runtime"
        for d in (home, home / ".config", home / ".local/share", home / ".cache",
                  home / ".local/state", runtime):
            d.mkdir(parents=True, exist_ok=True)
        runtime.chmod(0o700)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "XDG_", "WAYLAND_", "GDK_", "GTK_", "WEBKIT_"))
               and k not in ("DISPLAY", "XAUTHORITY", "SESSION_MANAGER")}
        env.update({
            "HOME": str(home),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_HOME": str(home / ".local/share"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "XDG_STATE_HOME": str(home / ".local/state"),
            "XDG_RUNTIME_DIR": str(runtime),
            "GDK_BACKEND": "x11",
            # Software rendering without a compositor: deterministic under Xvfb.
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            # No accessibility bus or dconf: nothing outside the session.
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
            "GIO_USE_VFS": "local",
            "LANG": os.environ.get("LANG", "C.UTF-8") or "C.UTF-8",
        })
        self.env = env

    def _start_xvfb(self) -> None:
        assert self.tmp is not None
        # -displayfd: the server picks a free display number itself and writes
        # it to the pipe once it accepts clients (no race with other servers).
        read_fd, write_fd = os.pipe()
        out = open(self.tmp / "xvfb.log", "wb")
        try:
            self._xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen,
                 "-nolisten", "tcp", "-noreset"],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                pass_fds=(write_fd,), env=self.env)
        finally:
            os.close(write_fd)
            out.close()
        try:
            number = self._read_line(read_fd, 20, "Xvfb to report its display number")
        finally:
            os.close(read_fd)
        if not number.isdigit():
            raise HarnessError(f"Xvfb reported display {number!r}; see {self.tmp / 'xvfb.log'}")
        self.display = f":{number}"
        self.env["DISPLAY"] = self.display
        log(f"Xvfb pid {self._xvfb.pid} on display {self.display}")

    def _start_wayland(self) -> None:
        assert self.tmp is not None
        import wayland
        width, height = self.screen.split("x")[:2]
        self.compositor = wayland.Sway(f"{width}x{height}")
        try:
            self.env.update(self.compositor.start(self.tmp / "compositor.log"))
        except wayland.WaylandError as error:
            raise HarnessError(str(error)) from error
        self.env["GDK_BACKEND"] = "wayland"
        log(f"sway pid {self.compositor.popen.pid} at {self.env['WAYLAND_DISPLAY']}")

    def _start_dbus(self) -> None:
        assert self.tmp is not None
        read_fd, write_fd = os.pipe()
        out = open(self.tmp / "dbus.log", "wb")
        try:
            self._dbus = subprocess.Popen(
                ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                 f"--address=unix:path={self.tmp / 'bus'}", f"--print-address={write_fd}"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=out,
                pass_fds=(write_fd,), env=self.env)
        finally:
            os.close(write_fd)
            out.close()
        try:
            address = self._read_line(read_fd, 20, "dbus-daemon to print its address")
        finally:
            os.close(read_fd)
        if not address.startswith("unix:"):
            raise HarnessError(f"dbus-daemon printed an unexpected address {address!r}")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        log(f"dbus-daemon pid {self._dbus.pid} at {address}")

    def _start_devhost(self) -> None:
        for p in (self.port, self.port + 1):
            if not port_free(p):
                raise HarnessError(
                    f"port {p} on 127.0.0.1 is in use; the shell has port {self.port} compiled in, so"
                    f" ports {self.port} and {self.port + 1} must be free (another dev host or test run?)")
        if self.dev_cert is not None:
            self._install_dev_cert()
        env = dict(os.environ)
        env.pop("DEVHOST_SITE", None)
        env.pop("DEVHOST_UPSTREAM", None)
        if self.site_dir is not None:
            env["DEVHOST_SITE"] = str(self.site_dir)
        if self.upstream_port is not None:
            env["DEVHOST_UPSTREAM"] = str(self.upstream_port)
        result = subprocess.run([str(DEVHOST_DIR / "start.sh"), str(self.state_dir), str(self.port)],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60,
                                env=env)
        if result.returncode != 0:
            raise HarnessError(f"devhost/start.sh failed:\n{result.stdout}{result.stderr}")
        self._devhost_started = True
        log(result.stdout.strip())

    def stop_host(self, case) -> None:
        """Stops the development host; it starts again when the test `case`
        ends, whatever happens in it, for the tests that follow."""
        subprocess.run([str(DEVHOST_DIR / "stop.sh"), str(self.state_dir)], check=True, capture_output=True,
                       timeout=60)
        case.addCleanup(lambda: port_free(self.port) and self.start_host())

    def start_host(self) -> None:
        """Starts the development host again after stop_host."""
        self._start_devhost()

    def _install_dev_cert(self) -> None:
        """Serves the certificate the program pins (and the key beside it)."""
        cert = self.dev_cert
        assert cert is not None
        if not cert.exists():
            if cert.name != "cert.pem":
                raise HarnessError(f"dev certificate {cert} does not exist")
            # The build names a cert.pem not made yet: make it where it is expected.
            subprocess.run([str(DEVHOST_DIR / "make-cert.sh"), str(cert.parent)], check=True,
                           stdout=subprocess.DEVNULL)
        key = cert.with_name("key.pem")
        if not key.exists():
            raise HarnessError(f"dev certificate {cert} has no key beside it ({key} missing)")
        if cert.parent != self.state_dir:
            shutil.copyfile(cert, self.state_dir / "cert.pem")
            shutil.copyfile(key, self.state_dir / "key.pem")
            (self.state_dir / "key.pem").chmod(0o600)

    @staticmethod
    def _read_line(fd: int, timeout: float, what: str) -> str:
        data = b""
        deadline = time.monotonic() + timeout
        while b"\n" not in data:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise HarnessError(f"timed out after {timeout:.0f} s waiting for {what}")
            ready, _, _ = select.select([fd], [], [], remaining)
            if ready:
                chunk = os.read(fd, 4096)
                if not chunk:
                    raise HarnessError(f"gave up waiting for {what}: it closed its pipe (did it fail to start?)")
                data += chunk
        return data.split(b"\n", 1)[0].decode().strip()

    # -- programs -----------------------------------------------------------

    def launch(self, argv: Sequence[str], name: str = "program",
               extra_env: dict[str, str] | None = None) -> Launched:
        assert self.tmp is not None, "session not started"
        exe = Path(argv[0])
        if not (exe.is_file() and os.access(exe, os.X_OK)):
            raise HarnessError(f"{name}: {argv[0]} is not an executable file")
        env = dict(self.env)
        env.update(extra_env or {})
        output = self.state_dir / f"{name}.log"
        mark = self.access_log.mark()
        with open(output, "wb") as out:
            launch_time = time.time()
            popen = subprocess.Popen(list(argv), stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.STDOUT, env=env, cwd=self.tmp)
        launched = Launched(name, popen, launch_time, mark, output)
        self._launched.append(launched)
        log(f"{name} pid {popen.pid}: {' '.join(argv)}")
        return launched

    def end(self, launched: Launched) -> None:
        end_process_tree(launched.popen)

    # -- observing ----------------------------------------------------------

    def wait_for_request(self, path_prefix: str, timeout: float = 60.0, since: int | Launched = 0,
                         host: str | None = None, program: Launched | None = None) -> Request:
        """First request whose URI starts with path_prefix (and whose Host
        header equals host, if given) logged after `since`."""
        if isinstance(since, Launched):
            program = program or since
            since = since.log_mark

        def match(r: Request) -> bool:
            return r.uri.startswith(path_prefix) and (host is None or r.http_host == host)
        return self.access_log.wait_for(match, timeout, since, what=f"request for {path_prefix}",
                                        alive=program.alive if program else None)

    def visitor_cookie(self, program: Launched, timeout: float = 60.0) -> str:
        """The visitor cookie the dev host gave (or had given) the program's
        user, as its page's load beacon sends it."""
        beacon = self.access_log.wait_for(lambda r: r.path == "/__loaded" and "quorvane_visitor" in r.cookies,
                                          timeout, program.log_mark,
                                          what="the page's load beacon with its visitor cookie")
        return beacon.cookies["quorvane_visitor"]

    def app_page_request(self, since: int, timeout: float = 60.0) -> Request:
        """The first request for the app page (/?mode=app...) after `since`."""
        return self.access_log.wait_for(lambda r: r.path == "/" and "mode=app" in r.uri, timeout, since,
                                        what="the app page's request")

    def requests(self, since: int | Launched = 0) -> list[Request]:
        if isinstance(since, Launched):
            since = since.log_mark
        return self.access_log.requests(since)

    def x(self, *argv: str, timeout: float = 20) -> str:
        """Runs an X client tool against the session's display; returns stdout."""
        result = subprocess.run(list(argv), env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=timeout)
        if result.returncode != 0:
            raise HarnessError(f"{' '.join(argv)} failed ({result.returncode}): {result.stderr.strip()}")
        return result.stdout

    def program_windows(self, program: Launched) -> set[str]:
        """Ids of the program's visible top-level windows (by _NET_WM_PID)."""
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid)],
                                env=self.env, capture_output=True, text=True, timeout=20)
        return set(result.stdout.split())

    def find_window(self, program: Launched, timeout: float = 60.0) -> str:
        """Id of the program's largest visible top-level window (by _NET_WM_PID)."""
        deadline = time.monotonic() + timeout
        while True:
            ids = self.program_windows(program)
            if ids:
                return max(ids, key=lambda wid: self._area(wid))
            if not program.alive():
                raise HarnessError(f"{program.name} exited (status {program.popen.returncode}) before"
                                   f" showing a window; its output:\n{program.output_tail()}")
            if time.monotonic() >= deadline:
                raise HarnessError(f"{program.name} showed no window within {timeout:.0f} s")
            time.sleep(0.1)

    def visible_windows(self) -> set[str]:
        """Ids of every visible window on the display (any program)."""
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""],
                                env=self.env, capture_output=True, text=True, timeout=20)
        return set(result.stdout.split())

    def windows_named(self, name_regex: str) -> list[str]:
        """Visible windows whose title matches the (POSIX extended) regex."""
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name_regex],
                                env=self.env, capture_output=True, text=True, timeout=20)
        return result.stdout.split()

    def wait_for_window_named(self, name_regex: str, timeout: float = 60.0,
                              program: Launched | None = None) -> str:
        deadline = time.monotonic() + timeout
        while True:
            found = self.windows_named(name_regex)
            if found:
                return found[0]
            if program is not None and not program.alive():
                raise HarnessError(f"{program.name} exited (status {program.popen.returncode}) before a"
                                   f" window named /{name_regex}/ appeared:\n{program.output_tail()}")
            if time.monotonic() >= deadline:
                raise HarnessError(f"no window named /{name_regex}/ within {timeout:.0f} s")
            time.sleep(0.1)

    def wait_window_gone(self, wid: str, timeout: float = 60.0) -> None:
        deadline = time.monotonic() + timeout
        while wid in self.visible_windows():
            if time.monotonic() >= deadline:
                raise HarnessError(f"window {wid} still visible after {timeout:.0f} s")
            time.sleep(0.1)

    def press_until_gone(self, wid: str, key: str, timeout: float = 60.0) -> None:
        """Presses key in the dialog wid until it closes (within timeout).

        Right after typing, the file chooser's location field may still be
        completing the name (it lists the folder in the background) and then
        lets a Return pass unanswered; a person presses it again, and so do we.
        """
        deadline = time.monotonic() + timeout
        while wid in self.visible_windows():
            try:
                self.press(wid, key)
            except HarnessError:
                if wid not in self.visible_windows():
                    return  # it closed between the check and the key
                raise
            try:
                self.wait_window_gone(wid, min(5.0, max(0.0, deadline - time.monotonic())))
                return
            except HarnessError:
                if time.monotonic() >= deadline:
                    shot = self.state_dir / f"dialog-{wid}.png"
                    self.screenshot(save_as=shot)
                    raise HarnessError(f"the dialog {wid} stayed open after {key} for"
                                       f" {timeout:.0f} s; see {shot}") from None

    def focused_window(self) -> str:
        """Id of the window that has the keyboard focus."""
        return self.x("xdotool", "getwindowfocus", "-f").strip()

    def focus(self, wid: str) -> None:
        """Gives the window keyboard focus (there is no window manager to ask)."""
        self.x("xdotool", "windowfocus", "--sync", wid)

    def type_text(self, wid: str, text: str) -> None:
        """Types text as real key presses into the focused window wid."""
        self.focus(wid)
        self.x("xdotool", "type", "--delay", "20", "--", text, timeout=120)

    def press(self, wid: str, *keys: str) -> None:
        """Presses key combinations (xdotool names, e.g. ctrl+l, Return) in window wid."""
        self.focus(wid)
        self.x("xdotool", "key", "--delay", "50", *keys)

    def _area(self, wid: str) -> int:
        try:
            g = self.window_geometry(wid)
            return g.width * g.height
        except HarnessError:
            return 0

    def window_geometry(self, wid: str) -> Geometry:
        return parse_xwininfo(self.x("xwininfo", "-id", wid))

    def screen_geometry(self) -> Geometry:
        return parse_xwininfo(self.x("xwininfo", "-root"))

    def window_inner_size(self, wid: str) -> tuple[int, int]:
        """Size without client-side shadow margins (none for server-side frames)."""
        g = self.window_geometry(wid)
        left, right, top, bottom = parse_frame_extents(self.x("xprop", "-id", wid, "_GTK_FRAME_EXTENTS"))
        return g.width - left - right, g.height - top - bottom

    def window_title(self, wid: str) -> str:
        return self.x("xdotool", "getwindowname", wid).rstrip("\n")

    def size_hints(self, wid: str) -> SizeHints:
        return parse_normal_hints(self.x("xprop", "-id", wid, "WM_NORMAL_HINTS"))

    def screenshot(self, wid: str | None = None, save_as: str | Path | None = None) -> Image:
        """The screen (or just the window's area, if wid is given) as an Image."""
        assert self.tmp is not None
        ppm = self.tmp / "screen.ppm"
        self.x("import", "-silent", "-window", "root", "-depth", "8", f"ppm:{ppm}", timeout=60)
        image = Image.from_ppm(ppm.read_bytes())
        if wid is not None:
            g = self.window_geometry(wid)
            image = image.crop(g.x, g.y, g.width, g.height)
        if save_as is not None:
            image.save_png(Path(save_as))
        return image

    def wait_until(self, probe: Callable[[], object], accept: Callable[[object], bool],
                   timeout: float, interval: float = 0.25) -> object:
        """Polls probe() until accept(value); returns the last value either way."""
        deadline = time.monotonic() + timeout
        while True:
            value = probe()
            if accept(value) or time.monotonic() >= deadline:
                return value
            time.sleep(interval)

    def launch_bus_service(self, script: Path, record: Path, *args: str,
                           name: str, timeout: float = 60.0) -> Launched:
        """Starts a D-Bus service of the tests' own (notification_server.py,
        portal_server.py) that records its calls as JSON lines in record, and
        waits until it owns its name (its first line is {"method": "ready"})."""
        service = self.launch([sys.executable, str(script), str(record), *args], name=name)
        got = self.wait_until(lambda: read_json_lines(record),
                              lambda lines: bool(lines) or not service.alive(), timeout)
        if got != [{"method": "ready"}]:
            raise HarnessError(f"{name} did not start: {got}\n{service.output_tail()}")
        return service

    def accessible(self, *argv: str, timeout: float = 60.0) -> object:
        """Runs accessible.py (the shell's accessibility tree, read through
        AT-SPI) against this session; answers its JSON output. The program
        read must run with NO_AT_BRIDGE=0 (see ACCESSIBLE_ENV)."""
        result = subprocess.run([sys.executable, str(Path(__file__).resolve().parent / "accessible.py"),
                                 *argv], env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=timeout)
        if result.returncode != 0:
            raise HarnessError(f"accessible.py {' '.join(argv)} failed ({result.returncode}):"
                               f" {result.stderr.strip()}")
        return json.loads(result.stdout)

    # -- teardown -------------------------------------------------------------

    def close(self) -> None:
        if self._closed:
            return
        self._closed = True
        atexit.unregister(self.close)
        problems: list[str] = []
        for launched in reversed(self._launched):
            try:
                end_process_tree(launched.popen)
            except Exception as e:  # keep going: everything else must still stop
                problems.append(f"{launched.name}: {e}")
        if self._devhost_started:
            result = subprocess.run([str(DEVHOST_DIR / "stop.sh"), str(self.state_dir)],
                                    stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
            if result.returncode != 0:
                problems.append(f"devhost/stop.sh: {result.stdout}{result.stderr}")
        for proc in (self._dbus, self._xvfb):
            if proc is not None:
                end_process_tree(proc)
        if self.compositor is not None:
            try:
                self.compositor.close()
            except Exception as e:
                problems.append(f"compositor: {e}")
        # Anything still here was adopted by us as subreaper (helpers whose
        # parent went first): end each by pid, then collect.
        for pid in descendants(os.getpid()):
            if is_alive(pid):
                log(f"ending leftover pid {pid} ({process_name(pid)})")
                end_process_tree(pid, grace=5)
            _reap(pid)
        if self.tmp is not None and not self.keep_temp:
            shutil.rmtree(self.tmp, ignore_errors=True)
        elif self.tmp is not None:
            log(f"kept temp dir {self.tmp}")
        for sig, old in self._old_handlers.items():
            signal.signal(sig, old)  # type: ignore[arg-type]
        if problems:
            raise HarnessError("teardown problems: " + "; ".join(problems))


class UpstreamHandler(http.server.BaseHTTPRequestHandler):
    """A request handler of a test's own host; the dev host's access log is
    the record, so it logs nothing itself."""

    def log_message(self, *args) -> None:
        pass


def serve_upstream(port: int, handler: type[UpstreamHandler]) -> http.server.ThreadingHTTPServer:
    """Serves handler on 127.0.0.1:port from a thread of its own: the test's
    own host behind the dev host's /__upstream/ (Session's upstream_port).
    End it with its shutdown() and server_close()."""
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    httpd.daemon_threads = True
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd


def read_json_lines(path: Path) -> list[dict]:
    """The complete JSON lines of a record file (none if it does not exist)."""
    try:
        text = Path(path).read_text(encoding="utf-8")
    except FileNotFoundError:
        return []
    return [json.loads(line) for line in text[: text.rfind("\n") + 1].splitlines() if line.strip()]


def run_unittests(argv_rest):
    """Runs the calling module's unittest cases with `argv_rest`, prints a
    one-line summary and answers the process exit status."""
    import unittest
    program = unittest.main(module="__main__", argv=[sys.argv[0], *argv_rest], exit=False, verbosity=2)
    result = program.result
    failed = len(result.failures) + len(result.errors)
    print(f"{max(result.testsRun - failed, 0)} passed, {failed} failed")
    return 0 if result.wasSuccessful() else 1


def parse_shell_test_options(description):
    """The options every test of the real shell takes. Answers the parser (for
    its error()), the options and the arguments left for unittest."""
    import argparse
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shell", required=True, help="path to the quorvane-shell executable")
    parser.add_argument("--state-dir", required=True, help="folder for the dev host's state and artifacts")
    parser.add_argument("--dev-cert", help="certificate the shell pins (key.pem beside it); default: the"
                        " state dir's own, made by devhost/make-cert.sh")
    parser.add_argument("--keep-temp", action="store_true", help="keep the temporary HOME/runtime folder")
    options, rest = parser.parse_known_args()
    if not Path(options.shell).is_file():
        parser.error(f"--shell {options.shell}: no such file (build the quorvane-shell target first)")
    options.shell = str(Path(options.shell).resolve())  # programs run in a folder of their own
    return parser, options, rest


def start_module_session(options) -> Session:
    """For a test module's setUpModule: a started session from the shell test
    options, closed at the module's end."""
    import unittest
    session = Session(options.state_dir, dev_cert=options.dev_cert, keep_temp=options.keep_temp)
    unittest.addModuleCleanup(session.close)
    session.start()
    return session


def shell_test_options(description, gi_modules: Sequence[tuple[str, str]] = (), needs: str = ""):
    """The options of a test of the real shell, once the tools it runs and the
    PyGObject modules it uses ((name, version) pairs, e.g. ("Atspi", "2.0"))
    are found; else exits with a usage error naming `needs`. Answers the
    options and the arguments left for unittest."""
    import importlib
    parser, options, rest = parse_shell_test_options(description)
    try:
        require_tools()
        if gi_modules:
            import gi
            for module, version in gi_modules:
                gi.require_version(module, version)
                # Here, before unittest turns warnings on: PyGObject's importer warns.
                importlib.import_module(f"gi.repository.{module}")
    except (HarnessError, ImportError, ValueError) as e:
        parser.error(f"{e}{f' (needs {needs})' if needs else ''}")
    return options, rest
