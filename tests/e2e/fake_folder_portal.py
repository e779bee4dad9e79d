#!/usr/bin/python3
"""Stands in for the desktop portal's file chooser on a private session bus,
which GTK's native dialogs use when GTK_USE_PORTAL=1: the system's folder
dialog, answered by the test instead of a person. GIO then asks the portal
for proxies too: it answers that there are none.

Run on the session's bus. Once it owns org.freedesktop.portal.Desktop it
writes its process id to READY_FILE. Each OpenFile call is appended to
CALLS_FILE as one JSON line {"title", "directory", "parent"}, and answered
as the portal answers, with the Response signal on the request's object: the
folder named in ANSWER_FILE when the call comes, or a cancel when that file
is empty or missing.
"""

import argparse
import json
import os
import signal
from pathlib import Path

from gi.repository import Gio, GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
INTERFACE = """
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ProxyResolver">
    <method name="Lookup">
      <arg type="s" name="uri" direction="in"/>
      <arg type="as" name="proxies" direction="out"/>
    </method>
  </interface>
</node>
"""
# The portal's answers: the user chose, or cancelled.
CHOSEN, CANCELLED = 0, 1


def request_path(sender, token):
    """Where the portal puts the request of `sender`'s call with `token`, which
    GTK listens on before it calls."""
    return "%s/request/%s/%s" % (OBJECT_PATH, sender[1:].replace(".", "_"), token)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("ready_file")
    parser.add_argument("calls_file")
    parser.add_argument("answer_file")
    args = parser.parse_args()

    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    connection = Gio.bus_get_sync(Gio.BusType.SESSION)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)

    def respond(sender, path, folder):
        if folder:
            results = {"uris": GLib.Variant("as", [Path(folder).as_uri()])}
            response = CHOSEN
        else:
            results, response = {}, CANCELLED
        connection.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                               GLib.Variant("(ua{sv})", (response, results)))
        return GLib.SOURCE_REMOVE

    def on_call(_connection, sender, _path, interface, method, parameters, invocation):
        if interface == "org.freedesktop.portal.ProxyResolver":
            # GIO asks the portal too with GTK_USE_PORTAL=1: no proxy.
            invocation.return_value(GLib.Variant("(as)", (["direct://"],)))
            return
        if method != "OpenFile":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
            return
        parent, title, options = parameters.unpack()
        with open(args.calls_file, "a", encoding="utf-8") as out:
            out.write(json.dumps({"title": title, "directory": bool(options.get("directory")),
                                  "parent": parent}) + "\n")
        path = request_path(sender, options.get("handle_token", "t"))
        answer = Path(args.answer_file)
        folder = answer.read_text(encoding="utf-8").strip() if answer.exists() else ""
        invocation.return_value(GLib.Variant("(o)", (path,)))
        # After the reply, as the portal does once the user has chosen.
        GLib.timeout_add(100, respond, sender, path, folder)

    def on_property(_connection, _sender, _path, _interface, name):
        return GLib.Variant("u", 3) if name == "version" else None

    for interface in node.interfaces:
        connection.register_object(OBJECT_PATH, interface, on_call, on_property, None)

    def acquired(_connection, _name):
        partial = args.ready_file + ".partial"
        with open(partial, "w", encoding="utf-8") as out:
            json.dump({"pid": os.getpid()}, out)
        os.rename(partial, args.ready_file)

    Gio.bus_own_name_on_connection(connection, BUS_NAME, Gio.BusNameOwnerFlags.NONE, acquired, None)
    loop.run()


if __name__ == "__main__":
    main()
