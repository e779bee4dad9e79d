"""Running the real varnelo-service for whole-program tests."""

import http.client
import json
import re
import signal
import socket
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

# A program log line: date, time, source location, tag, message.
PROGRAM_LINE = re.compile(
    r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (?P<location>[^ ]+:\d+): "
    r"\[(?P<tag>INFO|ERROR)\] (?P<message>.*)$")

CORS_HEADERS = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Methods": "*",
    "Access-Control-Allow-Headers": "*",
}


def wait_for(condition, what, limit=60.0):
    """Polls `condition` until it gives something true; fails after `limit`
    seconds, which only a hung program ever reaches."""
    deadline = time.monotonic() + limit
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(0.02)


def child_pids(parent):
    """The processes whose parent is `parent`."""
    children = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            # The parent's id is the second field after the parenthesised name.
            if int(stat[stat.rfind(")") + 2:].split()[1]) == parent:
                children.append(int(entry.name))
    return children


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@dataclass
class Reply:
    status: int
    headers: dict
    body: bytes


@dataclass
class LogLine:
    location: str
    tag: str
    message: str


class VarneloService:
    """One varnelo-service process with its own settings, working folder and
    environment. Its log and standard output are kept for the test to read."""

    def __init__(self, binary, workdir: Path, env: dict):
        self.binary = binary
        self.workdir = workdir
        self.env = env
        self.port = free_port()
        self.process = None
        self._log_offset = 0
        self._stdout_offset = 0

    @property
    def log_path(self):
        return self.workdir / "app.log"

    @property
    def stdout_path(self):
        return self.workdir / "stdout.txt"

    def start(self):
        settings = Path(self.env["XDG_CONFIG_HOME"]) / "VarneloDesktopServer"
        settings.mkdir(parents=True, exist_ok=True)
        (settings / "config.json").write_text(json.dumps({
            "port": str(self.port),
            "is_running": True,
            "db_path": str(self.workdir / "records.db"),
        }))
        with open(self.stdout_path, "wb") as stdout, \
                open(self.workdir / "stderr.txt", "wb") as stderr:
            self.process = subprocess.Popen(
                [self.binary], cwd=self.workdir, env=self.env,
                stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
        wait_for(self._accepting, "the service to listen on port %d" % self.port)

    def _accepting(self):
        if self.process.poll() is not None:
            raise AssertionError("varnelo-service ended with status %d: %s" % (
                self.process.returncode, (self.workdir / "stderr.txt").read_text()))
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=5).close()
            return True
        except OSError:
            return False

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=30)

    def get(self, target, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request("GET", target, headers=headers or {})
            response = connection.getresponse()
            return Reply(response.status, dict(response.getheaders()), response.read())
        finally:
            connection.close()

    def new_program_lines(self):
        """The program log lines written since the last call."""
        with open(self.log_path, "rb") as log:
            log.seek(self._log_offset)
            text = log.read()
        complete = text[:text.rfind(b"\n") + 1]
        self._log_offset += len(complete)
        lines = []
        for line in complete.decode("utf-8").splitlines():
            match = PROGRAM_LINE.match(line)
            if match:
                lines.append(LogLine(**match.groupdict()))
        return lines

    def new_stdout(self):
        """What the service wrote to standard output since the last call."""
        with open(self.stdout_path, "rb") as stdout:
            stdout.seek(self._stdout_offset)
            text = stdout.read()
        self._stdout_offset += len(text)
        return text.decode("utf-8")

    def child_pids(self):
        return child_pids(self.process.pid)
