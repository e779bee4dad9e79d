"""The tray icon and its menu as a desktop's tray host sees them: the real
program on Xvfb and a private session bus, a StatusNotifierWatcher stub in
place of the desktop's tray, and the item and its D-Bus menu read and clicked
over the bus."""

import hashlib
import http.client
import json
import subprocess
import sys
import threading
from pathlib import Path

import pytest
from gi.repository import Gio, GLib

from desktop_session import DesktopProgram
from service_runner import free_port, wait_for
from status_notifier_watcher import StubWatcher

WATCHER = ("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher")
ICONS = Path(__file__).resolve().parents[2] / "assets" / "icons"
SIZES = (16, 32, 48, 64, 128, 256)
ICON_NAME = "varnelo-desktop-server-" + hashlib.md5(
    b"".join((ICONS / ("%d.png" % size)).read_bytes() for size in SIZES)).hexdigest()


class TrayHost:
    """What the desktop's tray host reads and sends over the session bus."""

    def __init__(self, session):
        self.bus = Gio.DBusConnection.new_for_address_sync(
            session.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def _call(self, name, path, interface, method, args):
        return self.bus.call_sync(name, path, interface, method, args, None, Gio.DBusCallFlags.NONE,
                                  10000, None).unpack()

    def registered(self):
        name, path, interface = WATCHER
        return self._call(name, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (interface, "RegisteredStatusNotifierItems")))[0]

    def item(self):
        """The one registered item as (bus name, object path), once there is one."""
        items = wait_for(self.registered, "the item to register")
        assert len(items) == 1, items
        slash = items[0].index("/")
        return items[0][:slash], items[0][slash:]

    def properties(self, item):
        return self._call(*item, "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)))[0]

    def menu(self, item):
        """The menu's entries as (id, properties), as a host gets them to show the menu."""
        menu = (item[0], self.properties(item)["Menu"])
        self._call(*menu, "com.canonical.dbusmenu", "AboutToShow", GLib.Variant("(i)", (0,)))
        _revision, (_root, _root_properties, entries) = self._call(
            *menu, "com.canonical.dbusmenu", "GetLayout", GLib.Variant("(iias)", (0, -1, [])))
        return [(entry_id, entry_properties) for entry_id, entry_properties, _children in entries]

    def entry(self, item, label):
        """Where a click on the entry with `label` goes: the menu's bus name and path, and the entry's id."""
        entry_id = next(entry_id for entry_id, entry in self.menu(item) if entry.get("label") == label)
        return item[0], self.properties(item)["Menu"], entry_id

    def click(self, item, label):
        """Clicks the entry and waits until the program has taken the click."""
        name, path, entry_id = self.entry(item, label)
        self._call(name, path, "com.canonical.dbusmenu", "Event", _clicked(entry_id))

    def send_click(self, entry):
        """Sends a click and goes on: without a callback the call is flagged as wanting no reply."""
        name, path, entry_id = entry
        self.bus.call(name, path, "com.canonical.dbusmenu", "Event", _clicked(entry_id), None,
                      Gio.DBusCallFlags.NONE, -1, None, None)
        self.bus.flush_sync(None)


def _clicked(entry_id):
    return GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("i", 0), 0))


@pytest.fixture
def watcher(session, tmp_path):
    stub = StubWatcher(session, tmp_path).start()
    yield stub
    stub.stop()


@pytest.fixture
def host(session):
    return TrayHost(session)


@pytest.fixture
def programs():
    """Every program a test starts is stopped at its end."""
    started = []
    yield started
    for program in started:
        program.stop()


def started(programs, program, with_page=False):
    """Starts `program`; with the page, waits until the page can be driven (the
    test build), else returns at once (the shipped build has no page probe)."""
    programs.append(program)
    if with_page:
        return program.start()
    program.process = program.launch()
    return program


def newest_stderr(program):
    """What the process launched last printed on standard error."""
    newest = max(program.root.glob("stderr*.txt"), key=lambda path: int(path.stem[len("stderr"):]))
    return newest.read_text()


