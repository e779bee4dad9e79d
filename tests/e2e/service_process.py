"""The real varnelo-service as a process of its own, for the fault and load
tests: its own settings, working folder and store in a temporary folder, a free
loopback port, and the means to stop it, kill it, read its log and look at its
descriptors and memory. Also the small tools those tests share: requests over
kept-alive or raw sockets, the store read straight from its file, a lock on
the store from another process, and the findings that the reliability report
is made from."""

import hashlib
import http.client
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import struct
import subprocess
import tempfile
import time
import urllib.parse
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path

import pytest

import wine
from service_runner import free_port, wait_for

# Every wait is bounded; only a hung or lost service ever reaches the bound.
BOUND = 60.0

# The account an unprivileged service runs as when the tests run as root.
NOBODY = 65534

PROGRAM_LINE = re.compile(
    r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [^ ]+:\d+: \[(?P<tag>INFO|ERROR)\] (?P<message>.*)$")
ACCESS_LINE = re.compile(
    r'^\[HTTP\] \d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2} \| (?P<status>[ \d]{3}) \| +\S+ \| +\S* \| '
    r'(?P<method>\S+) +"(?P<target>.*)"$')


def url_key(url):
    return hashlib.md5(url.encode("utf-8")).hexdigest()


def fingerprinted(store):
    """How many records' files the service has hashed at their present paths,
    read from its store as another program would."""
    try:
        with sqlite3.connect(store, timeout=30) as db:
            [(count,)] = db.execute(
                "SELECT count(*) FROM file_fingerprints f JOIN download_records r ON r.id = f.record_id"
                " WHERE f.state = 1 AND f.filepath = r.filepath")
        db.close()
        return count
    except sqlite3.OperationalError:  # no store, or the fingerprinter has not made its tables yet
        return 0


def check_target(url):
    return "/check?url=" + urllib.parse.quote(url, safe="")


def record_body(url, filename, filepath):
    return json.dumps({"url": url, "filename": filename, "filepath": filepath}).encode()


def record_download(port, url, filename, filepath):
    """Records a download with the service on `port` as the extension does,
    and checks that it was taken."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("POST", "/record", record_body(url, filename, filepath),
                           {"Content-Type": "application/json"})
        reply = connection.getresponse()
        assert (reply.status, reply.read()) == (200, b'{"status":"ok"}')
    finally:
        connection.close()


@dataclass
class Reply:
    status: int
    headers: dict
    body: bytes

    def json(self):
        return json.loads(self.body)


def is_ok(reply):
    return (reply.status, reply.body) == (200, b'{"status":"ok"}')


def is_refused_for_lock(reply):
    """A write the service could not do in time, told as such."""
    return (reply.status, reply.body) == (500, b'{"error":"database is locked"}')


@dataclass
class AccessLine:
    status: int
    method: str
    target: str


class Log:
    """The lines of app.log as the service left them at the time of reading."""

    def __init__(self, text):
        self.lines = text.splitlines()

    def program(self, tag=None):
        """The messages of program lines, optionally only those of one tag."""
        messages = []
        for line in self.lines:
            match = PROGRAM_LINE.match(line)
            if match and tag in (None, match["tag"]):
                messages.append(match["message"])
        return messages

    def errors(self):
        return self.program("ERROR")

    def access(self):
        entries = []
        for line in self.lines:
            match = ACCESS_LINE.match(line)
            if match:
                entries.append(AccessLine(int(match["status"]), match["method"], match["target"]))
        return entries


class ServiceProcess:
    """One varnelo-service in `root`: settings under root/config, working
    folder root/work (where app.log goes), standard output and error in
    root/stdout.txt and root/stderr.txt, and by default the store root/records.db.

    The Windows build (a .exe) runs under Wine: its settings file is the Wine
    prefix's, written when the service starts, and paths it is given are Wine's
    Windows forms of the same files."""

    def __init__(self, binary, root: Path, *, db_path=None, user=None):
        self.binary = binary
        self.windows = wine.is_windows_build(binary)
        if self.windows and user is not None:
            pytest.skip("Linux only: the Windows build runs as the Wine prefix's user")
        self.root = root
        self.work = root / "work"
        self.config_home = wine.prefix().appdata if self.windows else root / "config"
        self.settings_path = self.config_home / "VarneloDesktopServer" / "config.json"
        self.db_path = Path(db_path) if db_path else root / "records.db"
        self.port = free_port()
        self.user = user
        self.process = None
        self._marks = 0
        self._settings = None
        self.extra_env = {}  # set before start: more environment for the service
        self.work.mkdir(parents=True, exist_ok=True)
        self.settings_path.parent.mkdir(parents=True, exist_ok=True)
        self.write_settings({"port": str(self.port), "is_running": True, "db_path": self.native(self.db_path)})
        if user is not None:
            for folder, _, files in os.walk(root):
                for path in [folder] + [os.path.join(folder, name) for name in files]:
                    os.chown(path, user, user)

    def native(self, path):
        """`path` as the service under test names it."""
        return wine.windows_path(path) if self.windows else str(path)

    def settings(self):
        """The settings this service starts with."""
        return json.loads(self._settings)

    def write_settings(self, settings):
        # Services under Wine share the prefix's settings file: each writes
        # its own when it starts.
        self._settings = json.dumps(settings)
        if not self.windows:
            self.settings_path.write_text(self._settings)

    @property
    def log_path(self):
        return self.work / "app.log"

    @property
    def env(self):
        env = {name: value for name, value in os.environ.items()
               if name not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(XDG_CONFIG_HOME=str(self.config_home), HOME=str(self.root), LANG="C.UTF-8")
        if self.windows:
            env.update(wine.prefix().env)
        env.update(self.extra_env)
        return env

    def program(self, *args):
        """The command that runs this service's program with `args` on its
        settings (under Wine the prefix's one settings file becomes this
        service's)."""
        if self.windows:
            self.settings_path.write_text(self._settings)
            return wine.prefix().command(self.binary, *args)
        return [self.binary, *args]

    def start(self, *, wait=True):
        """Starts the service; with `wait`, returns once it answers on its port."""
        account = {} if self.user is None else {"user": self.user, "group": self.user, "extra_groups": []}
        command = self.program()
        with open(self.root / "stdout.txt", "ab") as stdout, open(self.root / "stderr.txt", "ab") as stderr:
            self.process = subprocess.Popen(command, cwd=self.work, env=self.env, stdin=subprocess.DEVNULL,
                                            stdout=stdout, stderr=stderr, **account)
        if wait:
            wait_for(self._answers, "the service to answer on port %d" % self.port)
        return self

    def _answers(self):
        if self.process.poll() is not None:
            raise AssertionError("varnelo-service ended with status %d:\n%s" % (self.process.returncode,
                                                                               self.output()))
        try:
            # Without a url, /check answers 400 without touching the store.
            return self.request("GET", "/check", timeout=5).status == 400
        except OSError:
            return False

    def stop(self):
        """Stops the service as the desktop session would; it must end cleanly."""
        self.process.send_signal(wine.STOP_SIGNAL if self.windows else signal.SIGTERM)
        self.assert_stopped_gracefully()

    def assert_stopped_gracefully(self):
        status = self.process.wait(timeout=BOUND)
        stopped = "HTTP Service stopped" in self.output()
        # Under Wine on a loaded machine: the stop done and logged, the exit
        # status chosen, then Wine's own teardown of the process too slow for
        # the Wine server, which kills the process. A fault in that teardown
        # is no such race: it came from threads of the service still ending
        # as the process ended, and fails the test.
        wine_exit_race = self.windows and status == -signal.SIGKILL and stopped
        assert status == 0 or wine_exit_race, "varnelo-service ended with status %d:\n%s" % (status, self.output())
        assert stopped

    def kill(self):
        self.process.kill()
        self.process.wait(timeout=BOUND)

    def wait_exit(self):
        return self.process.wait(timeout=BOUND)

    def output(self):
        """Standard output and standard error as written so far."""
        return "".join((self.root / name).read_bytes().decode("utf-8", "backslashreplace")
                       for name in ("stdout.txt", "stderr.txt"))

    def log(self):
        return Log(self.log_path.read_bytes().decode("utf-8", "backslashreplace"))

    def settled_log(self):
        """The log once the lines of the requests answered so far are in, as
        far as can be told from outside: a mark request is answered after
        them, and its access line, left out of the result, is waited for."""
        self._marks += 1
        target = "/check?url=log-mark-%d" % self._marks
        assert self.request("GET", target).status == 200

        def without_mark():
            log = self.log()
            kept = [line for line in log.lines if not line.endswith(' "%s"' % target)]
            if len(kept) == len(log.lines):
                return None
            log.lines = kept
            return log

        return wait_for(without_mark, "the access line of " + target)

    def access_line(self, method, target):
        """Waits for the access line of a request and returns it."""
        def find():
            return next((entry for entry in self.log().access()
                         if (entry.method, entry.target) == (method, target)), None)
        return wait_for(find, "the access line of %s %s" % (method, target))

    # -- requests ------------------------------------------------------------------------------

    def connection(self, timeout=BOUND):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, target, body=None, headers=None, timeout=BOUND):
        connection = self.connection(timeout)
        try:
            return send(connection, method, target, body, headers)
        finally:
            connection.close()

    def record(self, url, filename, filepath):
        return self.request("POST", "/record", record_body(url, filename, filepath))

    def check(self, url):
        return self.request("GET", check_target(url))

    def raw(self, data):
        return raw_exchange(self.port, data)

    # -- what the process holds ----------------------------------------------------------------

    def descriptor_count(self):
        return len(os.listdir("/proc/%d/fd" % self.process.pid))

    def status(self, field):
        """A figure of /proc/<pid>/status: "Threads", or memory in KiB such as "VmRSS"."""
        for line in Path("/proc/%d/status" % self.process.pid).read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
        raise AssertionError("no %s in the process status" % field)


def send(connection, method, target, body=None, headers=None):
    """One request on an http.client connection, kept alive when the reply allows."""
    connection.request(method, target, body=body, headers=headers or {})
    response = connection.getresponse()
    return Reply(response.status, dict(response.getheaders()), response.read())


def read_reply(sock):
    """The reply on `sock`, or None when the service closed it without one."""
    response = http.client.HTTPResponse(sock)
    try:
        response.begin()
        return Reply(response.status, dict(response.getheaders()), response.read())
    except (http.client.RemoteDisconnected, ConnectionResetError):
        return None
    finally:
        response.close()


def raw_exchange(port, data):
    """Sends bytes as they are, then ends the sending side, and reads the one
    reply. A service that answers before it has read everything may reset the
    connection under the sender; its reply is still read."""
    with socket.create_connection(("127.0.0.1", port), timeout=BOUND) as sock:
        try:
            sock.sendall(data)
            sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass  # the service answered and closed early
        return read_reply(sock)


def reset(sock):
    """Closes `sock` with a reset instead of an orderly close."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def unread_bytes(service_port, client_port):
    """How many bytes the service has not yet read from the client's
    connection (the receive queue of its end), or None if it has no such end."""
    for line in Path("/proc/net/tcp").read_text().splitlines()[1:]:
        fields = line.split()
        local_port = int(fields[1].split(":")[1], 16)
        remote_port = int(fields[2].split(":")[1], 16)
        if local_port == service_port and remote_port == client_port:
            return int(fields[4].split(":")[1], 16)
    return None


def wait_until_read(service_port, sock):
    """Waits until the service has taken in everything sent on `sock`."""
    client_port = sock.getsockname()[1]
    wait_for(lambda: unread_bytes(service_port, client_port) == 0,
             "the service to read the request from port %d" % client_port)


def send_request(port, data):
    """Opens a connection, sends `data` and returns the open socket."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=BOUND)
    sock.sendall(data)
    return sock


def post_bytes(body, headers=""):
    return (b"POST /record HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            + headers.encode() + b"Content-Length: %d\r\n\r\n" % len(body) + body)


# -- the store, straight from its file ---------------------------------------------------------

def store_rows(db_path):
    """Every row of the store as a dict, in id order."""
    with sqlite3.connect(db_path, timeout=BOUND) as db:
        db.row_factory = sqlite3.Row
        rows = [dict(row) for row in db.execute("SELECT * FROM download_records ORDER BY id")]
    db.close()
    return rows


def integrity(db_path):
    with sqlite3.connect(db_path, timeout=BOUND) as db:
        result = [row[0] for row in db.execute("PRAGMA integrity_check")]
    db.close()
    return result


def assert_consistent(rows):
    """What must hold of any store the service has written: one row per URL
    key, and every key the key of its row's URL."""
    keys = [row["url_md5"] for row in rows]
    assert len(keys) == len(set(keys)), "two rows share a URL key"
    for row in rows:
        assert row["url_md5"] == url_key(row["url"]), row


@contextmanager
def store_locked(db_path, mode):
    """Holds a write lock on the store from this process, as another program
    would: mode "IMMEDIATE" lets readers in, "EXCLUSIVE" keeps everyone out."""
    db = sqlite3.connect(db_path, timeout=BOUND, isolation_level=None)
    try:
        db.execute("BEGIN " + mode)
        yield
        db.execute("ROLLBACK")
    finally:
        db.close()


# -- findings for the reliability report -------------------------------------------------------

def note(request, group, tried, held, *, measured=None, answered_ok=0, lost=0):
    """Adds what a test tried and what held to the findings file named by
    VARNELO_RELIABILITY_FINDINGS, if set, with the case of a parametrized
    test and anything measured. Tests note before they assert, so a failed
    test still shows its figures; the report takes the outcome from the test
    run itself."""
    path = os.environ.get("VARNELO_RELIABILITY_FINDINGS")
    if not path:
        return
    callspec = getattr(request.node, "callspec", None)
    finding = {"test": request.node.nodeid, "group": group, "tried": tried, "held": held,
               "case": callspec.id if callspec else None, "measured": measured,
               "answered_ok": answered_ok, "lost": lost}
    with open(path, "a", encoding="utf-8") as findings:
        findings.write(json.dumps(finding) + "\n")


# -- fixtures ----------------------------------------------------------------------------------

@pytest.fixture
def services(service_binary, tmp_path):
    """Makes services in folders of their own; any still running at the end is killed."""
    made = []

    def make(name="service", root=None, **options):
        made.append(ServiceProcess(service_binary, root or tmp_path / name, **options))
        return made[-1]

    yield make
    for service in made:
        if service.process is not None and service.process.poll() is None:
            service.kill()


@pytest.fixture
def service(services):
    """A running service on a fresh store, stopped cleanly at the end."""
    running = services().start()
    yield running
    if running.process.poll() is None:
        running.stop()


@pytest.fixture
def unprivileged(tmp_path):
    """A folder and an account for a service that file permissions apply to:
    as root, the account nobody and a folder it owns (chmod does not stop
    root); otherwise the test's own folder and account."""
    if os.geteuid() != 0:
        yield tmp_path / "unprivileged", None
        return
    root = Path(tempfile.mkdtemp(prefix="varnelo-unprivileged-"))
    os.chmod(root, 0o755)
    try:
        yield root / "service", NOBODY
    finally:
        shutil.rmtree(root)


@pytest.fixture
def saved_file(tmp_path):
    """A file on disk that records can point at, so /check finds it present."""
    path = tmp_path / "saved" / "picture.jpg"
    path.parent.mkdir()
    path.write_bytes(b"\xff\xd8\xff\xe0 not really a picture")
    return str(path)
