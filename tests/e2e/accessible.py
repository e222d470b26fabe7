#!/usr/bin/env python3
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
  accessible.py menubar <app>
      the names of the menus in the menu bar of the program's first window
      that has one, as a JSON list
  accessible.py popup <app>
      the names of the menu items showing in the program's open pop-up menu
      (such as a context menu), once there are any, as a JSON list
  accessible.py press <app> <window title> <button name>
      presses the first push button of that name in the page the window shows
  accessible.py page <app> <window title>
      the showing objects of the window, the page it shows included, as a JSON
      list of {"role": ..., "name": ..., "text": ...}
  accessible.py form <app> <window title> <form name>
      the showing objects inside that form of the window's page, in tree
      order, as a JSON list of {"role": ..., "name": ..., "text": ...}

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


def walk(node, into_pages: bool = False):
    """node and its descendants in tree order, page content left out unless
    into_pages."""
    yield node
    if role(node) in PRUNED_ROLES and not into_pages:
        return
    for child in children(node):
        yield from walk(child, into_pages)


def text(node) -> str:
    try:
        content = node.get_text_iface()
        return content.get_text(0, -1) if content is not None else ""
    except Exception:
        return ""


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


def find(app_name: str, accept, what: str, within=None):
    deadline = time.monotonic() + WAIT
    while True:
        top = application(app_name) if within is None else within(app_name)
        for node in walk(top, into_pages=within is not None):
            if accept(node):
                return node
        if time.monotonic() >= deadline:
            raise Missing(f"{app_name} has no {what}")
        time.sleep(0.2)


def window(app_name: str, title: str):
    return find(app_name, lambda n: role(n) in ("alert", "dialog", "frame", "window") and name(n) == title,
                f"window titled {title!r}")


def texts(app_name: str, title: str) -> list:
    window_node = window(app_name, title)
    return [{"role": role(n), "name": name(n)} for n in walk(window_node) if n is not window_node and showing(n)]


def activate(app_name: str, role_name: str, object_name: str) -> dict:
    node = find(app_name, lambda n: role(n) == role_name and name(n) == object_name,
                f"{role_name} named {object_name!r}")
    if not node.do_action(0):
        raise Missing(f"the {role_name} {object_name!r} refused its action")
    return {"done": True}


def items(app_name: str, menu_name: str) -> list:
    menu = find(app_name, lambda n: role(n) == "menu" and name(n) == menu_name, f"menu named {menu_name!r}")
    return ["" if role(n) == "separator" else name(n) for n in children(menu)]


def menubar(app_name: str) -> list:
    bar = find(app_name, lambda n: role(n) == "menu bar", "menu bar")
    return [name(n) for n in children(bar)]


def popup(app_name: str) -> list:
    deadline = time.monotonic() + WAIT
    while True:
        names = [name(n) for n in walk(application(app_name)) if role(n) == "menu item" and showing(n)]
        if names:
            return names
        if time.monotonic() >= deadline:
            raise Missing(f"{app_name} shows no pop-up menu")
        time.sleep(0.2)


def press(app_name: str, title: str, button: str) -> dict:
    node = find(app_name, lambda n: role(n) == "push button" and name(n) == button,
                f"push button {button!r} in its window {title!r}", within=lambda app: window(app, title))
    if not node.do_action(0):
        raise Missing(f"the push button {button!r} refused its action")
    return {"done": True}


def page(app_name: str, title: str) -> list:
    window_node = window(app_name, title)
    return [{"role": role(n), "name": name(n), "text": text(n)}
            for n in walk(window_node, into_pages=True) if n is not window_node and showing(n)]


def form(app_name: str, title: str, form_name: str) -> list:
    node = find(app_name, lambda n: role(n) == "form" and name(n) == form_name,
                f"form {form_name!r} in its window {title!r}", within=lambda app: window(app, title))
    return [{"role": role(n), "name": name(n), "text": text(n)}
            for n in walk(node, into_pages=True) if n is not node and showing(n)]


def main() -> int:
    commands = {"texts": (texts, 2), "activate": (activate, 3), "items": (items, 2), "menubar": (menubar, 1),
                "popup": (popup, 1), "press": (press, 3),
                "page": (page, 2), "form": (form, 3)}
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
