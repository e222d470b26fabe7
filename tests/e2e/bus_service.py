"""The common part of the end-to-end tests' own D-Bus services
(notification_server.py, portal_server.py): owns a name on the session bus
named by DBUS_SESSION_BUS_ADDRESS, serves objects there, and records each call
as one JSON line in a file, {"method": "ready"} first once the name is owned.
Ends on SIGTERM/SIGINT, or with status 1 if the name is taken.

Needs python3-gi and gir1.2-glib-2.0.
"""

import json
import signal
import sys

from gi.repository import Gio, GLib


class Record:
    """The record file: one JSON object a line, flushed at once."""

    def __init__(self, path: str):
        self._file = open(path, "a", encoding="utf-8")

    def write(self, entry: dict) -> None:
        self._file.write(json.dumps(entry, ensure_ascii=False) + "\n")
        self._file.flush()

    def close(self) -> None:
        self._file.close()


def serve(name: str, path: str, interface_xml: str, record: Record, on_call, on_get_property=None) -> int:
    """Serves every interface of interface_xml at path under name until ended;
    answers the exit status. on_call and on_get_property are GDBus's method
    call and property handlers."""
    loop = GLib.MainLoop()
    status = {"code": 0}
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for info in Gio.DBusNodeInfo.new_for_xml(interface_xml).interfaces:
        bus.register_object(path, info, on_call, on_get_property, None)

    def acquired(*_):
        record.write({"method": "ready"})

    def lost(*_):
        print(f"{sys.argv[0]}: could not own {name}", file=sys.stderr)
        status["code"] = 1
        loop.quit()

    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    loop.run()
    record.close()
    return status["code"]
