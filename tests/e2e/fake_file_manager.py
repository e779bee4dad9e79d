#!/usr/bin/python3
"""Stands in for the desktop's file manager on a private session bus.

Run as the child of dbus-run-session. Once it is ready it writes its process
id and the bus address as JSON to READY_FILE, so that the test can put the
service on the same bus and later end this process, and with it the bus. With
--calls CALLS_FILE it owns org.freedesktop.FileManager1 and appends every
ShowItems call to CALLS_FILE as one JSON line [uris, startup_id]; without it,
it only holds the bus open, so that the name is missing.
"""

import argparse
import json
import os
import signal

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("ready_file")
    parser.add_argument("--calls")
    args = parser.parse_args()

    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    address = os.environ["DBUS_SESSION_BUS_ADDRESS"]

    def announce():
        # Written elsewhere and renamed, so a reader never sees half of it.
        partial = args.ready_file + ".partial"
        with open(partial, "w", encoding="utf-8") as out:
            json.dump({"pid": os.getpid(), "address": address}, out)
        os.rename(partial, args.ready_file)

    if args.calls is None:
        announce()
        loop.run()
        return

    def on_call(_connection, _sender, _path, _interface, method, parameters, invocation):
        if method != "ShowItems":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
            return
        with open(args.calls, "a", encoding="utf-8") as out:
            out.write(json.dumps(parameters.unpack()) + "\n")
        invocation.return_value(None)

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call)
    Gio.bus_own_name_on_connection(
        bus, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
        lambda *_: announce(), lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
