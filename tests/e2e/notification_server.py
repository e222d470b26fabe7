#!/usr/bin/env python3
"""A minimal desktop notification server for end-to-end tests.

Owns org.freedesktop.Notifications on the session bus named by
DBUS_SESSION_BUS_ADDRESS and records every call as one JSON line in <record>:
  {"method": "ready"}                        once the name is owned
  {"method": "Notify", "app_name": ..., "replaces_id": ..., "app_icon": ...,
   "summary": ..., "body": ..., "actions": [...], "hints": [<keys>],
   "desktop_entry": <the desktop-entry hint, or null>,
   "expire_timeout": ..., "id": <id answered>}
  {"method": "GetCapabilities"} / {"method": "GetServerInformation"} /
  {"method": "CloseNotification", "id": ...}
  {"method": "InvokeAction", "id": ..., "action": ...}
Shows nothing. The test plays the user clicking a notification through the
control method org.quorvane.e2e.NotificationControl.InvokeAction(u id,
s action) on the same object: the server emits ActivationToken(id, token) (see
activation_token), ActionInvoked(id, action) and
then, as a server does once an action is taken, NotificationClosed(id, 2).
GetCapabilities answers "body" and "actions".
Exits on SIGTERM/SIGINT, or with status 1 if the name is taken.

usage: python3 notification_server.py <record-file>
Needs python3-gi and gir1.2-glib-2.0.
"""

import sys
from pathlib import Path

from gi.repository import GLib

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
from bus_service import Record, serve  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification">
      <arg direction="in" type="u" name="id"/>
    </method>
    <method name="GetCapabilities">
      <arg direction="out" type="as" name="capabilities"/>
    </method>
    <method name="GetServerInformation">
      <arg direction="out" type="s" name="name"/>
      <arg direction="out" type="s" name="vendor"/>
      <arg direction="out" type="s" name="version"/>
      <arg direction="out" type="s" name="spec_version"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
    <signal name="ActivationToken">
      <arg type="u" name="id"/>
      <arg type="s" name="activation_token"/>
    </signal>
    <signal name="ActionInvoked">
      <arg type="u" name="id"/>
      <arg type="s" name="action_key"/>
    </signal>
  </interface>
  <interface name="org.quorvane.e2e.NotificationControl">
    <method name="InvokeAction">
      <arg direction="in" type="u" name="id"/>
      <arg direction="in" type="s" name="action"/>
    </method>
  </interface>
</node>
"""


def click(bus_address: str, notification: int) -> None:
    """Plays the user clicking the notification: asks the server on that bus
    to invoke its default action."""
    from gi.repository import Gio
    bus = Gio.DBusConnection.new_for_address_sync(
        bus_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    try:
        bus.call_sync(NAME, PATH, "org.quorvane.e2e.NotificationControl", "InvokeAction",
                      GLib.Variant("(us)", (notification, "default")), None, Gio.DBusCallFlags.NONE, 10000, None)
    finally:
        bus.close_sync(None)


def activation_token(notification: int) -> str:
    """The activation token the server sends for a click on this notification."""
    return f"quorvane-e2e-notification-{notification}"


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    record = Record(sys.argv[1])
    state = {"next_id": 0}
    write = record.write

    def on_call(connection, _sender, _path, _interface, method, parameters, invocation):
        if method == "InvokeAction":
            notification, action = parameters.unpack()
            write({"method": method, "id": notification, "action": action})
            # As a server does, it first hands over the desktop's permission
            # for the clicked app to take the focus.
            connection.emit_signal(None, PATH, NAME, "ActivationToken",
                                   GLib.Variant("(us)", (notification, activation_token(notification))))
            connection.emit_signal(None, PATH, NAME, "ActionInvoked", GLib.Variant("(us)", (notification, action)))
            connection.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (notification, 2)))
            invocation.return_value(None)
        elif method == "Notify":
            app_name, replaces_id, app_icon, summary, body, actions, hints, expire = parameters.unpack()
            state["next_id"] += 1
            answer = replaces_id or state["next_id"]
            write({"method": method, "app_name": app_name, "replaces_id": replaces_id,
                   "app_icon": app_icon, "summary": summary, "body": body, "actions": actions,
                   "hints": sorted(hints), "desktop_entry": hints.get("desktop-entry"),
                   "expire_timeout": expire, "id": answer})
            invocation.return_value(GLib.Variant("(u)", (answer,)))
        elif method == "CloseNotification":
            write({"method": method, "id": parameters.unpack()[0]})
            invocation.return_value(None)
        elif method == "GetCapabilities":
            write({"method": method})
            invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
        elif method == "GetServerInformation":
            write({"method": method})
            invocation.return_value(GLib.Variant("(ssss)", ("quorvane-e2e", "quorvane", "1", "1.2")))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", f"no method {method}")

    return serve(NAME, PATH, INTERFACE_XML, record, on_call)


if __name__ == "__main__":
    sys.exit(main())
