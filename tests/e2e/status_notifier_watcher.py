#!/usr/bin/python3
"""Stands in for the desktop's tray host: a StatusNotifierWatcher on the
session bus named by DBUS_SESSION_BUS_ADDRESS.

Run as a process of its own, so a test can end it and start it again as a
desktop shell restarting does. It exports its object before it takes the name,
as a real watcher does, and once the name is its own it creates READY_FILE.
Items register by object path (the sender is their bus name) or by bus name
(path /StatusNotifierItem); an item goes when its bus name leaves the bus.
The test reads RegisteredStatusNotifierItems ("<bus name><path>") over D-Bus.

StubWatcher starts and ends this process from a test.
"""

import signal
import subprocess
import sys
from pathlib import Path

from gi.repository import Gio, GLib

from service_runner import wait_for

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
INTERFACE = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def serve(ready_file):
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    items = {}  # "<bus name><path>" -> the watch on the bus name

    def emit(signal_name, item):
        bus.emit_signal(None, PATH, NAME, signal_name, GLib.Variant("(s)", (item,)))

    def forget(item):
        Gio.bus_unwatch_name(items.pop(item))
        emit("StatusNotifierItemUnregistered", item)

    def register(sender, service):
        owner, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        item = owner + path
        if item not in items:
            items[item] = Gio.bus_watch_name_on_connection(
                bus, owner, Gio.BusNameWatcherFlags.NONE, None, lambda *_: forget(item))
            emit("StatusNotifierItemRegistered", item)

    def on_call(_connection, sender, _path, _interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            register(sender, parameters.unpack()[0])
        elif method != "RegisterStatusNotifierHost":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
            return
        invocation.return_value(None)

    def on_property(_connection, _sender, _path, _interface, name):
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", sorted(items)),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0),
        }[name]

    def announce(*_):
        Path(ready_file).touch()

    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus.register_object(PATH, node.interfaces[0], on_call, on_property, None)
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, announce, lambda *_: loop.quit())
    loop.run()


class StubWatcher:
    """The stub as a process on a DesktopSession's bus."""

    def __init__(self, session, root: Path):
        self.session = session
        self.root = root
        self.process = None

    def start(self):
        ready = self.root / "watcher-ready"
        if ready.exists():
            ready.unlink()
        self.process = subprocess.Popen([sys.executable, __file__, str(ready)], env=self.session.env(),
                                        stdin=subprocess.DEVNULL)
        wait_for(lambda: ready.exists() or self.process.poll() is not None, "the watcher to own its name")
        assert self.process.poll() is None, "the watcher ended with status %d" % self.process.returncode
        return self

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=30)


if __name__ == "__main__":
    serve(sys.argv[1])
