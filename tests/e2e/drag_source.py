#!/usr/bin/env python3
"""A window that offers files by drag and drop, as a file manager does: a
pointer dragged from anywhere in it carries the files' addresses
(text/uri-list). Prints "ready" once it shows.

usage: python3 drag_source.py <window title> <file>...

Needs python3-gi and gir1.2-gtk-3.0.
"""

import sys
from pathlib import Path

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

TEXT_URI_LIST = 0


def main() -> int:
    title, files = sys.argv[1], sys.argv[2:]
    uris = [Path(name).resolve().as_uri() for name in files]
    window = Gtk.Window(title=title)
    window.set_default_size(300, 300)
    window.move(0, 0)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="drag files from here"))
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, TEXT_URI_LIST)],
                         Gdk.DragAction.COPY)

    def give(_widget, _context, data, _info, _time) -> None:
        data.set_uris(uris)

    area.connect("drag-data-get", give)
    window.add(area)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()

    def ready() -> bool:
        print("ready", flush=True)
        return False

    GLib.idle_add(ready)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
