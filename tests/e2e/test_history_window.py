"""The download history's window, opened for real: the tray's entry clicked
over the stand-in dbusmenu, `--history` from another launch and as the first
one, on Xvfb with a private session bus and openbox, with the test build whose
panel host can run script in each window's page."""

import json
import re
import subprocess

import pytest

from desktop_session import DesktopProgram
from service_runner import wait_for
from status_notifier_watcher import StubWatcher
from test_tray import TrayHost

HISTORY_TITLE = "Download History"
PANEL_TITLE = "Varnelo Desktop Server"


@pytest.fixture
def watcher(session, tmp_path):
    stub = StubWatcher(session, tmp_path).start()
    yield stub
    stub.stop()


@pytest.fixture
def tray(session):
    return TrayHost(session)


@pytest.fixture
def programs():
    started = []
    yield started
    for program in started:
        program.stop()


class History:
    """The history's window and page of one program, found by the window's title."""

    def __init__(self, program):
        self.program = program
        self.session = program.session
        self.probe = DesktopProgram(program.binary, program.session, program.root)
        self.probe.probe_socket = program.root / "probe.sock-history"

    def windows(self, title=HISTORY_TITLE):
        return self.session.run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % title).split()

    def wait_open(self):
        """Waits for the window on the screen with the history's page in it."""
        [self.probe.window] = wait_for(self.windows, "the history's window")
        wait_for(lambda: self.probe_socket_answers(), "the history's page")
        return self.probe.window

    def probe_socket_answers(self):
        try:
            return self.probe.js("return document.readyState === 'complete' ? location.pathname : null;")
        except Exception:
            return None

    def host_pids(self):
        return [int(pid) for pid in subprocess.run(
            ["pgrep", "-P", str(self.program.process.pid), "-f", "varnelo-panel-host.* --history "],
            capture_output=True, text=True).stdout.split()]

    def geometry(self):
        return self.probe.geometry()

    def active(self):
        return self.session.run("xdotool", "getactivewindow").strip() == self.probe.window

    def close(self):
        self.session.run("wmctrl", "-i", "-c", self.probe.window)
        wait_for(lambda: not self.windows() and not self.host_pids(), "the history's window and host to go")


def size_kept(program):
    path = program.config_home / "VarneloDesktopServer" / "window.json"
    return json.loads(path.read_text())["history"] if path.exists() else None


def test_the_tray_opens_the_history_beside_the_panel_and_its_host_ends_when_it_closes(
        session, watcher, tray, programs, probe_binary, tmp_path):
    program = DesktopProgram(probe_binary, session, tmp_path / "program")
    programs.append(program)
    program.start()
    [panel_host] = program.host_pids()
    item = tray.item()
    assert [entry.get("label", entry.get("type")) for _id, entry in tray.menu(item)] == \
        ["Open Control Panel", HISTORY_TITLE, "separator", "Quit"]

    tray.click(item, HISTORY_TITLE)
    history = History(program)
    window = history.wait_open()
    # The page behind the door: the ticket was taken on /history.html and
    # the browser sent back there, without it.
    assert history.probe.js("return [location.pathname, location.search, document.title];") == \
        ["/history.html", "", HISTORY_TITLE]
    assert session.xprop("-id", window, "_NET_WM_NAME") == '_NET_WM_NAME(UTF8_STRING) = "%s"\n' % HISTORY_TITLE
    assert 'WM_CLASS(STRING) = "varnelo-desktop-server", "varnelo-desktop-server"' in \
        session.xprop("-id", window, "WM_CLASS")
    # A normal window: the window manager's frame, and a size the user may change.
    _, _, width, height = history.geometry()
    assert (width, height) == (960, 680)
    frame = session.xprop("-id", window, "_NET_FRAME_EXTENTS")
    assert [int(n) for n in frame.split("=")[1].split(",")] != [0, 0, 0, 0], frame
    normal_hints = session.xprop("-id", window, "WM_NORMAL_HINTS")
    assert "program specified minimum size: 480 by 360" in normal_hints
    assert "maximum size" not in normal_hints
    assert history.active()

    # The panel goes on as it was, in a host of its own.
    [history_host] = history.host_pids()
    assert set(program.host_pids()) == {panel_host, history_host}
    assert program.call("GetConfig")["value"]["port"] == "8899"
    assert program.window_state()[0] == "IsViewable"

    # Asked again while open: the same window comes to the front.
    session.run("xdotool", "windowactivate", "--sync", program.window)
    tray.click(item, HISTORY_TITLE)
    wait_for(history.active, "the history's window in front")
    assert history.windows() == [window] and history.host_pids() == [history_host]

    # Closed, it goes with its host at once; the panel's host stays.
    history.close()
    assert program.host_pids() == [panel_host]
    assert program.window_state()[0] == "IsViewable"
    assert program.call("GetConfig")["value"]["port"] == "8899"
    assert size_kept(program) == {"width": 960, "height": 680}
    assert "unexpectedly" not in program.log_path.read_text()
    assert program.process.poll() is None

    # And opens again, with a host of its own again.
    tray.click(item, HISTORY_TITLE)
    history.wait_open()
    assert history.host_pids() and history.host_pids() != [history_host]


def test_history_starts_the_program_with_only_the_history_and_its_size_is_kept(
        session, watcher, tray, programs, probe_binary, tmp_path):
    program = DesktopProgram(probe_binary, session, tmp_path / "program")
    programs.append(program)
    program.process = program.launch("--history")
    history = History(program)
    window = history.wait_open()
    assert history.geometry()[2:] == (960, 680)
    # In the tray, with no panel: one host, the history's.
    assert tray.item()
    assert history.windows(PANEL_TITLE) == []
    assert program.host_pids() == history.host_pids()

    # The user's size is the next opening's.
    session.run("xdotool", "windowsize", "--sync", window, "1100", "720")
    wait_for(lambda: history.geometry()[2:] == (1100, 720), "the window at its new size")
    history.close()
    assert size_kept(program) == {"width": 1100, "height": 720}
    assert program.process.poll() is None, "the program stays in the tray"

    # --history to the program that runs: the window opens, the launch ends with 0.
    assert program.launch("--history").wait(timeout=30) == 0
    window = history.wait_open()
    assert history.geometry()[2:] == (1100, 720)
    [host] = history.host_pids()
    # Again while it is open: brought to the front, nothing new started.
    session.run("xdotool", "windowminimize", "--sync", window)
    assert program.launch("--history").wait(timeout=30) == 0
    wait_for(history.active, "the history's window in front again")
    assert history.host_pids() == [host] and history.windows() == [window]
    # Maximised and closed, it keeps the size it comes back to.
    session.run("wmctrl", "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz")
    wait_for(lambda: history.geometry()[2] > 1100, "the window maximised")
    history.close()
    assert size_kept(program) == {"width": 1100, "height": 720}
    assert history.windows(PANEL_TITLE) == []

    # A kept size no window can take opens at the default.
    (program.config_home / "VarneloDesktopServer" / "window.json").write_text('{"history":{"width":5,"height":5}}')
    assert program.launch("--history").wait(timeout=30) == 0
    history.wait_open()
    assert history.geometry()[2:] == (960, 680)
    assert not re.search(r"(ERROR|unexpectedly)", program.log_path.read_text())
