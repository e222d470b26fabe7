#!/usr/bin/env python3
"""A desktop settings portal for end-to-end tests: the light/dark preference.

Owns org.freedesktop.portal.Desktop on the session bus named by
DBUS_SESSION_BUS_ADDRESS and serves org.freedesktop.portal.Settings at
/org/freedesktop/portal/desktop with one setting, org.freedesktop.appearance
color-scheme (0 no preference, 1 dark, 2 light), as a desktop does:
  Read(ss) -> v         the value wrapped in a second variant (the old form)
  ReadOne(ss) -> v      the value itself
  ReadAll(as) -> a{sa{sv}}
  SettingChanged(ssv)   emitted whenever the test changes the value.

The test changes the value through a control interface of its own on the same
object: org.quorvane.e2e.PortalControl.SetColorScheme(u).

Every call is recorded as one JSON line in <record>:
  {"method": "ready"}                          once the name is owned
  {"method": "Read"|"ReadOne", "namespace": ..., "key": ...}
  {"method": "ReadAll", "namespaces": [...]}
  {"method": "SetColorScheme", "value": n}     after SettingChanged went out
  {"method": "answered", "value": n, "at": t}  after a delayed Read/ReadOne
                                               answer went out (t: epoch seconds)
Shows nothing. Exits on SIGTERM/SIGINT, or with status 1 if the name is taken.

A slow portal: with a delay, Read and ReadOne answer that many seconds after
the call (with the value at that moment); with "never" they never answer.

usage: python3 portal_server.py <record-file> <initial color-scheme> [<delay seconds>|never]
Needs python3-gi and gir1.2-glib-2.0.
"""

import sys
import time
from pathlib import Path

from gi.repository import GLib

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
from bus_service import Record, serve  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
CONTROL = "org.quorvane.e2e.PortalControl"
NAMESPACE = "org.freedesktop.appearance"
KEY = "color-scheme"
INTERFACE_XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg direction="in" type="as" name="namespaces"/>
      <arg direction="out" type="a{sa{sv}}" name="value"/>
    </method>
    <method name="Read">
      <arg direction="in" type="s" name="namespace"/>
      <arg direction="in" type="s" name="key"/>
      <arg direction="out" type="v" name="value"/>
    </method>
    <method name="ReadOne">
      <arg direction="in" type="s" name="namespace"/>
      <arg direction="in" type="s" name="key"/>
      <arg direction="out" type="v" name="value"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.quorvane.e2e.PortalControl">
    <method name="SetColorScheme">
      <arg direction="in" type="u" name="value"/>
    </method>
  </interface>
</node>
"""
NOT_FOUND = "org.freedesktop.portal.Error.NotFound"


def set_colour_scheme(bus_address: str, value: int) -> None:
    """For the tests: changes the running portal's colour scheme on the bus
    at bus_address; it emits SettingChanged."""
    from gi.repository import Gio
    bus = Gio.DBusConnection.new_for_address_sync(
        bus_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    try:
        bus.call_sync(NAME, PATH, CONTROL, "SetColorScheme", GLib.Variant("(u)", (value,)), None,
                      Gio.DBusCallFlags.NONE, 10000, None)
    finally:
        bus.close_sync(None)


def main() -> int:
    delay = sys.argv[3] if len(sys.argv) == 4 else "0"
    if len(sys.argv) not in (3, 4) or not sys.argv[2].isdigit() or not (delay == "never" or delay.isdigit()):
        print(__doc__, file=sys.stderr)
        return 2
    record = Record(sys.argv[1])
    state = {"scheme": int(sys.argv[2])}
    write = record.write
    pending = []  # invocations that are never answered stay referenced here

    def answer_read(method, invocation) -> None:
        if method == "Read":
            invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", scheme()),)))
        else:
            invocation.return_value(GLib.Variant("(v)", (scheme(),)))

    def answer_later(method, invocation) -> bool:
        answer_read(method, invocation)
        write({"method": "answered", "value": state["scheme"], "at": time.time()})
        return GLib.SOURCE_REMOVE

    def scheme() -> GLib.Variant:
        return GLib.Variant("u", state["scheme"])

    def on_call(connection, _sender, _path, interface, method, parameters, invocation):
        if interface == CONTROL and method == "SetColorScheme":
            state["scheme"] = parameters.unpack()[0]
            connection.emit_signal(None, PATH, SETTINGS, "SettingChanged",
                                   GLib.Variant("(ssv)", (NAMESPACE, KEY, scheme())))
            connection.flush_sync(None)
            write({"method": method, "value": state["scheme"]})
            invocation.return_value(None)
        elif method in ("Read", "ReadOne"):
            namespace, key = parameters.unpack()
            write({"method": method, "namespace": namespace, "key": key})
            if (namespace, key) != (NAMESPACE, KEY):
                invocation.return_dbus_error(NOT_FOUND, "Requested setting not found")
            elif delay == "never":
                pending.append(invocation)
            elif delay != "0":
                GLib.timeout_add_seconds(int(delay), answer_later, method, invocation)
            else:
                answer_read(method, invocation)
        elif method == "ReadAll":
            namespaces = parameters.unpack()[0]
            write({"method": method, "namespaces": namespaces})
            wanted = not namespaces or any(NAMESPACE.startswith(n.rstrip("*")) for n in namespaces)
            answer = {NAMESPACE: {KEY: scheme()}} if wanted else {}
            invocation.return_value(GLib.Variant("(a{sa{sv}})", (answer,)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", f"no method {method}")

    def on_get_property(_connection, _sender, _path, _interface, name):
        return GLib.Variant("u", 2) if name == "version" else None

    return serve(NAME, PATH, INTERFACE_XML, record, on_call, on_get_property)


if __name__ == "__main__":
    sys.exit(main())
