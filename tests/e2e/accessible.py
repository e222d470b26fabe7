#!/usr/bin/python3
"""Reads and drives a program's user interface through its accessibility tree
(AT-SPI), as assistive technology does: from outside the process.

  accessible.py texts <app> <window title>
      the showing objects inside the program's top-level window of that title,
      in tree order, as a JSON list of {"role": ..., "name": ...}
  accessible.py activate <app> <role> <name>
      performs the first action (a menu item's "click") of the first object of
      that role and name in any of the program's windows; prints {"done": true}
  accessible.py items <app> <menu name>
      the names of the entries (separators as "") of the program's menu of that
      name, as a JSON list

<app> is the program's name on the accessibility bus (its GLib program name).
The program must run with NO_AT_BRIDGE=0 on the session bus named by
DBUS_SESSION_BUS_ADDRESS (which starts the accessibility bus on demand).
Exits with status 1 and a message when the app, window or object is missing.

Needs python3-gi, gir1.2-atspi-2.0 and at-spi2-core.
"""

import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

WAIT = 30.0
# Page content lives below these; menus and dialogs never do.
PRUNED_ROLES = {"document web", "document frame", "internal frame", "embedded"}


class Missing(Exception):
    pass


def children(node):
    try:
        count = node.get_child_count()
    except Exception:  # the object went away while being read
        return []
    found = []
    for i in range(count):
        child = node.get_child_at_index(i)
        if child is not None:
            found.append(child)
    return found


def role(node) -> str:
    try:
        return node.get_role_name()
    except Exception:
        return ""


def name(node) -> str:
    try:
        return node.get_name() or ""
    except Exception:
        return ""


def walk(node):
    """node and its descendants in tree order, page content left out."""
    yield node
    if role(node) in PRUNED_ROLES:
        return
    for child in children(node):
        yield from walk(child)


def showing(node) -> bool:
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:
        return False


def application(app_name: str):
    deadline = time.monotonic() + WAIT
    while True:
        for app in children(Atspi.get_desktop(0)):
            if name(app) == app_name:
                return app
        if time.monotonic() >= deadline:
            raise Missing(f"no application {app_name!r} on the accessibility bus")
        time.sleep(0.2)


def find(app_name: str, accept, what: str):
    deadline = time.monotonic() + WAIT
    while True:
        for node in walk(application(app_name)):
            if accept(node):
                return node
        if time.monotonic() >= deadline:
            raise Missing(f"{app_name} has no {what}")
        time.sleep(0.2)


def texts(app_name: str, title: str) -> list:
    window = find(app_name, lambda n: role(n) in ("dialog", "frame", "window") and name(n) == title,
                  f"window titled {title!r}")
    return [{"role": role(n), "name": name(n)} for n in walk(window) if n is not window and showing(n)]


def activate(app_name: str, role_name: str, object_name: str) -> dict:
    node = find(app_name, lambda n: role(n) == role_name and name(n) == object_name,
                f"{role_name} named {object_name!r}")
    if not node.do_action(0):
        raise Missing(f"the {role_name} {object_name!r} refused its action")
    return {"done": True}


def items(app_name: str, menu_name: str) -> list:
    menu = find(app_name, lambda n: role(n) == "menu" and name(n) == menu_name, f"menu named {menu_name!r}")
    return ["" if role(n) == "separator" else name(n) for n in children(menu)]


def main() -> int:
    commands = {"texts": (texts, 2), "activate": (activate, 3), "items": (items, 2)}
    if len(sys.argv) < 2 or sys.argv[1] not in commands or len(sys.argv) - 2 != commands[sys.argv[1]][1]:
        print(__doc__, file=sys.stderr)
        return 2
    function, _ = commands[sys.argv[1]]
    try:
        print(json.dumps(function(*sys.argv[2:]), ensure_ascii=False))
    except Missing as e:
        print(f"accessible.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