def icon_lookup(session, data_home, name):
    """The files a GTK-based tray host picks for the icon at 16 and at 256
    pixels, with the user's data folder as the session gives it."""
    script = (
        "import gi, sys\n"
        "gi.require_version('Gtk', '3.0')\n"
        "from gi.repository import Gtk\n"
        "theme = Gtk.IconTheme.get_default()\n"
        "for size in (16, 256):\n"
        "    print(theme.lookup_icon(sys.argv[1], size, 0).get_filename())\n")
    done = subprocess.run([sys.executable, "-c", script, name], env=session.env(XDG_DATA_HOME=str(data_home)),
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


def answers(port):
    """Whether the service answers a check on `port`."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("GET", "/check?url=x", headers={"Host": "127.0.0.1"})
        return connection.getresponse().status == 200
    except OSError:
        return False
    finally:
        connection.close()


EXPECTED_ITEM = {
    "Id": "varnelo-desktop-server",
    "Category": "ApplicationStatus",
    "Status": "Active",
    "Title": "Varnelo Desktop Server",
    "IconName": ICON_NAME,
    # The tray library has no tool tip; its text is the icon's description.
    "IconAccessibleDesc": "Varnelo Desktop Server - Running",
    "Menu": "/org/ayatana/NotificationItem/varnelo_desktop_server/Menu",
}
# What would give an entry a picture, a check box or a submenu.
NOT_ON_ENTRIES = {"toggle-type", "toggle-state", "icon-name", "icon-data", "children-display"}


def test_the_item_registers_with_its_texts_icon_and_menu(session, watcher, host, programs, desktop_binary, tmp_path):
    program = started(programs, DesktopProgram(desktop_binary, session, tmp_path / "program"))
    item = host.item()
    properties = host.properties(item)
    assert {key: properties.get(key) for key in EXPECTED_ITEM} == EXPECTED_ITEM

    # The icon: every size of the picture in the user's own hicolor theme,
    # where hosts look without being told; no theme folder of its own.
    assert properties["IconThemePath"] == ""
    data_home = program.root / "data"
    theme = data_home / "icons" / "hicolor"
    for size in SIZES:
        assert (theme / ("%dx%d" % (size, size)) / "apps" / (ICON_NAME + ".png")).read_bytes() == \
            (ICONS / ("%d.png" % size)).read_bytes()
    assert icon_lookup(session, data_home, ICON_NAME) == [
        str(theme / folder / "apps" / (ICON_NAME + ".png")) for folder in ("16x16", "256x256")]

    entries = [entry for _id, entry in host.menu(item)]
    assert [entry.get("label", entry.get("type")) for entry in entries] == \
        ["Open Control Panel", "Download History", "separator", "Quit"]
    for entry in entries:
        assert not NOT_ON_ENTRIES & entry.keys(), entry
        assert entry.get("enabled", True) and entry.get("visible", True), entry

    # A later start of the same program finds the icon in place and writes nothing.
    written = {path: path.stat().st_ino for path in theme.rglob("*") if path.is_file()}
    assert program.launch("--quit").wait(timeout=30) == 0
    assert program.process.wait(timeout=30) == 0
    wait_for(lambda: not host.registered(), "the item to go with the program")
    program = started(programs, DesktopProgram(desktop_binary, session, tmp_path / "program"))
    assert host.properties(host.item())["IconName"] == ICON_NAME
    assert {path: path.stat().st_ino for path in theme.rglob("*") if path.is_file()} == written


def test_open_control_panel_shows_the_hidden_window(session, watcher, host, programs, probe_binary, tmp_path):
    program = started(programs, DesktopProgram(probe_binary, session, tmp_path / "program"), with_page=True)
    item = host.item()
    program.call("HideToTray")
    wait_for(lambda: program.window_state()[0] == "IsUnMapped", "the window to hide")
    host.click(item, "Open Control Panel")
    wait_for(lambda: program.window_state()[0] == "IsViewable"
             and session.run("xdotool", "getactivewindow").strip() == program.window,
             "the window in front with the focus")


def test_quit_ends_the_program_at_once_while_requests_are_served(session, watcher, host, programs, desktop_binary,
                                                                tmp_path):
    port = free_port()
    program = started(programs, DesktopProgram(desktop_binary, session, tmp_path / "program",
                                               settings={"port": str(port), "is_running": True}))
    settings = program.settings_path.read_bytes()
    quit_entry = host.entry(host.item(), "Quit")
    wait_for(lambda: answers(port), "the service")

    served = []

    def keep_recording(client):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        try:
            while True:
                body = json.dumps({"url": "https://x/%d/%d" % (client, len(served)), "filename": "f",
                                   "filepath": "/tmp/f"})
                connection.request("POST", "/record", body,
                                   {"Host": "127.0.0.1", "Content-Type": "application/json"})
                connection.getresponse().read()
                served.append(client)
        except (OSError, http.client.HTTPException):
            return  # the program has gone

    clients = [threading.Thread(target=keep_recording, args=(client,)) for client in range(4)]
    for client in clients:
        client.start()
    wait_for(lambda: len(served) >= 200, "requests being served")
    # Two quit requests at once: the first ends the program, the second does nothing.
    host.send_click(quit_entry)
    host.send_click(quit_entry)
    assert program.process.wait(timeout=30) == 0
    for client in clients:
        client.join(timeout=30)
        assert not client.is_alive()

    log = program.log_path.read_text()
    assert "HTTP Service starting on :%d" % port in log
    assert "HTTP Service stopped" not in log and "Server forced to shutdown" not in log
    assert program.settings_path.read_bytes() == settings
    # Nothing is left running that a third request could reach.
    assert program.launch("--quit").wait(timeout=30) == 0
    assert "varnelo-desktop-server is not running" in newest_stderr(program)


def test_the_item_registers_with_a_watcher_that_comes_late_and_again_after_it_restarts(
        session, host, programs, desktop_binary, tmp_path):
    program = started(programs, DesktopProgram(desktop_binary, session, tmp_path / "program"))
    wait_for(lambda: (program.root / "cache" / "varnelo-desktop-server").exists(), "the tray to be set up")
    watcher = StubWatcher(session, tmp_path).start()  # the desktop's tray host starts after the program
    try:
        item = host.item()
        first = host.properties(item)
        watcher.stop()  # the desktop shell restarts
        watcher.start()
        assert host.item() == item
        assert host.properties(item) == first
        assert program.process.poll() is None
    finally:
        watcher.stop()


def test_without_a_watcher_the_program_runs_and_quit_from_another_launch_ends_it(session, programs, probe_binary,
                                                                              tmp_path):
    port = free_port()
    program = started(programs, DesktopProgram(probe_binary, session, tmp_path / "program",
                                               settings={"port": str(port), "is_running": True}),
                      with_page=True)
    wait_for(lambda: answers(port), "the service")
    assert "tray:" not in newest_stderr(program)
    quitter = program.launch("--quit")
    assert quitter.wait(timeout=30) == 0
    assert program.process.wait(timeout=30) == 0


def test_an_icon_folder_that_cannot_be_written_is_reported_and_the_installed_icon_named(
        session, watcher, host, programs, probe_binary, tmp_path):
    data_home = tmp_path / "program" / "data"
    data_home.mkdir(parents=True)
    (data_home / "icons").write_text("")  # a file where the icon folders go
    port = free_port()
    program = started(programs, DesktopProgram(
        probe_binary, session, tmp_path / "program", settings={"port": str(port), "is_running": True}),
        with_page=True)
    properties = host.properties(host.item())
    assert (properties["IconName"], properties["IconThemePath"]) == ("app.varnelo.DesktopServer", "")
    assert properties["Title"] == "Varnelo Desktop Server"
    assert len(host.menu(host.item())) == 4
    wait_for(lambda: answers(port), "the service")
    report = [line for line in newest_stderr(program).splitlines() if "tray:" in line]
    assert report == [
        "varnelo-desktop-server: tray: the icon cannot be handed over (cannot write %s/icons/hicolor/16x16/apps/"
        "%s.png: Not a directory); the installed icon is used if there is one" % (data_home, ICON_NAME)]
    assert "tray" not in program.log_path.read_text()
