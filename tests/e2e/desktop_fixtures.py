"""A desktop session of the test's own for the file actions.

Default applications come from a recorder registered in XDG_DATA_HOME and
mimeapps.list; the session bus is a private dbus-run-session, with or without
a fake org.freedesktop.FileManager1. Nothing of the machine's own desktop
(installed applications, bus services) takes part.
"""

import json
import os
import signal
import subprocess
import sys
from pathlib import Path

from service_runner import wait_for

HERE = Path(__file__).resolve().parent
RECORDER = HERE / "recorder.py"
FAKE_FILE_MANAGER = HERE / "fake_file_manager.py"
FAKE_FOLDER_PORTAL = HERE / "fake_folder_portal.py"
SYSTEM_MIME_DATABASE = Path("/usr/share/mime")

# Only what a session bus needs; no service folders, so nothing is activated.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir={tmp}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def desktop_exec(*args):
    """An Exec line whose arguments reach the program unchanged."""
    def quote(arg):
        for special in '\\"`$':
            arg = arg.replace(special, "\\" + special)
        return '"' + arg.replace("%", "%%") + '"'
    line = " ".join(quote(str(arg)) for arg in args) + " %f"
    return line.replace("\\", "\\\\")  # the desktop file's own escaping


class JsonLines:
    """A file that other processes append JSON lines to, read in order."""

    def __init__(self, path: Path):
        self.path = path
        self._seen = 0

    def _all(self):
        if not self.path.exists():
            return []
        return [json.loads(line) for line in self.path.read_text("utf-8").splitlines()]

    def next(self, what):
        records = wait_for(lambda: self._all()[self._seen:], what)
        self._seen += 1
        return records[0]


class FakeDesktop:
    def __init__(self, root: Path, with_file_manager: bool):
        self.root = root
        self.with_file_manager = with_file_manager
        self.launches = JsonLines(root / "launches.jsonl")
        self.shown = JsonLines(root / "shown.jsonl")
        self.hold_fifo = root / "hold.fifo"
        self._bus = None
        self._helper_pid = None
        self.env = {}

    def start(self):
        if not (SYSTEM_MIME_DATABASE / "mime.cache").exists():
            raise AssertionError("the shared MIME database (shared-mime-info) is not installed")
        home, config, data, system = (self.root / name for name in ("home", "config", "data", "system"))
        for folder in (home, config, data / "applications", system):
            folder.mkdir(parents=True)
        # The machine's MIME database tells the file types, but none of its applications take part.
        (system / "mime").symlink_to(SYSTEM_MIME_DATABASE)
        os.mkfifo(self.hold_fifo)

        python = sys.executable
        (data / "applications" / "varnelo-recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Recorder\n"
            "Exec=%s\nMimeType=image/jpeg;inode/directory;\n"
            % desktop_exec(python, RECORDER, self.launches.path))
        (data / "applications" / "varnelo-holder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Holder\n"
            "Exec=%s\nMimeType=image/png;\n"
            % desktop_exec(python, RECORDER, self.launches.path, "--hold", self.hold_fifo))
        (config / "mimeapps.list").write_text(
            "[Default Applications]\n"
            "image/jpeg=varnelo-recorder.desktop\n"
            "inode/directory=varnelo-recorder.desktop\n"
            "image/png=varnelo-holder.desktop\n")

        bus_config = self.root / "session-bus.conf"
        bus_config.write_text(BUS_CONFIG.format(tmp=self.root))
        ready = self.root / "bus-ready.json"
        helper = [python, str(FAKE_FILE_MANAGER), str(ready)]
        if self.with_file_manager:
            helper += ["--calls", str(self.shown.path)]
        self._bus = subprocess.Popen(
            ["dbus-run-session", "--config-file=%s" % bus_config, "--"] + helper,
            env={"PATH": os.environ["PATH"], "HOME": str(home)},
            stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: ready.exists() or self._bus.poll() is not None, "the private session bus")
        assert self._bus.poll() is None, "dbus-run-session ended early"
        announced = json.loads(ready.read_text())
        self._helper_pid = announced["pid"]

        self.env = {
            "PATH": os.environ["PATH"],
            "HOME": str(home),
            "LANG": "C.UTF-8",
            "XDG_CONFIG_HOME": str(config),
            "XDG_DATA_HOME": str(data),
            "XDG_DATA_DIRS": str(system),
            "DBUS_SESSION_BUS_ADDRESS": announced["address"],
        }

    def stop(self):
        if self._bus is None:
            return
        # The helper is dbus-run-session's child; when it ends, the bus ends.
        if self._bus.poll() is None:
            os.kill(self._helper_pid, signal.SIGTERM)
        self._bus.wait(timeout=30)

    def release_held(self):
        """Lets the holding recorder finish, once it waits."""
        def open_for_writing():
            try:
                return os.open(self.hold_fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:  # no reader yet
                return None
        os.close(wait_for(open_for_writing, "the holding recorder to wait"))
