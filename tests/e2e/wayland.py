"""A headless Wayland session for end-to-end tests: sway's headless backend.

The compositor refuses to run as root, so when the tests run as root it runs
as a throwaway user: a numeric user id that no account and no process has,
given a runtime folder of its own (nothing to create in /etc/passwd, nothing
left behind). Programs under test keep the tests' own user and reach the
compositor by the absolute path of its socket.

What the compositor knows is read from its own account (swaymsg's tree):
each toplevel's application id, title, size and focus. Screenshots come from
grim, typed keys from wtype (the virtual keyboard), as a person's would.

Needs sway, grim and wtype (Debian packages of those names) and setpriv
(util-linux) when run as root.
"""

from __future__ import annotations

import json
import os
import pwd
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

TOOLS = {"sway": "sway", "swaymsg": "sway", "grim": "grim", "wtype": "wtype", "setpriv": "util-linux"}
# Where a throwaway user id is looked for: far above any account's.
THROWAWAY_IDS = range(1_900_000_000, 1_900_100_000, 997)


class WaylandError(Exception):
    pass


@dataclass(frozen=True)
class Toplevel:
    """One toplevel window as the compositor sees it."""
    app_id: str
    title: str
    pid: int
    width: int   # the window's own content, without the compositor's border
    height: int
    focused: bool


def _ids_in_use() -> set[int]:
    used: set[int] = set()
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            for line in (entry / "status").read_text().splitlines():
                if line.startswith(("Uid:", "Gid:")):
                    used.update(int(field) for field in line.split()[1:])
        except OSError:
            continue
    return used


def throwaway_id() -> int:
    """A user and group id no account and no running process has."""
    used = _ids_in_use()
    for candidate in THROWAWAY_IDS:
        try:
            pwd.getpwuid(candidate)
            continue
        except KeyError:
            pass
        if candidate not in used:
            return candidate
    raise WaylandError("no unused user id for the compositor")


def toplevels(tree: dict) -> list[Toplevel]:
    """The toplevels in a tree from `swaymsg -t get_tree`, tiled and floating."""
    found: list[Toplevel] = []

    def walk(node: dict) -> None:
        if node.get("type") in ("con", "floating_con") and node.get("app_id") is not None:
            rect = node.get("window_rect") or node.get("rect") or {}
            found.append(Toplevel(node["app_id"], node.get("name") or "", int(node.get("pid") or 0),
                                  int(rect.get("width", 0)), int(rect.get("height", 0)),
                                  bool(node.get("focused"))))
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            walk(child)
    walk(tree)
    return found


class Sway:
    """A running headless compositor with one output of `size` ("WxH") at `scale`."""

    def __init__(self, size: str = "1920x1080", scale: int = 1):
        self.size = size
        self.scale = scale
        self.folder: Path | None = None
        self.runtime: Path | None = None
        self.popen: subprocess.Popen | None = None
        self.env: dict[str, str] = {}

    def start(self, log: Path) -> dict[str, str]:
        """Starts the compositor; answers the environment a client needs."""
        missing = [tool for tool in TOOLS if shutil.which(tool) is None
                   and not (tool == "setpriv" and os.geteuid() != 0)]
        if missing:
            packages = sorted({TOOLS[tool] for tool in missing})
            raise WaylandError(f"missing tools: {', '.join(missing)}; install with: apt-get install"
                               f" {' '.join(packages)}")
        # The compositor's user must reach its runtime folder, so the folder
        # above it lets everyone pass (and list nothing).
        self.folder = Path(tempfile.mkdtemp(prefix="quorvane-wayland-"))
        self.folder.chmod(0o711)
        self.runtime = self.folder / "runtime"
        self.runtime.mkdir(mode=0o700)
        config = self.folder / "config"
        config.write_text(
            "xwayland disable\n"
            f"output HEADLESS-1 resolution {self.size} scale {self.scale}\n"
            # Windows open at the size they ask for, as on a floating desktop.
            "for_window [app_id=\".*\"] floating enable\n")
        argv = ["sway", "--config", str(config)]
        if os.geteuid() == 0:
            user = throwaway_id()
            os.chown(self.runtime, user, user)
            argv = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *argv]
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("WAYLAND_", "SWAY", "XDG_", "DBUS_")) and key != "DISPLAY"}
        env.update({"XDG_RUNTIME_DIR": str(self.runtime), "HOME": str(self.runtime),
                    "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"})
        with open(log, "wb") as out:
            self.popen = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                          env=env)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            sockets = sorted(p.name for p in self.runtime.iterdir() if p.is_socket()) if os.access(
                self.runtime, os.R_OK) else []
            display = next((name for name in sockets if name.startswith("wayland-")), None)
            ipc = next((name for name in sockets if name.startswith("sway-ipc.")), None)
            if display and ipc:
                self.env = {"WAYLAND_DISPLAY": str(self.runtime / display), "SWAYSOCK": str(self.runtime / ipc)}
                if self._ready():
                    return dict(self.env)
            if self.popen.poll() is not None:
                break
            time.sleep(0.1)
        raise WaylandError(f"the compositor did not start; see {log}:\n{log.read_text(errors='replace')[-2000:]}")

    def _ready(self) -> bool:
        try:
            self.message("-t", "get_version")
            return True
        except WaylandError:
            return False

    def message(self, *argv: str) -> str:
        result = subprocess.run(["swaymsg", *argv], env={**os.environ, **self.env}, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=20)
        if result.returncode != 0:
            raise WaylandError(f"swaymsg {' '.join(argv)} failed ({result.returncode}):"
                               f" {result.stderr.strip() or result.stdout.strip()}")
        return result.stdout

    def toplevels(self) -> list[Toplevel]:
        return toplevels(json.loads(self.message("-t", "get_tree")))

    def screenshot_ppm(self) -> bytes:
        result = subprocess.run(["grim", "-t", "ppm", "-"], env={**os.environ, **self.env},
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        if result.returncode != 0:
            raise WaylandError(f"grim failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
        return result.stdout

    def keys(self, *argv: str) -> None:
        """Sends keys through the virtual keyboard (wtype's arguments: text,
        -M/-m modifiers, -k key names) to the window that has the focus."""
        result = subprocess.run(["wtype", *argv], env={**os.environ, **self.env}, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=20)
        if result.returncode != 0:
            raise WaylandError(f"wtype {' '.join(argv)} failed ({result.returncode}): {result.stderr.strip()}")

    def close(self) -> None:
        if self.popen is not None and self.popen.poll() is None:
            self.popen.terminate()
            try:
                self.popen.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait(timeout=10)
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None
