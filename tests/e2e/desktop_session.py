"""A desktop of the test's own for the desktop program: an Xvfb display, a
private session bus and, where a test needs one, the openbox window manager.
Nothing of the machine's own desktop takes part.

DesktopProgram starts varnelo-desktop-server (or its test build, whose panel
host has the page probe) in it, with settings, data and working folders of its
own.
"""

import json
import os
import re
import signal
import socket
import subprocess
import time
from pathlib import Path

from desktop_fixtures import BUS_CONFIG
from service_runner import PROGRAM_LINE, LogLine, free_port, wait_for


class DesktopSession:
    def __init__(self, root: Path, window_manager=False):
        self.root = root
        self.window_manager = window_manager
        self.display = None
        self.bus_address = None
        self._processes = []

    def start(self):
        self.root.mkdir(parents=True, exist_ok=True)
        # Two X servers starting at once may pick the same display; the one
        # that loses ends, before or just after announcing it, and is started
        # again.
        for _ in range(3):
            read_end, write_end = os.pipe()
            xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            with os.fdopen(read_end) as announced:
                number = announced.readline().strip()
            if number and self._serves(xvfb, ":" + number):
                break
            xvfb.kill()
            xvfb.wait(timeout=30)
        else:
            raise AssertionError("Xvfb gave no usable display three times")
        self._processes.append(xvfb)
        self.display = ":" + number

        bus_config = self.root / "session-bus.conf"
        bus_config.write_text(BUS_CONFIG.format(tmp=self.root))
        bus = subprocess.Popen(
            ["dbus-daemon", "--nofork", "--print-address=1", "--config-file=%s" % bus_config],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self._processes.append(bus)
        self.bus_address = bus.stdout.readline().strip()

        if self.window_manager:
            (self.root / "home").mkdir(exist_ok=True)
            self._start_window_manager()

    def _start_window_manager(self):
        # On a busy machine openbox now and then fails to open a display that
        # answers other clients; it is started again.
        log = self.root / "openbox.log"
        for _ in range(3):
            with open(log, "wb") as output:
                openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(), stdout=output,
                                           stderr=subprocess.STDOUT)

            def managing():
                if openbox.poll() is not None:
                    return "ended"
                return "yes" if "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.xprop("-root") else None
            if wait_for(managing, "the window manager") == "yes":
                self._processes.append(openbox)
                return
        raise AssertionError("openbox ended with status %d: %s" % (openbox.returncode, log.read_text()))

    @staticmethod
    def _serves(xvfb, display):
        """Whether `xvfb` answers on `display`: it has not ended, and a client
        gets through to it."""
        def answered():
            if xvfb.poll() is not None:
                return "ended"
            probe = subprocess.run(["xprop", "-root", "-display", display], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
            return "yes" if probe.returncode == 0 else None
        return wait_for(answered, "the X server on " + display) == "yes"

    def env(self, **extra):
        env = {
            "PATH": os.environ["PATH"],
            "HOME": str(self.root / "home"),
            "LANG": "C.UTF-8",
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "NO_AT_BRIDGE": "1",
        }
        env.update(extra)
        return env

    def run(self, *command):
        return subprocess.run(list(command), env=self.env(), capture_output=True, text=True,
                              timeout=30).stdout

    def xprop(self, *args):
        return self.run("xprop", *args)

    def stop(self):
        for process in reversed(self._processes):
            if process.poll() is None:
                process.terminate()
                process.wait(timeout=30)


class DesktopProgram:
    """One varnelo-desktop-server process in a DesktopSession."""

    def __init__(self, binary, session: DesktopSession, root: Path, settings=None):
        self.binary = binary
        self.session = session
        self.root = root
        self.workdir = root / "work"
        self.config_home = root / "config"
        self.probe_socket = root / "probe.sock"
        self.process = None
        self.settings = settings
        self._log_offset = 0
        for folder in (self.workdir, self.config_home, root / "data", root / "cache", root / "home"):
            folder.mkdir(parents=True, exist_ok=True)

    @property
    def settings_path(self):
        return self.config_home / "VarneloDesktopServer" / "config.json"

    @property
    def log_path(self):
        return self.workdir / "app.log"

    def env(self):
        return self.session.env(
            HOME=str(self.root / "home"),
            XDG_CONFIG_HOME=str(self.config_home),
            XDG_DATA_HOME=str(self.root / "data"),
            XDG_CACHE_HOME=str(self.root / "cache"),
            VARNELO_PROBE_SOCKET=str(self.probe_socket))

    def launch(self, *args):
        """Starts the program; returns the process without waiting for anything."""
        if self.settings is not None and not self.settings_path.exists():
            self.settings_path.parent.mkdir(parents=True, exist_ok=True)
            self.settings_path.write_text(json.dumps(self.settings))
        out = open(self.root / ("stdout%d.txt" % time.monotonic_ns()), "wb")
        err = open(self.root / ("stderr%d.txt" % time.monotonic_ns()), "wb")
        return subprocess.Popen([self.binary, *args], cwd=self.workdir, env=self.env(),
                                stdin=subprocess.DEVNULL, stdout=out, stderr=err)

    def start(self, *args):
        """Starts the program and waits until its page can be driven."""
        self.process = self.launch(*args)
        return self.wait_shown()

    def wait_shown(self):
        """Waits until the panel is on the screen with its state (a new host's
        window, where the last one ended) and can be driven."""
        self.window = wait_for(self._shown_window, "the window to be shown")
        wait_for(lambda: self.probe_socket.exists() and self._page_ready(), "the page to be ready")
        return self

    def host_pids(self):
        """The panel hosts this program runs now."""
        return [int(pid) for pid in subprocess.run(
            ["pgrep", "-P", str(self.process.pid), "-f", "varnelo-panel-host"],
            capture_output=True, text=True).stdout.split()]

    def panel_processes(self):
        """Every process of the panel: its hosts and what they started."""
        found = []
        for pid in self.host_pids():
            found.append(pid)
            found += [int(child) for child in subprocess.run(
                ["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()]
        return found

    def _shown_window(self):
        if self.process.poll() is not None:
            raise AssertionError("the program ended with status %d" % self.process.returncode)
        ids = self.session.run("xdotool", "search", "--onlyvisible", "--class", "varnelo-desktop-server").split()
        return ids[0] if ids else None

    def _page_ready(self):
        try:
            return self.js("return performance.getEntriesByName('varnelo-state-shown').length > 0;")
        except (OSError, PageError, ValueError):
            return False

    def js(self, body):
        """Runs `body` (an async function's body) in the page; its awaited result."""
        return self.js_line(body.replace("\n", " "))

    def js_line(self, line):
        with socket.socket(socket.AF_UNIX) as probe:
            probe.settimeout(30)
            probe.connect(str(self.probe_socket))
            probe.sendall(line.encode() + b"\n")
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = probe.recv(65536)
                if not chunk:
                    break
                answer += chunk
        reply = json.loads(answer)
        if "error" in reply:
            raise PageError(reply["error"])
        return reply["value"]

    def call(self, operation, *args):
        """Calls an operation over the panel's own channel, from its page:
        {"value": ...} or {"rejected": text}. A bare name is App's."""
        name = operation if "." in operation else "main.App." + operation
        return self.js(CALL_FROM_PAGE + "return await call(%s, %s);" % (json.dumps(name), json.dumps(list(args))))

    def program_lines(self):
        """Every program log line in app.log so far."""
        if not self.log_path.exists():
            return []
        lines = []
        for line in self.log_path.read_text("utf-8").splitlines():
            match = PROGRAM_LINE.match(line)
            if match:
                lines.append(LogLine(**match.groupdict()))
        return lines

    def window_state(self):
        """The window's mapped state and _NET_WM_STATE atoms, seen from X."""
        info = self.session.run("xwininfo", "-id", self.window)
        mapped = re.search(r"Map State: (\w+)", info).group(1)
        state = self.session.xprop("-id", self.window, "_NET_WM_STATE")
        return mapped, set(re.findall(r"_NET_WM_STATE_\w+", state))

    def geometry(self):
        info = self.session.run("xwininfo", "-id", self.window)
        field = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                field("Width"), field("Height"))

    def element_centre(self, selector):
        """Where an element of the page is on the screen."""
        rect = self.js("const r = document.querySelector(%s).getBoundingClientRect();"
                       " return [r.left + r.width / 2, r.top + r.height / 2];" % json.dumps(selector))
        left, top, _, _ = self.geometry()
        return int(left + rect[0]), int(top + rect[1])

    def click(self, selector):
        """A click of the pointer on an element of the page, held as long as a
        person holds it (the web view takes no notice of a press and release
        within the same instant)."""
        x, y = self.element_centre(selector)
        self.session.run("xdotool", "mousemove", "--sync", str(x), str(y), "mousedown", "1")
        time.sleep(0.1)
        self.session.run("xdotool", "mouseup", "1")

    def screenshot(self, path, *format_options):
        """What the screen shows of the window (the window's own contents
        leave out what the web view composites)."""
        left, top, width, height = self.geometry()
        self.session.run("import", "-window", "root", "-crop", "%dx%d+%d+%d" % (width, height, left, top),
                         "+repage", *format_options, str(path))

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=30)


class PageError(Exception):
    pass


# Declares call(name, args) in the page: one call over the panel protocol, its
# answer as {value} or {rejected, type}.
CALL_FROM_PAGE = """
    let lastCall = window.lastCall || 0;
    const call = async (name, args) => {
      const id = window.lastCall = ++lastCall;
      const response = await fetch('/call', {method: 'POST', headers: {'Content-Type': 'application/json'},
                                             body: JSON.stringify({id, name, args})});
      const answer = await response.json();
      return 'error' in answer ? {rejected: answer.error, type: typeof answer.error} : {value: answer.result};
    };
"""
